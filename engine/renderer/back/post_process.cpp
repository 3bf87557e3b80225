// The post-processing of a main 3D view: the focal depth, the bloom's bright and blur passes
// over the small framebuffers, and the final full-screen pass with fog and depth of field.
#include "engine/renderer/back/glsl_programs.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/back_view.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/shared/render_services.h"
#include "engine/renderer/shared/render_state.h"
#include "engine/core/cvar.h"
#include "engine/shared/ref_scene.h"

constexpr int MAX_DOF_SCALE = 5;
// The focal depth's ceiling: just in front of the far plane.
constexpr float MAX_FOCAL_DEPTH = 0.99999f;
// Half the depth of field's sharp zone, in world units.
constexpr float FOCAL_ZONE = 2500;

static void RB_SetUniform1f(GLhandleARB program, const char *name, float value)
{
    GLint location = kglGetUniformLocationARB(program, name);
    if (location != -1)
        kglUniform1fARB(location, value);
}

static void RB_SetUniform1i(GLhandleARB program, const char *name, int value)
{
    GLint location = kglGetUniformLocationARB(program, name);
    if (location != -1)
        kglUniform1iARB(location, value);
}

static void RB_SetUniform3f(GLhandleARB program, const char *name, float x, float y, float z)
{
    GLint location = kglGetUniformLocationARB(program, name);
    if (location != -1)
        kglUniform3fARB(location, x, y, z);
}

// The quad over the whole target, its texture coordinates shifted by (ds, dt).
static void RB_DrawFullScreenQuad(float ds, float dt)
{
    kglBegin(GL_TRIANGLE_STRIP);
    kglTexCoord2f(0 + ds, 0 + dt);
    kglVertex3f(-1, -1, 0);
    kglTexCoord2f(0 + ds, 1 + dt);
    kglVertex3f(-1, 1, 0);
    kglTexCoord2f(1 + ds, 0 + dt);
    kglVertex3f(1, -1, 0);
    kglTexCoord2f(1 + ds, 1 + dt);
    kglVertex3f(1, 1, 0);
    kglEnd();
}

static void RB_LoadIdentityMatrices()
{
    kglMatrixMode(GL_PROJECTION);
    kglLoadIdentity();
    kglMatrixMode(GL_MODELVIEW);
    kglLoadIdentity();
}

// Turns 2D texturing on or off on units first to last.
static void RB_SetTexturing(int first, int last, bool on)
{
    for (int unit = first; unit <= last; unit++)
    {
        GL_SelectTexture(unit);
        GL_EnableTextureTarget(TEXTURE_TARGET_2D, on);
    }
}

float R_UpdateFocalDepth()
{
    float depth = 0;
    kglReadPixels(rb_view.refdef.width / 2, rb_view.refdef.height / 2, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT,
                  &depth);
    float blend = r_cvars.dofblend->value;
    float focal = (1 - blend) * rb_glsl.focalDepth + blend * depth;
    focal = focal < 0 ? 0 : focal > MAX_FOCAL_DEPTH ? MAX_FOCAL_DEPTH : focal;
    rb_glsl.focalDepth = focal;
    return focal;
}

// One blur step of the current blur program: the texture from, along (offsetX, offsetY),
// into a target.
static void RB_BlurPass(GLhandleARB blur, const framebuffer_t *into, uint32_t from, float offsetX,
                        float offsetY)
{
    R_BindFramebuffer(into);
    RB_SetUniform1f(blur, "offsetx", offsetX);
    RB_SetUniform1f(blur, "offsety", offsetY);
    GL_BindTexnum((int32_t)from);
    RB_DrawFullScreenQuad(0, 0);
    R_BindFramebuffer(nullptr);
}

static void RB_BloomPasses(uint32_t source, const framebuffer_t *b, const framebuffer_t *a, int hipassOn,
                           float hipass)
{
    float du = 1.0f / (float)a->width, dv = 1.0f / (float)a->height;
    GL_SelectTexture(0);
    GL_EnableTextureTarget(TEXTURE_TARGET_2D, true);
    GL_State(GLSB_DEPTH_WRITE);
    kglViewport(0, 0, a->width, a->height);
    RB_LoadIdentityMatrices();
    GL_BindTexnum((int32_t)source);
    if (source != a->colorTexture)
    {
        GLhandleARB hipassProgram = rb_passPrograms[GLSL_PASS_HIPASS].program;
        if (hipassOn)
        {
            kglUseProgramObjectARB(hipassProgram);
            RB_SetUniform1f(hipassProgram, "hipass", hipass);
        }
        R_BindFramebuffer(a);
        RB_DrawFullScreenQuad(du / 2, dv / 2);
        R_BindFramebuffer(nullptr);
        if (hipassOn)
            kglUseProgramObjectARB(0);
    }
    GLhandleARB blur = rb_passPrograms[GLSL_PASS_BLUR].program;
    kglUseProgramObjectARB(blur);
    RB_SetUniform1i(blur, "source", 0);
    // Horizontally from A into B, then vertically from B back into A.
    RB_BlurPass(blur, b, a->colorTexture, du, 0);
    RB_BlurPass(blur, a, b->colorTexture, 0, dv);
    kglUseProgramObjectARB(0);
    RB_SetTexturing(1, 1, false);
    GL_SelectTexture(0);
}

// The bright-pass level and the bloom's weight of an r_bloom preset.
struct bloom_preset_t
{
    float hipass, blend;
};

static const bloom_preset_t rb_bloomPresets[] = {
    {0.93f, 1.5f}, {0.6f, 0.4f}, {0.5f, 1.0f}, {0.0f, 0.33f}, {0.25f, 1.0f},
};

// The uniforms of the final pass.
struct post_process_params_t
{
    float focalPlane, focalNearPlane, focalFarPlane;
    float hipass, blend;
    int dofScale;
    float offsetX, offsetY;
};

static void RB_SetFinalPassUniforms(GLhandleARB program, const post_process_params_t &p)
{
    float farDistance = rb_view.viewParms.farDistance;
    RB_SetUniform1i(program, "scene", 0);
    RB_SetUniform1i(program, "bloom", 1);
    RB_SetUniform1i(program, "depth", 3);
    RB_SetUniform1f(program, "blend", p.blend);
    RB_SetUniform1f(program, "offsetx", p.offsetX);
    RB_SetUniform1f(program, "offsety", p.offsetY);
    RB_SetUniform1f(program, "focalplane", p.focalPlane);
    RB_SetUniform1f(program, "focalnearplane", p.focalNearPlane);
    RB_SetUniform1f(program, "focalfarplane", p.focalFarPlane);
    RB_SetUniform1f(program, "dofscale", (float)p.dofScale);
    RB_SetUniform1f(program, "fognearfar", farDistance / r_cvars.znear->value);
    RB_SetUniform1f(program, "fogdensity", r_cvars.fogdensity->value);
    RB_SetUniform3f(program, "fogcolor", r_cvars.fog_r->value, r_cvars.fog_g->value, r_cvars.fog_b->value);
    RB_SetUniform1f(program, "zfar", farDistance);
    RB_SetUniform1f(program, "inv_fp_sub_fnp", 1.0f / (p.focalPlane - p.focalNearPlane));
    RB_SetUniform1f(program, "inv_ffp_sub_fp", 1.0f / (p.focalFarPlane - p.focalPlane));
}

void RB_PostProcess()
{
    post_process_params_t p = {};
    p.focalPlane = 0.5f;
    p.focalNearPlane = 0;
    p.focalFarPlane = 1.1f;
    p.dofScale = r_cvars.dofscale->integer > MAX_DOF_SCALE ? MAX_DOF_SCALE : r_cvars.dofscale->integer;
    p.offsetX = 1.0f / (float)rb_view.refdef.width;
    p.offsetY = 1.0f / (float)rb_view.refdef.height;

    // Water sub-views and probe faces (they carry the water-view flag too) are left alone.
    if ((rb_view.refdef.rdflags & RDF_WATERVIEW) || !R_GLSLPathOn() || r_cvars.simpleshaders->integer > 0 ||
        !rb_glsl.postProcess)
        return;
    bool needDepth = r_cvars.fogdensity->value > 0 || r_cvars.dof->integer;
    if (!needDepth && !r_cvars.bloom->integer)
        return;

    float farDistance = rb_view.viewParms.farDistance;
    GLhandleARB program;
    if (r_cvars.dof->integer)
    {
        program = rb_passPrograms[GLSL_PASS_DOF].program;
        float f = R_UpdateFocalDepth();
        float ratio = farDistance / r_cvars.znear->value;
        p.focalPlane = f / (ratio - (ratio - 1) * f);
        p.focalNearPlane = p.focalPlane - FOCAL_ZONE / farDistance;
        p.focalFarPlane = p.focalPlane + FOCAL_ZONE / farDistance;
    }
    else if (r_cvars.fogdensity->value > 0)
        program = rb_passPrograms[GLSL_PASS_BLOOM_FOG].program;
    else
        program = rb_passPrograms[GLSL_PASS_BLOOM].program;

    GL_State(GLSB_NO_DEPTH_TEST);
    // The full-screen quads must not fall to the culling of the view's last shader.
    GL_SetFaceCulling(FACE_CULL_NONE);
    RB_SetTexturing(1, 3, false);
    int width = gl_config.vidWidth, height = gl_config.vidHeight;
    if (needDepth)
    {
        GL_SelectTexture(0);
        GL_EnableTextureTarget(TEXTURE_TARGET_2D, true);
        GL_BindTexnum((int32_t)rb_glsl.sceneDepth);
        kglCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, width, height);
        kglViewport(0, 0, width, height);
        RB_LoadIdentityMatrices();
    }
    GL_SelectTexture(0);
    GL_BindTexnum((int32_t)rb_glsl.sceneColor);
    kglCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, width, height);
    RB_SetTexturing(1, 3, false);

    int preset = r_cvars.bloom->integer;
    if (preset)
    {
        // Presets past the table (or below it) bloom with neither bright pass nor weight.
        bool known = preset >= 1 && preset <= (int)(sizeof(rb_bloomPresets) / sizeof(rb_bloomPresets[0]));
        p.hipass = known ? rb_bloomPresets[preset - 1].hipass : 0;
        p.blend = known ? rb_bloomPresets[preset - 1].blend : 0;
        RB_BloomPasses(rb_glsl.sceneColor, &rb_glsl.bloomB, &rb_glsl.bloomA, 1, p.hipass);
        RB_BloomPasses(rb_glsl.bloomA.colorTexture, &rb_glsl.bloomB, &rb_glsl.bloomA, 0, 0);
    }

    RB_LoadIdentityMatrices();
    RB_SetTexturing(1, 3, true);
    kglUseProgramObjectARB(program);
    RB_SetFinalPassUniforms(program, p);

    kglViewport(0, 0, width, height);
    GL_State(GLSB_NO_DEPTH_TEST);
    GL_SelectTexture(0);
    GL_BindTexnum((int32_t)rb_glsl.sceneColor);
    GL_SelectTexture(1);
    GL_BindTexnum((int32_t)rb_glsl.bloomA.colorTexture);
    GL_SelectTexture(3);
    GL_BindTexnum((int32_t)rb_glsl.sceneDepth);
    RB_DrawFullScreenQuad(0, 0);

    kglUseProgramObjectARB(0);
    // The cache must know no program is current, or the next batch of the program bound
    // before would skip its binding and draw without it.
    gl_state.currentProgram = nullptr;
    RB_SetTexturing(1, 3, false);
    GL_SelectTexture(0);
    RB_ApplyViewport();
}
