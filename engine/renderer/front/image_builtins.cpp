// The registry's start: the colour and gamma tables and the built-in images.
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/back/gl_window.h"
#include "engine/core/cvar.h"
#include "engine/renderer/shared/lookup_tables.h"

#include <cmath>
#include <cstring>

// Prepares the image registry at start: R_StartImages empties the name table, restarts texture
// numbering, builds the colour tables and then creates the images the renderer expects to exist.
// R_BuildColorTables has to run before the images, since it sets the identity light level that one
// of them is filled with. It also limits the overbright, intensity and gamma settings and hands
// the finished table to the display if gamma is supported. The helpers fill a pixel buffer and
// pass it to the registry's create functions.
void R_BuildColorTables()
{
    int bits = r_cvars.overBrightBits->integer;
    // Overbright bits are dropped in a window or without gamma support; otherwise they are held to
    // 0..1 at 16 colour bits or fewer and to 0..2 above that.
    if (!gl_config.deviceSupportsGamma || !gl_config.isFullscreen)
        bits = 0;
    int most = gl_config.colorBits <= 16 ? 1 : 2;
    bits = bits < 0 ? 0 : bits > most ? most : bits;
    r_images.overbrightBits = bits;
    // One overbright bit gives 0.5 and a byte of 127; two give 0.25 and 63.
    r_images.identityLight = 1.0f / (float)(1 << bits);
    r_images.identityLightByte = (int)(255 * r_images.identityLight);
    if (r_cvars.intensity->value <= 1)
        re_services.Cvar_Set("r_intensity", "1");
    if (r_cvars.gamma->value < 0.5f)
        re_services.Cvar_Set("r_gamma", "0.5");
    else if (r_cvars.gamma->value > 3.0f)
        re_services.Cvar_Set("r_gamma", "3.0");
    float gamma = r_cvars.gamma->value;
    for (int i = 0; i < 256; i++)
    {
        // For gamma 2, entry 64 becomes 255 * sqrt(64 / 255) + 0.5, cut to 128. One overbright bit
        // then doubles it to 256, which is why the result is clamped to 255 before it is stored in
        // a byte.
        int value = gamma == 1 ? i : (int)(255 * pow(i / 255.0, 1.0 / gamma) + 0.5);
        value <<= bits;
        r_images.gammaTable[i] = (uint8_t)(value < 0 ? 0 : value > 255 ? 255 : value);
    }
    if (gl_config.deviceSupportsGamma)
        GLimp_ApplyGammaTables(r_images.gammaTable, r_images.gammaTable, r_images.gammaTable);
}

// A built-in image of one colour.
static texture_image_t *R_FlatImage(const char *name, int size, const uint8_t *rgba, bool mipmap, int wrap)
{
    uint8_t *pixels = static_cast<uint8_t *>(re_services.Hunk_AllocateTempMemory(size * size * 4));
    for (int i = 0; i < size * size; i++)
        memcpy(pixels + i * 4, rgba, 4);
    texture_image_t *image = R_CreateImage(name, pixels, size, size, mipmap, false, wrap, false, false);
    re_services.Hunk_FreeTempMemory(pixels);
    return image;
}

// A round falloff for dynamic lights, brightest in the middle and black along the border, so that
// clamped coordinates outside the image add no light.
static void R_CreateDlightImage()
{
    uint8_t pixels[16 * 16 * 4];
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
        {
            // The centre lies between texels at 7.5, so the squared distance is at least 0.5 and
            // the division below never meets zero.
            float d = (7.5f - x) * (7.5f - x) + (7.5f - y) * (7.5f - y);
            int b = (int)(4000 / d);
            // Values under 75 are cut to 0. The border texels nearest the centre have d = 56.5,
            // which gives 70 and so black; the innermost texels give 8000, held to 255.
            b = b > 255 ? 255 : b < 75 ? 0 : b;
            uint8_t *p = pixels + (y * 16 + x) * 4;
            p[0] = p[1] = p[2] = (uint8_t)b;
            p[3] = 255;
        }
    r_images.dlightImage =
        R_CreateImage("*dlight", pixels, 16, 16, false, false, GL_CLAMP_TO_EDGE, false, false);
}

static void R_CreateFogImage()
{
    const int width = 256, height = 32;
    uint8_t *pixels = static_cast<uint8_t *>(re_services.Hunk_AllocateTempMemory(width * height * 4));
    for (int t = 0; t < height; t++)
        for (int s = 0; s < width; s++)
        {
            uint8_t *p = pixels + (t * width + s) * 4;
            p[0] = p[1] = p[2] = 255;
            // The colour is plain white and the fog weight sits in alpha alone. Adding 0.5 samples
            // the weight at texel centres, so the first column stands for 0.5 / 256.
            p[3] = (uint8_t)(255 * R_FogBlendWeight((s + 0.5f) / width, (t + 0.5f) / height));
        }
    r_images.fogImage =
        R_CreateImage("*fog", pixels, width, height, false, false, GL_CLAMP_TO_EDGE, false, false);
    re_services.Hunk_FreeTempMemory(pixels);
    static const GLfloat border[4] = {1, 1, 1, 1};
    kglTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
}

static void R_CreateBlackCube()
{
    const int size = 64;
    uint8_t *pixels = static_cast<uint8_t *>(re_services.Hunk_AllocateTempMemory(size * size * 4));
    for (int i = 0; i < size * size; i++)
    {
        pixels[i * 4] = pixels[i * 4 + 1] = pixels[i * 4 + 2] = 0;
        pixels[i * 4 + 3] = 255;
    }
    texture_image_t *cube = nullptr;
    for (int face = 0; face < 6; face++)
    {
        // Face 0 is passed as 1 because a first call with a face below 1 would make a flat 2D
        // image. That first call uploads to the positive X side whatever the number, and the later
        // calls, which pass the cube, use 1 to 5 as offsets from it.
        texture_image_t *made = R_CreateCubeImage("*blackcube", pixels, size, size, false, false,
                                                  GL_CLAMP_TO_EDGE, face == 0 ? 1 : face, cube);
        cube = cube ? cube : made;
    }
    r_images.blackCubeImage = cube;
    re_services.Hunk_FreeTempMemory(pixels);
}

void R_StartImages()
{
    memset(r_images.hashTable, 0, sizeof(r_images.hashTable));
    r_images.nextTexnum = FIRST_TEXNUM;
    // Must precede identityLightImage below, which reads identityLightByte.
    R_BuildColorTables();
    static const uint8_t flatNormal[4] = {127, 127, 255, 255}, white[4] = {255, 255, 255, 255},
                         black[4] = {0, 0, 0, 0}, grey[4] = {127, 127, 127, 127}, green[4] = {0, 127, 0, 255};
    // Same pixels as flatNormalImage, but with mipmaps.
    r_images.defaultImage = R_FlatImage("*default", 64, flatNormal, true, GL_REPEAT);
    r_images.whiteImage = R_FlatImage("*white", 8, white, false, GL_REPEAT);
    r_images.blackImage = R_FlatImage("*black", 8, black, false, GL_REPEAT);
    r_images.greyImage = R_FlatImage("*grey", 8, grey, false, GL_REPEAT);
    r_images.greenImage = R_FlatImage("*green", 8, green, false, GL_REPEAT);
    r_images.flatNormalImage = R_FlatImage("*normal", 64, flatNormal, false, GL_REPEAT);
    uint8_t light = (uint8_t)r_images.identityLightByte;
    const uint8_t identity[4] = {light, light, light, 255};
    r_images.identityLightImage = R_FlatImage("*identityLight", 8, identity, false, GL_REPEAT);
    // One zeroed buffer serves all the scratch images. They share a name, so a lookup of
    // "*scratch" finds the one created last; reach the others through the array.
    uint8_t *scratch = static_cast<uint8_t *>(re_services.Hunk_AllocateTempMemory(64 * 64 * 4));
    memset(scratch, 0, 64 * 64 * 4);
    for (int i = 0; i < NUM_SCRATCH_IMAGES; i++)
        r_images.scratchImages[i] =
            R_CreateImage("*scratch", scratch, 64, 64, false, true, GL_CLAMP_TO_EDGE, false, false);
    re_services.Hunk_FreeTempMemory(scratch);
    R_CreateDlightImage();
    R_CreateFogImage();
    R_CreateBlackCube();
    // Null if the file cannot be loaded, unlike the images above, which are made from memory.
    r_images.waterNormalImage =
        R_FindImageFile("textures/fernvale/water_n.tga", true, true, GL_REPEAT, true, true);
}
