// Render targets of the post-processing: the bloom framebuffers, the screen-sized and water
// textures, the completeness check, the binding that moves the viewport with the target, and
// the copies of the water sub-views.
#include "engine/renderer/back/glsl_programs.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/back_view.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/shared/image_records.h"
#include "engine/renderer/shared/render_services.h"
#include "engine/renderer/shared/render_state.h"
#include "engine/shared/report.h"

// Creates the textures and framebuffers that the post-processing draws into, switches drawing
// between them and the window, and saves the water views. R_CreatePostProcessTargets runs once the
// GL entry points are bound and the video size is known, and raises rb_glsl.postProcess only at
// its end. Texture numbers come from a small range of their own, handed out by the counter in
// rb_glsl. R_BindFramebuffer and RB_CopyWaterView then work from the current view in rb_view,
// which must be set before they are called.
constexpr int BLOOM_TARGET_SIZE = 256;
constexpr int WATER_TARGET_SIZE = 512;
constexpr uint32_t GLSL_TARGET_TEXTURES = 6; // bloom A and B, scene colour and depth, two water
static_assert(GLSL_FIRST_TEXNUM + GLSL_TARGET_TEXTURES <= (uint32_t)FIRST_TEXNUM,
              "the targets' numbers stay below the image registry's");

// A bound texture of the size given for a render target: RGBA bytes, linear, or depth, nearest.
static uint32_t R_CreateTargetTexture(int width, int height, int depthTexture)
{
    // The static assert covers six numbers, so the range holds only while the counter hands out 0
    // to 5: two bloom textures, two scene textures and two for water.
    uint32_t texnum = GLSL_FIRST_TEXNUM + rb_glsl.nextTexnum++;
    GL_BindTexnum((int32_t)texnum);
    // A null pixel pointer reserves storage without filling it; the contents are undefined until
    // something is drawn or copied in.
    if (depthTexture)
        kglTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, width, height, 0, GL_DEPTH_COMPONENT, GL_FLOAT,
                      nullptr);
    else
        kglTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Only level 0 exists, so the minifying filter must be one without mipmaps. GL's default
    // filter expects a full chain and would leave the texture incomplete.
    GLint filter = depthTexture ? GL_NEAREST : GL_LINEAR;
    kglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    kglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    kglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    kglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    return texnum;
}

static void R_CheckFramebufferStatus()
{
    // By status from GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT on; the duplicate attachment
    // has no words of its own.
    static const char *const reasons[] = {
        "attachment",  "missing attachment", "", "dimensions", "formats", "draw buffer",
        "read buffer", "unsupported format"};
    // Subtracting this value turns a status into a table index: unsupported is 0x8CDD, and 0x8CDD
    // - 0x8CD6 = 7, the last entry.
    constexpr GLenum first = GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT;
    GLenum status = kglCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    if (status == GL_FRAMEBUFFER_COMPLETE_EXT)
        return;
    // A status outside the table, and 0 (the check itself failed), name the number.
    if (status >= first && status - first < sizeof(reasons) / sizeof(reasons[0]))
        re_services.Error(ERR_DROP, "incomplete framebuffer object due to %s", reasons[status - first]);
    re_services.Error(ERR_DROP, "incomplete framebuffer object due to unknown (0x%x)", status);
}

void R_CreateFramebuffer(framebuffer_t *fb, int width, int height, int withDepthRenderbuffer,
                         int depthTexture)
{
    // Cleared first because the attachment step below tests depthRenderbuffer, which has to read 0
    // when none was requested.
    fb->framebuffer = fb->depthRenderbuffer = fb->colorTexture = 0;
    fb->width = width;
    fb->height = height;
    fb->depthTexture = depthTexture;
    fb->colorTexture = R_CreateTargetTexture(width, height, depthTexture);
    if (withDepthRenderbuffer)
    {
        GLuint renderbuffer = 0;
        kglGenRenderbuffersEXT(1, &renderbuffer);
        fb->depthRenderbuffer = renderbuffer;
        kglBindRenderbufferEXT(GL_RENDERBUFFER_EXT, renderbuffer);
        kglRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT, width, height);
    }
    GLuint framebuffer = 0;
    kglGenFramebuffersEXT(1, &framebuffer);
    fb->framebuffer = framebuffer;
    // Attachments go to whichever framebuffer is bound, so the bind comes before them.
    kglBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    kglFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, fb->colorTexture,
                               0);
    if (fb->depthRenderbuffer)
        kglFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT,
                                      fb->depthRenderbuffer);
    // The check looks at the bound framebuffer, so it must run before the binding returns to 0.
    R_CheckFramebufferStatus();
    GL_CheckErrors();
    // Goes back to the window's framebuffer, so that later drawing does not land in the new
    // target.
    kglBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
}

// A null target means the window, with the rectangle of the current view.
void R_BindFramebuffer(const framebuffer_t *fb)
{
    if (fb)
    {
        kglBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fb->framebuffer);
        // Viewport and scissor are not part of a framebuffer object's state. Without these calls a
        // 256 × 256 bloom target would be drawn with the window view's rectangle.
        kglViewport(0, 0, fb->width, fb->height);
        kglScissor(0, 0, fb->width, fb->height);
        return;
    }
    const view_setup_t &view = rb_view.viewParms;
    kglBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    kglViewport(view.vpX, view.vpY, view.vpWidth, view.vpHeight);
    kglScissor(view.vpX, view.vpY, view.vpWidth, view.vpHeight);
}

void R_CreatePostProcessTargets()
{
    // The pointer doubles as the feature test, as it is null when the extension was not bound.
    if (!kglGenFramebuffersEXT)
    {
        // Without framebuffer objects the world programs still draw; the passes do not run.
        re_services.Printf(PRINT_WARNING,
                           "R_LoadFullGLSLPrograms: no framebuffer objects, no post-processing\n");
        return;
    }
    R_CreateFramebuffer(&rb_glsl.bloomA, BLOOM_TARGET_SIZE, BLOOM_TARGET_SIZE, 0, 0);
    R_CreateFramebuffer(&rb_glsl.bloomB, BLOOM_TARGET_SIZE, BLOOM_TARGET_SIZE, 0, 0);
    rb_glsl.sceneColor = R_CreateTargetTexture(gl_config.vidWidth, gl_config.vidHeight, 0);
    rb_glsl.sceneDepth = R_CreateTargetTexture(gl_config.vidWidth, gl_config.vidHeight, 1);
    rb_glsl.waterRefraction = R_CreateTargetTexture(WATER_TARGET_SIZE, WATER_TARGET_SIZE, 0);
    rb_glsl.waterReflection = R_CreateTargetTexture(WATER_TARGET_SIZE, WATER_TARGET_SIZE, 0);
    // Leaves no target texture bound, so later texture calls cannot change the last one made.
    GL_BindTexnum(0);
    // Set last, after both framebuffers have passed the completeness check and all four textures
    // exist.
    rb_glsl.postProcess = 1;
}

void RB_CopyWaterView()
{
    int pass = rb_view.viewParms.waterPass;
    if (pass != WATER_PASS_REFRACTION && pass != WATER_PASS_REFLECTION)
        return;
    // The bind and the copy act on the active texture unit, so unit 0 is chosen first.
    GL_SelectTexture(0);
    GL_BindTexnum(
        (int32_t)(pass == WATER_PASS_REFRACTION ? rb_glsl.waterRefraction : rb_glsl.waterReflection));
    // Copies 512 × 512 pixels from the lower left corner of the current read buffer into the
    // existing texture, so the sub-view has to be drawn at that corner, and before this call.
    kglCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, WATER_TARGET_SIZE, WATER_TARGET_SIZE);
}
