// Loading of the GLSL programs: source files compiled into shader objects, linked, their
// attributes and samplers looked up; the three start-up sets and the glslinfo listing.
#include "engine/renderer/back/glsl_programs.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/core/cvar.h"
#include "engine/shared/report.h"

#include <cstring>

constexpr int MAX_GLSL_INFO_LOG = 8096;

// The texts of one source kind: the file is missing, the file is too large.
struct glsl_source_errors_t
{
    const char *notFound, *tooLarge;
};

static const glsl_source_errors_t glsl_vertexErrors = {
    "R_LoadFragmentPrograms: Vertex shader program not found.",
    "R_LoadFragmentPrograms: Vertex shader program too large.",
};
static const glsl_source_errors_t glsl_fragmentErrors = {
    "R_LoadFragmentPrograms: Fragment shader program not found",
    "R_LoadFragmentPrograms: Fragment shader program too large",
};

// Gives one source file to a shader object and compiles it.
static void R_CompileSourceFile(GLhandleARB shader, const char *path, const glsl_source_errors_t &errors)
{
    re_services.Printf(PRINT_ALL, "R_LoadFragmentPrograms: Loading %s...\n", path);
    int length = re_services.FS_ReadFile(path, nullptr);
    if (length < 0)
        re_services.Error(ERR_DROP, "%s", errors.notFound);
    if (length >= MAX_GLSL_SOURCE)
        re_services.Error(ERR_DROP, "%s", errors.tooLarge);
    void *buffer = nullptr;
    re_services.FS_ReadFile(path, &buffer);
    // The length goes with the text: the source need not end with a zero.
    const GLcharARB *text = static_cast<const GLcharARB *>(buffer);
    GLint textLength = length;
    kglShaderSourceARB(shader, 1, &text, &textLength);
    kglCompileShaderARB(shader);
    re_services.FS_FreeFile(buffer);
}

// An object's info log, for the error texts.
static void R_ReadInfoLog(GLhandleARB object, char *log)
{
    GLsizei length = 0;
    log[0] = 0;
    kglGetInfoLogARB(object, MAX_GLSL_INFO_LOG, &length, log);
    log[MAX_GLSL_INFO_LOG - 1] = 0;
}

static GLint R_ObjectStatus(GLhandleARB object, GLenum which)
{
    GLint status = 0;
    kglGetObjectParameterivARB(object, which, &status);
    return status;
}

void R_LoadFragmentPrograms(glsl_program_t *program, const char *vertexPath, const char *fragmentPath)
{
    memset(program, 0, sizeof(*program));
    snprintf(program->name, sizeof(program->name), "%s", fragmentPath);
    program->vertexShader = kglCreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
    program->fragmentShader = kglCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
    program->vertexSource = 1;
    R_CompileSourceFile(program->vertexShader, vertexPath, glsl_vertexErrors);
    R_CompileSourceFile(program->fragmentShader, fragmentPath, glsl_fragmentErrors);

    static char log[MAX_GLSL_INFO_LOG];
    if (!R_ObjectStatus(program->vertexShader, GL_OBJECT_COMPILE_STATUS_ARB))
    {
        R_ReadInfoLog(program->vertexShader, log);
        re_services.Error(ERR_DROP, "R_LoadFragmentPrograms: Vertex shader program %s %s", vertexPath, log);
    }
    if (!R_ObjectStatus(program->fragmentShader, GL_OBJECT_COMPILE_STATUS_ARB))
    {
        R_ReadInfoLog(program->fragmentShader, log);
        re_services.Error(ERR_DROP, "R_LoadFragmentPrograms: Fragment shader program %s %s", fragmentPath,
                          log);
    }
}

// Creates the program object of a loaded pair and links it; the link status.
static GLint R_LinkLoadedProgram(glsl_program_t *program)
{
    program->program = kglCreateProgramObjectARB();
    kglAttachObjectARB(program->program, program->vertexShader);
    kglAttachObjectARB(program->program, program->fragmentShader);
    kglLinkProgramARB(program->program);
    return R_ObjectStatus(program->program, GL_OBJECT_LINK_STATUS_ARB);
}

int R_LinkGLSLProgram(glsl_program_t *program, const char *vertexPath, const char *fragmentPath)
{
    R_LoadFragmentPrograms(program, vertexPath, fragmentPath);
    GLint linked = R_LinkLoadedProgram(program);
    if (!linked)
    {
        static char log[MAX_GLSL_INFO_LOG];
        R_ReadInfoLog(program->program, log);
        re_services.Error(ERR_DROP, "R_LoadFragmentPrograms:%s LinkStatus %s", fragmentPath, log);
    }
    for (int a = 0; a < GLSL_ATTRIBUTE_COUNT; a++)
        program->attributes[a] = kglGetAttribLocationARB(program->program, glsl_attributeNames[a]);
    program->vertexSource = 1;
    kglUseProgramObjectARB(program->program);
    // Units follow the record order of the present samplers, the order in which the
    // sampler binding hands out units, so every sampler reads its own texture.
    int unit = 0;
    for (int s = 0; s < GLSL_SAMPLER_COUNT; s++)
    {
        program->samplers[s] = kglGetUniformLocationARB(program->program, glsl_samplerNames[s]);
        if (program->samplers[s] != -1)
            kglUniform1iARB(program->samplers[s], unit++);
    }
    kglUseProgramObjectARB(0);
    return 1;
}

static void R_LinkWorldProgram(glsl_program_id_t id)
{
    R_LinkGLSLProgram(&rb_glslPrograms[id], glsl_worldSources[id].vertexPath,
                      glsl_worldSources[id].fragmentPath);
}

void R_LoadCheapGLSLPrograms()
{
    if (!r_cvars.ext_vertex_shader->integer)
        return;
    static const glsl_program_id_t cheap[] = {GLSL_WORLD_CHEAP, GLSL_WIREFRAME, GLSL_VERTEX_LIGHT_CHEAP,
                                              GLSL_TERRAIN_ALPHA_CHEAP};
    for (glsl_program_id_t id : cheap)
        R_LinkWorldProgram(id);
}

// What the link errors of the passes name before " LinkStatus", in pass order (the depth of
// field only warns).
static const char *const glsl_passLinkErrors[GLSL_PASS_DOF] = {
    "R_LoadFragmentPrograms:row3_fragment",     "R_LoadFragmentPrograms:combine2_fragment",
    "R_LoadFragmentPrograms:bloom_fragment",    "R_LoadFragmentPrograms: bloom_fog_fragment",
    "R_LoadFragmentPrograms: hdrcull_fragment",
};

// Loads and links one pass program; the link status, with the info log when it failed.
static GLint R_LinkPassProgram(glsl_pass_program_id_t id, char *log)
{
    glsl_program_t *program = &rb_passPrograms[id];
    R_LoadFragmentPrograms(program, glsl_passSources[id].vertexPath, glsl_passSources[id].fragmentPath);
    GLint linked = R_LinkLoadedProgram(program);
    if (!linked)
        R_ReadInfoLog(program->program, log);
    return linked;
}

void R_LoadFullGLSLPrograms()
{
    if (!r_cvars.ext_vertex_shader->integer || r_cvars.simpleshaders->integer)
        return;
    static char log[MAX_GLSL_INFO_LOG];
    for (int pass = 0; pass < GLSL_PASS_DOF; pass++)
        if (!R_LinkPassProgram((glsl_pass_program_id_t)pass, log))
            re_services.Error(ERR_DROP, "%s LinkStatus %s", glsl_passLinkErrors[pass], log);
    static const glsl_program_id_t full[] = {GLSL_RADBUMP,     GLSL_RADBUMP_OFFSET, GLSL_WATER,
                                             GLSL_WATER_CHEAP, GLSL_TERRAIN_ALPHA,  GLSL_VERTEX_LIGHT};
    for (glsl_program_id_t id : full)
        R_LinkWorldProgram(id);
    for (uint8_t *&face : rb_glsl.probeFaces)
        if (!face)
            face = static_cast<uint8_t *>(re_services.Malloc(PROBE_FACE_BYTES));
    R_CreatePostProcessTargets();
}

void R_LoadSM3FragmentPrograms()
{
    if (!r_cvars.dof->integer)
        return;
    static char log[MAX_GLSL_INFO_LOG];
    if (!R_LinkPassProgram(GLSL_PASS_DOF, log))
    {
        re_services.Printf(PRINT_WARNING, "R_LoadSM3FragmentPrograms:bloom_dof_fog_fragment LinkStatus %s",
                           log);
        re_services.Cvar_Set("r_dof", "0");
    }
}

void R_LoadGLSLPrograms()
{
    if (rb_glsl.created || !gl_extensions.shaderObjects)
        return;
    R_LoadCheapGLSLPrograms();
    R_LoadFullGLSLPrograms();
    R_LoadSM3FragmentPrograms();
    gl_state.currentProgram = nullptr; // the links leave no program current
    rb_glsl.created = 1;
}

void R_ReleaseGLSLObjects()
{
    for (uint8_t *face : rb_glsl.probeFaces)
        if (face)
            re_services.Free(face);
    memset(&rb_glsl, 0, sizeof(rb_glsl));
    memset(rb_glslPrograms, 0, sizeof(rb_glslPrograms));
    memset(rb_passPrograms, 0, sizeof(rb_passPrograms));
}

// The glslinfo lines of a program's samplers, in the listing's order.
struct glsl_info_line_t
{
    const char *label;
    glsl_sampler_t sampler;
};

static const glsl_info_line_t glsl_infoSamplers[] = {
    {"diffuse0", GLSL_SAMPLER_DIFFUSE}, {"diffuse1", GLSL_SAMPLER_DIFFUSE1},
    {"bump0", GLSL_SAMPLER_BUMP},       {"bump1", GLSL_SAMPLER_BUMP1},
    {"normal0", GLSL_SAMPLER_NORMAL},   {"normal1", GLSL_SAMPLER_NORMAL1},
    {"cube", GLSL_SAMPLER_CUBE},        {"lm", GLSL_SAMPLER_LIGHTMAP},
    {"rad0", GLSL_SAMPLER_LIGHTMAP_0},  {"rad1", GLSL_SAMPLER_LIGHTMAP_1},
    {"rad2", GLSL_SAMPLER_LIGHTMAP_2},  {"specbump", GLSL_SAMPLER_SPEC},
    {"ref", GLSL_SAMPLER_REFLECT},      {"refract", GLSL_SAMPLER_REFRACT},
};

void R_PrintGLSLProgramInfo()
{
    for (int i = 0; i < GLSL_WORLD_PROGRAM_COUNT; i++)
    {
        const glsl_program_t &program = rb_glslPrograms[i];
        re_services.Printf(PRINT_ALL, "------------\n");
        re_services.Printf(PRINT_ALL, "shader %d\n", i + 1);
        re_services.Printf(PRINT_ALL, "vs: %d %d %d\n", (int)program.vertexShader,
                           (int)program.fragmentShader, (int)program.program);
        for (const glsl_info_line_t &line : glsl_infoSamplers)
            re_services.Printf(PRINT_ALL, "%s: %d\n", line.label, program.samplers[line.sampler]);
        const int32_t *attributes = program.attributes;
        re_services.Printf(PRINT_ALL, "lightuv: %d\n", attributes[GLSL_ATTR_LIGHT_UVS]);
        re_services.Printf(PRINT_ALL, "pos: %d\n", attributes[GLSL_ATTR_POSITION]);
        re_services.Printf(PRINT_ALL, "rgba: %d\n", attributes[GLSL_ATTR_RGBA]);
        re_services.Printf(PRINT_ALL, "uvs: %d %d %d\n", attributes[GLSL_ATTR_UVS], attributes[GLSL_ATTR_STV],
                           attributes[GLSL_ATTR_TTV]);
    }
}
