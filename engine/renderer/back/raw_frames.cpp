// The 2D set-up and the raw cinematic frames drawn straight from the client: they upload
// into a scratch image and draw it as one screen quad (the front end syncs the back end first).
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/back/render_commands.h"
#include "engine/renderer/shared/image_records.h"
#include "engine/renderer/shared/render_services.h"
#include "engine/renderer/shared/render_state.h"
#include "engine/core/cvar.h"

// Sets up a pixel-addressed 2D projection and draws textured quads through it in immediate mode.
// Draw_StretchRaw hands its pixels to R_UploadScratch, which leaves the chosen scratch image
// bound, and the quad is then drawn with that binding, so the upload has to come first.
// RB_DrawImageGrid draws the loaded flat images in the same 2D state, but enters it only when
// backEnd.projection2D is clear.
void RB_Enter2D()
{
    backEnd.projection2D = 1;
    kglViewport(0, 0, gl_config.vidWidth, gl_config.vidHeight);
    kglScissor(0, 0, gl_config.vidWidth, gl_config.vidHeight);
    kglMatrixMode(GL_PROJECTION);
    kglLoadIdentity();
    // Bottom is vidHeight and top is 0, so y grows downwards from the top left corner and one unit
    // is one pixel.
    kglOrtho(0, gl_config.vidWidth, gl_config.vidHeight, 0, 0, 1);
    kglMatrixMode(GL_MODELVIEW);
    kglLoadIdentity();
    GL_State(GLSB_NO_DEPTH_TEST | GLSB_SRC_SRC_ALPHA | GLSB_DST_ONE_MINUS_SRC_ALPHA);
    // Culling off directly: the cache keeps its mode for the next 3D view.
    kglDisable(GL_CULL_FACE);
    kglDisable(GL_CLIP_PLANE0);
    kglDisable(GL_CLIP_PLANE0 + 1);
    backEnd.time2D = re_services.Milliseconds();
}

static bool R_IsPowerOfTwo(int value)
{
    // A power of two shares no bit with its predecessor: 64 & 63 is 0, but 96 & 95 is 64. Zero
    // would pass the bit test alone, hence the first condition.
    return value > 0 && (value & (value - 1)) == 0;
}

void R_UploadScratch(int cols, int rows, const uint8_t *data, int client, bool dirty)
{
    if (client < 0 || client >= NUM_SCRATCH_IMAGES)
        re_services.Error(1, "R_UploadScratch: bad client %i", client);
    texture_image_t *image = r_images.scratchImages[client];
    GL_Bind(image);
    // A new size needs new texture storage, so the data goes up even when dirty is false. With the
    // size unchanged, the existing storage is updated only when dirty.
    if (cols != image->width || rows != image->height)
    {
        image->width = image->uploadWidth = cols;
        image->height = image->uploadHeight = rows;
        kglTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, cols, rows, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
        // Only level 0 is uploaded, and GL's default minification filter expects mipmaps; without
        // this the texture would be incomplete.
        kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    else if (dirty)
        kglTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, cols, rows, GL_RGBA, GL_UNSIGNED_BYTE, data);
}

void Draw_StretchRaw(int x, int y, int w, int h, int cols, int rows, const uint8_t *data, int client,
                     bool dirty)
{
    if (!r_globals.registered)
        return;
    // Drains earlier GL work so that it is not counted in the upload time printed below.
    kglFinish();
    int start = r_cvars.speeds->integer ? re_services.Milliseconds() : 0;
    if (!R_IsPowerOfTwo(cols) || !R_IsPowerOfTwo(rows))
        re_services.Error(1, "Draw_StretchRaw: size not a power of 2: %i by %i", cols, rows);
    R_UploadScratch(cols, rows, data, client, dirty);
    if (r_cvars.speeds->integer)
        re_services.Printf(PRINT_ALL, "kglTexSubImage2D %i, %i: %i msec\n", cols, rows,
                           re_services.Milliseconds() - start);
    RB_Enter2D();
    float light = r_images.identityLight;
    kglColor3f(light, light, light);
    // Insets the coordinates by half a texel, putting the quad's corners on the centres of the
    // outermost texels: 256 columns give 0.5/256 and 255.5/256.
    float s1 = 0.5f / cols, s2 = (cols - 0.5f) / cols, t1 = 0.5f / rows, t2 = (rows - 0.5f) / rows;
    kglBegin(GL_QUADS);
    kglTexCoord2f(s1, t1);
    kglVertex2f((float)x, (float)y);
    kglTexCoord2f(s2, t1);
    kglVertex2f((float)(x + w), (float)y);
    kglTexCoord2f(s2, t2);
    kglVertex2f((float)(x + w), (float)(y + h));
    kglTexCoord2f(s1, t2);
    kglVertex2f((float)x, (float)(y + h));
    kglEnd();
}

void RB_DrawImageGrid()
{
    if (!backEnd.projection2D)
        RB_Enter2D();
    kglClear(GL_COLOR_BUFFER_BIT);
    kglFinish();
    int start = re_services.Milliseconds();
    int tileWidth = gl_config.vidWidth / 20, tileHeight = gl_config.vidHeight / 15;
    for (int i = 0; i < r_images.numImages; i++)
    {
        texture_image_t *image = r_images.images[i];
        // A cube map cannot be bound as a flat texture (GL_INVALID_OPERATION): not drawn.
        if (image->isCube)
            continue;
        float w = (float)tileWidth, h = (float)tileHeight;
        // Mode 2 shows relative sizes: a 256-texel width fills half a tile, and 1024 spans two,
        // overlapping its neighbour.
        if (r_cvars.showImages->integer == 2)
        {
            w *= image->uploadWidth / 512.0f;
            h *= image->uploadHeight / 512.0f;
        }
        // The cell follows from the image index, 20 to a row, so a skipped cube map leaves a gap.
        // At 640 by 480 tiles are 32 by 32, and image 45 lands in column 5, row 2, at (160, 64).
        float x = (float)(i % 20 * tileWidth), y = (float)(i / 20 * tileHeight);
        GL_Bind(image);
        kglBegin(GL_QUADS);
        kglTexCoord2f(0, 0);
        kglVertex2f(x, y);
        kglTexCoord2f(1, 0);
        kglVertex2f(x + w, y);
        kglTexCoord2f(1, 1);
        kglVertex2f(x + w, y + h);
        kglTexCoord2f(0, 1);
        kglVertex2f(x, y + h);
        kglEnd();
    }
    // Waits for the quads to finish, so the time covers the drawing and not just its submission.
    kglFinish();
    re_services.Printf(PRINT_DEVELOPER, "%i msec to draw all images\n", re_services.Milliseconds() - start);
}
