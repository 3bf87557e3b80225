// Loading of the GLSL programs: source files compiled into shader objects, linked, their
// attributes and samplers looked up; the three start-up sets and the glslinfo listing.
#include "engine/renderer/back/glsl_programs.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/shared/render_services.h"
#include "engine/renderer/shared/render_state.h"
#include "engine/core/cvar.h"
#include "engine/shared/report.h"

#include <cstdarg>
#include <cstdio>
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

// Why the last load or link failed: the text of its drop error, or of the start-up warning.
static char glsl_failure[MAX_GLSL_INFO_LOG + 2 * MAX_GLSL_PROGRAM_NAME];

static bool R_GLSLFail(const char *format, ...) __attribute__((format(printf, 1, 2)));
static bool R_GLSLFail(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(glsl_failure, sizeof(glsl_failure), format, args);
    va_end(args);
    return false;
}

[[noreturn]] static void R_RaiseGLSLFailure()
{
    re_services.Error(ERR_DROP, "%s", glsl_failure);
}

// The failure as one warning line (an info log may end with its own line break).
static void R_WarnGLSLFailure()
{
    size_t length = strlen(glsl_failure);
    while (length > 0 && (glsl_failure[length - 1] == '\n' || glsl_failure[length - 1] == ' '))
        glsl_failure[--length] = 0;
    re_services.Printf(PRINT_WARNING, "WARNING: %s\n", glsl_failure);
}

static GLint R_ObjectStatus(GLhandleARB object, GLenum which)
{
    GLint status = 0;
    kglGetObjectParameterivARB(object, which, &status);
    return status;
}

// A source file's text, with a zero after it, in source: its length, -1 when the file is
// missing, MAX_GLSL_SOURCE when it is too large (source is then left as it was).
static int R_ReadGLSLSource(const char *path, char (&source)[MAX_GLSL_SOURCE])
{
    int length = re_services.FS_ReadFile(path, nullptr);
    if (length < 0 || length >= MAX_GLSL_SOURCE)
        return length < 0 ? -1 : MAX_GLSL_SOURCE;
    void *buffer = nullptr;
    re_services.FS_ReadFile(path, &buffer);
    memcpy(source, buffer, (size_t)length);
    source[length] = 0;
    re_services.FS_FreeFile(buffer);
    return length;
}

// Gives one source file to a shader object and compiles it; false when it is missing or too large.
static bool R_CompileSourceFile(GLhandleARB shader, const char *path, const glsl_source_errors_t &errors)
{
    re_services.Printf(PRINT_ALL, "R_LoadFragmentPrograms: Loading %s...\n", path);
    static char source[MAX_GLSL_SOURCE];
    int length = R_ReadGLSLSource(path, source);
    if (length < 0)
        return R_GLSLFail("%s", errors.notFound);
    if (length >= MAX_GLSL_SOURCE)
        return R_GLSLFail("%s", errors.tooLarge);
    // The length goes with the text: a zero inside the file ends nothing.
    const GLcharARB *text = source;
    GLint textLength = length;
    kglShaderSourceARB(shader, 1, &text, &textLength);
    kglCompileShaderARB(shader);
    return true;
}

// The plain twin of a program fixes two switches of its sources at 0, the wave deform's and the
// stage colour's: the compiler then drops the code behind them, which a software driver
// otherwise runs for every vertex and pixel whatever the uniforms' values.
struct glsl_fixed_uniform_t
{
    const char *declaration, *constant;
};
static const glsl_fixed_uniform_t glsl_noDeform = {"uniform float IN_deformtype;",
                                                   "const float IN_deformtype = 0.0;"};
static const glsl_fixed_uniform_t glsl_constantColor = {"uniform float rgbmode;",
                                                        "const float rgbmode = 0.0;"};

// A shader object of the source file with the uniform made its constant, compiled; 0 when the
// source does not declare the uniform so, or does not compile then.
static GLhandleARB R_CompileWithConstant(GLenum kind, const char *path, const glsl_fixed_uniform_t &fixed)
{
    static char source[MAX_GLSL_SOURCE];
    int length = R_ReadGLSLSource(path, source);
    if (length < 0 || length >= MAX_GLSL_SOURCE)
        return 0;
    const char *declaration = strstr(source, fixed.declaration);
    if (!declaration)
        return 0;
    const GLcharARB *texts[3] = {source, fixed.constant, declaration + strlen(fixed.declaration)};
    GLint lengths[3] = {(GLint)(declaration - source), (GLint)strlen(fixed.constant),
                        (GLint)strlen(texts[2])};
    GLhandleARB shader = kglCreateShaderObjectARB(kind);
    kglShaderSourceARB(shader, 3, texts, lengths);
    kglCompileShaderARB(shader);
    if (R_ObjectStatus(shader, GL_OBJECT_COMPILE_STATUS_ARB))
        return shader;
    kglDeleteObjectARB(shader);
    return 0;
}

// An object's info log, for the error texts.
static void R_ReadInfoLog(GLhandleARB object, char *log)
{
    GLsizei length = 0;
    log[0] = 0;
    kglGetInfoLogARB(object, MAX_GLSL_INFO_LOG, &length, log);
    log[MAX_GLSL_INFO_LOG - 1] = 0;
}

static bool R_TryLoadPair(glsl_program_t *program, const char *vertexPath, const char *fragmentPath)
{
    memset(program, 0, sizeof(*program));
    snprintf(program->name, sizeof(program->name), "%s", fragmentPath);
    program->vertexShader = kglCreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
    program->fragmentShader = kglCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
    program->vertexSource = 1;
    if (!R_CompileSourceFile(program->vertexShader, vertexPath, glsl_vertexErrors) ||
        !R_CompileSourceFile(program->fragmentShader, fragmentPath, glsl_fragmentErrors))
        return false;

    static char log[MAX_GLSL_INFO_LOG];
    if (!R_ObjectStatus(program->vertexShader, GL_OBJECT_COMPILE_STATUS_ARB))
    {
        R_ReadInfoLog(program->vertexShader, log);
        return R_GLSLFail("R_LoadFragmentPrograms: Vertex shader program %s %s", vertexPath, log);
    }
    if (!R_ObjectStatus(program->fragmentShader, GL_OBJECT_COMPILE_STATUS_ARB))
    {
        R_ReadInfoLog(program->fragmentShader, log);
        return R_GLSLFail("R_LoadFragmentPrograms: Fragment shader program %s %s", fragmentPath, log);
    }
    return true;
}

void R_LoadFragmentPrograms(glsl_program_t *program, const char *vertexPath, const char *fragmentPath)
{
    if (!R_TryLoadPair(program, vertexPath, fragmentPath))
        R_RaiseGLSLFailure();
}

// Creates the program object of a loaded pair and links it; false, with the info log in log,
// when it did not link.
static bool R_LinkLoadedProgram(glsl_program_t *program, char *log)
{
    program->program = kglCreateProgramObjectARB();
    kglAttachObjectARB(program->program, program->vertexShader);
    kglAttachObjectARB(program->program, program->fragmentShader);
    kglLinkProgramARB(program->program);
    if (R_ObjectStatus(program->program, GL_OBJECT_LINK_STATUS_ARB))
        return true;
    R_ReadInfoLog(program->program, log);
    return false;
}

// The attribute and sampler locations of a linked program; its samplers get their units.
static void R_LookUpProgramInputs(glsl_program_t *program)
{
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
}

static bool R_TryLinkProgram(glsl_program_t *program, const char *vertexPath, const char *fragmentPath)
{
    static char log[MAX_GLSL_INFO_LOG];
    if (!R_TryLoadPair(program, vertexPath, fragmentPath))
        return false;
    if (!R_LinkLoadedProgram(program, log))
        return R_GLSLFail("R_LoadFragmentPrograms:%s LinkStatus %s", fragmentPath, log);
    R_LookUpProgramInputs(program);
    return true;
}

// The shader and program objects made so far in this context.
static void R_DeleteGLSLObjects(glsl_program_t *programs, int count)
{
    for (int i = 0; i < count; i++)
    {
        const uint32_t handles[] = {programs[i].program, programs[i].vertexShader,
                                    programs[i].fragmentShader};
        for (uint32_t handle : handles)
            if (handle)
                kglDeleteObjectARB(handle);
    }
}

// The plain twin of a linked world program: each source with its switch fixed where it declares
// one, else the program's own shader object (the twin's record keeps 0 there, so the object is
// deleted once). Left empty when neither source has its switch or the twin does not link.
static void R_LinkPlainTwin(const glsl_program_t *general, const glsl_program_source_t &source,
                            glsl_program_t *twin)
{
    memset(twin, 0, sizeof(*twin));
    GLhandleARB vertexShader = R_CompileWithConstant(GL_VERTEX_SHADER_ARB, source.vertexPath, glsl_noDeform);
    GLhandleARB fragmentShader =
        R_CompileWithConstant(GL_FRAGMENT_SHADER_ARB, source.fragmentPath, glsl_constantColor);
    if (!vertexShader && !fragmentShader)
        return;
    GLhandleARB program = kglCreateProgramObjectARB();
    kglAttachObjectARB(program, vertexShader ? vertexShader : general->vertexShader);
    kglAttachObjectARB(program, fragmentShader ? fragmentShader : general->fragmentShader);
    kglLinkProgramARB(program);
    twin->vertexShader = vertexShader;
    twin->fragmentShader = fragmentShader;
    twin->program = program;
    if (!R_ObjectStatus(program, GL_OBJECT_LINK_STATUS_ARB))
    {
        R_DeleteGLSLObjects(twin, 1);
        memset(twin, 0, sizeof(*twin));
        return;
    }
    memcpy(twin->name, general->name, sizeof(twin->name));
    R_LookUpProgramInputs(twin);
}

int R_LinkGLSLProgram(glsl_program_t *program, const char *vertexPath, const char *fragmentPath)
{
    if (!R_TryLinkProgram(program, vertexPath, fragmentPath))
        R_RaiseGLSLFailure();
    return 1;
}

static bool R_TryLinkWorldProgram(glsl_program_id_t id)
{
    const glsl_program_source_t &source = glsl_worldSources[id];
    if (!R_TryLinkProgram(&rb_glslPrograms[id], source.vertexPath, source.fragmentPath))
        return false;
    R_LinkPlainTwin(&rb_glslPrograms[id], source, &rb_plainPrograms[id]);
    return true;
}

static bool R_TryLoadCheapPrograms()
{
    if (!r_cvars.ext_vertex_shader->integer)
        return true;
    static const glsl_program_id_t cheap[] = {GLSL_WORLD_CHEAP, GLSL_WIREFRAME, GLSL_VERTEX_LIGHT_CHEAP,
                                              GLSL_TERRAIN_ALPHA_CHEAP};
    for (glsl_program_id_t id : cheap)
        if (!R_TryLinkWorldProgram(id))
            return false;
    return true;
}

void R_LoadCheapGLSLPrograms()
{
    if (!R_TryLoadCheapPrograms())
        R_RaiseGLSLFailure();
}

// What the link errors of the passes name before " LinkStatus", in pass order.
static const char *const glsl_passLinkErrors[GLSL_PASS_PROGRAM_COUNT] = {
    "R_LoadFragmentPrograms:row3_fragment",     "R_LoadFragmentPrograms:combine2_fragment",
    "R_LoadFragmentPrograms:bloom_fragment",    "R_LoadFragmentPrograms: bloom_fog_fragment",
    "R_LoadFragmentPrograms: hdrcull_fragment", "R_LoadSM3FragmentPrograms:bloom_dof_fog_fragment",
};

// Loads and links one pass program; false with the failure's text when it did not.
static bool R_TryLinkPassProgram(glsl_pass_program_id_t id)
{
    static char log[MAX_GLSL_INFO_LOG];
    glsl_program_t *program = &rb_passPrograms[id];
    if (!R_TryLoadPair(program, glsl_passSources[id].vertexPath, glsl_passSources[id].fragmentPath))
        return false;
    if (!R_LinkLoadedProgram(program, log))
        return R_GLSLFail("%s LinkStatus %s", glsl_passLinkErrors[id], log);
    return true;
}

static bool R_TryLoadFullPrograms()
{
    if (!r_cvars.ext_vertex_shader->integer || r_cvars.simpleshaders->integer)
        return true;
    for (int pass = 0; pass < GLSL_PASS_DOF; pass++)
        if (!R_TryLinkPassProgram((glsl_pass_program_id_t)pass))
            return false;
    static const glsl_program_id_t full[] = {GLSL_RADBUMP,     GLSL_RADBUMP_OFFSET, GLSL_WATER,
                                             GLSL_WATER_CHEAP, GLSL_TERRAIN_ALPHA,  GLSL_VERTEX_LIGHT};
    for (glsl_program_id_t id : full)
        if (!R_TryLinkWorldProgram(id))
            return false;
    for (uint8_t *&face : rb_glsl.probeFaces)
        if (!face)
            face = static_cast<uint8_t *>(re_services.Malloc(PROBE_FACE_BYTES));
    R_CreatePostProcessTargets();
    return true;
}

void R_LoadFullGLSLPrograms()
{
    if (!R_TryLoadFullPrograms())
        R_RaiseGLSLFailure();
}

void R_LoadSM3FragmentPrograms()
{
    if (!r_cvars.dof->integer)
        return;
    if (!R_TryLinkPassProgram(GLSL_PASS_DOF))
    {
        R_WarnGLSLFailure();
        re_services.Cvar_Set("r_dof", "0");
    }
}

// A program that is missing or does not build costs the GLSL path, not the client: the
// world then draws through the fixed-function iterators.
static void R_TurnGLSLPathOff()
{
    R_WarnGLSLFailure();
    re_services.Printf(PRINT_WARNING, "WARNING: GLSL programs unavailable, drawing without them\n");
    kglUseProgramObjectARB(0);
    R_DeleteGLSLObjects(rb_glslPrograms, GLSL_WORLD_PROGRAM_COUNT);
    R_DeleteGLSLObjects(rb_plainPrograms, GLSL_WORLD_PROGRAM_COUNT);
    R_DeleteGLSLObjects(rb_passPrograms, GLSL_PASS_PROGRAM_COUNT);
    R_ReleaseGLSLObjects();
    rb_glsl.unavailable = 1;
}

void R_LoadGLSLPrograms()
{
    if (rb_glsl.created || rb_glsl.unavailable || !gl_extensions.shaderObjects)
        return;
    if (!R_TryLoadCheapPrograms() || !R_TryLoadFullPrograms())
    {
        R_TurnGLSLPathOff();
        gl_state.currentProgram = nullptr;
        return;
    }
    R_LoadSM3FragmentPrograms();
    gl_state.currentProgram = nullptr; // the links leave no program current
    rb_glsl.created = 1;
}

bool R_GLSLPathOn()
{
    return r_cvars.ext_vertex_shader && r_cvars.ext_vertex_shader->integer && !rb_glsl.unavailable;
}

void R_ReleaseGLSLObjects()
{
    for (uint8_t *face : rb_glsl.probeFaces)
        if (face)
            re_services.Free(face);
    memset(&rb_glsl, 0, sizeof(rb_glsl));
    memset(rb_glslPrograms, 0, sizeof(rb_glslPrograms));
    memset(rb_plainPrograms, 0, sizeof(rb_plainPrograms));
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
