// Texture upload: power-of-two scaling, picmip, the GL size limit, the internal format by
// alpha content, mipmap levels and filters.
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/kgl.h"
#include "engine/core/cvar.h"

#include <cmath>
#include <cstring>

// Turns four-byte RGBA pixels into GL texture levels. R_UploadImage rounds the size to powers of
// two, through ResampleTexture when that changes it, then lowers the target size for picmip and
// the GL limit, picks the internal format and uploads. R_MipMapLevel halves a working copy in
// place, first down to the target size and then once for each further level, so its caller must
// halve width and height after every call. The mipmap code relies on power-of-two sizes, which is
// why resampling comes first.
void ResampleTexture(const uint8_t *in, int inWidth, int inHeight, uint8_t *out, int outWidth, int outHeight)
{
    if (outWidth > 2048)
        re_services.Error(1, "ResampleTexture: max width");
    unsigned column1[2048], column2[2048];
    // 16.16 fixed point, sampled at 1/4 and 3/4 of each output texel. From 3 texels to 4 the step
    // is 49152: column1 starts at 12288 and picks texels 0, 0, 1, 2, column2 starts at 36864 and
    // picks 0, 1, 2, 2. Each is stored times 4, as a byte offset.
    unsigned step = (unsigned)inWidth * 0x10000 / (unsigned)outWidth;
    unsigned frac = step >> 2;
    for (int x = 0; x < outWidth; x++, frac += step)
        column1[x] = 4 * (frac >> 16);
    frac = 3 * (step >> 2);
    for (int x = 0; x < outWidth; x++, frac += step)
        column2[x] = 4 * (frac >> 16);
    for (int y = 0; y < outHeight; y++, out += outWidth * 4)
    {
        const uint8_t *row1 = in + 4 * inWidth * (int)((y + 0.25) * inHeight / outHeight);
        const uint8_t *row2 = in + 4 * inWidth * (int)((y + 0.75) * inHeight / outHeight);
        for (int x = 0; x < outWidth; x++)
            for (int c = 0; c < 4; c++)
                out[x * 4 + c] = (uint8_t)((row1[column1[x] + c] + row1[column2[x] + c] +
                                            row2[column1[x] + c] + row2[column2[x] + c]) >>
                                           2);
    }
}

// The 4 × 4 filter with weights 1 2 2 1 in both directions, wrapping at the edges.
static void R_MipMapFiltered(uint8_t *pixels, int width, int height)
{
    // Both sides must be powers of two and at least 2: the wrap below masks with side - 1, and a
    // side of 1 would halve to 0.
    int outWidth = width >> 1, outHeight = height >> 1;
    // Later output texels still read source texels that earlier output would have overwritten, for
    // example through the wrap to row 0, so the result is built aside.
    uint8_t *temp = static_cast<uint8_t *>(re_services.Hunk_AllocateTempMemory(outWidth * outHeight * 4));
    static const int weights[4] = {1, 2, 2, 1};
    for (int y = 0; y < outHeight; y++)
        for (int x = 0; x < outWidth; x++)
            for (int c = 0; c < 4; c++)
            {
                int sum = 0;
                for (int j = 0; j < 4; j++)
                    for (int i = 0; i < 4; i++)
                    {
                        // With height 8, y = 0 and j = 0 give -1 & 7 = 7, the last row; y = 3 and
                        // j = 3 give 8 & 7 = 0, the first.
                        int row = (2 * y - 1 + j) & (height - 1);
                        int column = (2 * x - 1 + i) & (width - 1);
                        sum += weights[j] * weights[i] * pixels[(row * width + column) * 4 + c];
                    }
                // The weights add up to 6 in each direction, so dividing by 6 * 6 = 36 keeps a
                // flat colour unchanged.
                temp[(y * outWidth + x) * 4 + c] = (uint8_t)(sum / 36);
            }
    memcpy(pixels, temp, outWidth * outHeight * 4);
    re_services.Hunk_FreeTempMemory(temp);
}

static void R_MipMapBox(uint8_t *pixels, int width, int height, bool normalMapMips)
{
    if (width == 1 && height == 1)
        return;
    uint8_t *out = pixels;
    // A strip has no second row or column to average with, so its texels are taken in pairs: 8 x 1
    // gives 4 texels.
    if (width == 1 || height == 1)
    {
        int count = (width * height) >> 1;
        for (int i = 0; i < count; i++, out += 4)
            for (int c = 0; c < 4; c++)
                out[c] = (uint8_t)((pixels[i * 8 + c] + pixels[i * 8 + 4 + c]) >> 1);
        return;
    }
    int outWidth = width >> 1, outHeight = height >> 1;
    for (int y = 0; y < outHeight; y++)
        for (int x = 0; x < outWidth; x++, out += 4)
        {
            const uint8_t *a = pixels + ((2 * y) * width + 2 * x) * 4;
            const uint8_t *b = a + width * 4;
            for (int c = 0; c < 4; c++)
                out[c] = (uint8_t)((a[c] + a[4 + c] + b[c] + b[4 + c]) >> 2);
        }
    // Averaging normals that point different ways shortens them, so they are scaled back to unit
    // length. Levels with a side of 1 keep the plain average.
    if (!normalMapMips || outWidth < 2 || outHeight < 2)
        return;
    for (int i = 0; i < outWidth * outHeight; i++)
    {
        uint8_t *p = pixels + i * 4;
        float v[3];
        // A byte of 127 stands for 0 and 254 for 1. The write below maps back the same way and
        // leaves the fourth byte alone.
        for (int c = 0; c < 3; c++)
            v[c] = (p[c] - 127) / 127.0f;
        float length = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (length > 0)
            for (int c = 0; c < 3; c++)
                p[c] = (uint8_t)(127 + (int)(v[c] / length * 127));
    }
}

// Leaves the next level at the front of pixels, each side halved but not below 1. Normal maps take
// the box filter because it is the one that restores unit length; strips take it because the 4 x 4
// filter would halve a side of 1 to nothing.
void R_MipMapLevel(uint8_t *pixels, int width, int height, bool normalMapMips)
{
    if (!r_cvars.simpleMipMaps->integer && !normalMapMips && width > 1 && height > 1)
        R_MipMapFiltered(pixels, width, height);
    else
        R_MipMapBox(pixels, width, height, normalMapMips);
}

static const uint8_t r_mipTints[3][4] = {{255, 0, 0, 128}, {0, 255, 0, 128}, {0, 0, 255, 128}};

static void R_BlendTint(uint8_t *pixels, int count, const uint8_t *tint)
{
    int a = tint[3];
    for (int i = 0; i < count; i++, pixels += 4)
        for (int c = 0; c < 3; c++)
            pixels[c] = (uint8_t)((tint[c] * a + pixels[c] * (255 - a)) >> 9);
}

// Content decides first, the texturebits setting second. A lightmap counts as opaque whatever its
// alpha bytes or forceAlpha say, and compressed formats are chosen just for opaque colour images.
static int R_InternalFormat(const uint8_t *pixels, int count, bool isLightmap, bool forceAlpha, int *hasAlpha)
{
    bool grey = r_cvars.greyscale->integer != 0;
    int bits = r_cvars.texturebits->integer;
    *hasAlpha = 0;
    if (isLightmap)
        return grey ? GL_LUMINANCE : GL_RGB;
    bool alpha = forceAlpha;
    for (int i = 0; i < count && !alpha; i++)
        alpha = pixels[i * 4 + 3] != 255;
    *hasAlpha = alpha ? 1 : 0;
    if (!alpha)
    {
        if (grey)
            return bits == 16 ? GL_LUMINANCE8 : bits == 32 ? GL_LUMINANCE16 : GL_LUMINANCE;
        if (gl_config.textureCompression == TC_S3TC_DXT)
            return GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
        if (gl_config.textureCompression == TC_S3)
            return GL_RGB4_S3TC;
        return bits == 16 ? GL_RGB5 : bits == 32 ? GL_RGB8 : GL_RGB;
    }
    if (grey)
        return bits == 16 ? GL_LUMINANCE8_ALPHA8 : bits == 32 ? GL_LUMINANCE16_ALPHA16 : GL_LUMINANCE_ALPHA;
    return bits == 16 ? GL_RGBA4 : bits == 32 ? GL_RGBA8 : GL_RGBA;
}

static int R_PowerOfTwoAtLeast(int size)
{
    int power = 1;
    while (power < size)
        power <<= 1;
    return power;
}

void R_UploadImage(texture_image_t *image, const uint8_t *data, unsigned target, bool isLightmap,
                   bool normalMapMips, bool forceAlpha)
{
    int width = image->width, height = image->height;
    int scaledWidth = R_PowerOfTwoAtLeast(width), scaledHeight = R_PowerOfTwoAtLeast(height);
    if (r_cvars.roundImagesDown->integer)
    {
        // Halves only a side that was rounded up: 300 went to 512 and comes back to 256, while 256
        // stays.
        if (scaledWidth > width)
            scaledWidth >>= 1;
        if (scaledHeight > height)
            scaledHeight >>= 1;
    }
    uint8_t *resampled = nullptr;
    const uint8_t *source = data;
    if (scaledWidth != width || scaledHeight != height)
    {
        resampled =
            static_cast<uint8_t *>(re_services.Hunk_AllocateTempMemory(scaledWidth * scaledHeight * 4));
        ResampleTexture(data, width, height, resampled, scaledWidth, scaledHeight);
        source = resampled;
        // From here width and height describe source, while scaledWidth and scaledHeight are the
        // size to upload as level 0.
        width = scaledWidth;
        height = scaledHeight;
    }
    if (image->allowPicmip)
    {
        int picmip = r_cvars.picmip->integer > 1   ? 1
                     : r_cvars.picmip->integer < 0 ? 0
                                                   : r_cvars.picmip->integer;
        scaledWidth >>= picmip;
        scaledHeight >>= picmip;
    }
    scaledWidth = scaledWidth < 1 ? 1 : scaledWidth;
    scaledHeight = scaledHeight < 1 ? 1 : scaledHeight;
    // Both sides are halved together to keep the proportions: with a limit of 1024, 4096 x 512
    // becomes 1024 x 128. A limit of 0 applies no reduction.
    while (gl_config.maxTextureSize > 0 &&
           (scaledWidth > gl_config.maxTextureSize || scaledHeight > gl_config.maxTextureSize))
    {
        scaledWidth = scaledWidth > 1 ? scaledWidth >> 1 : 1;
        scaledHeight = scaledHeight > 1 ? scaledHeight >> 1 : 1;
    }
    image->internalFormat =
        R_InternalFormat(source, width * height, isLightmap, forceAlpha, &image->hasAlpha);
    image->uploadWidth = scaledWidth;
    image->uploadHeight = scaledHeight;

    // Parameters belong to the texture: a cube face sets them on the cube map.
    GLenum parameterTarget = target == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP;
    uint8_t *levels = nullptr;
    if (scaledWidth == width && scaledHeight == height && !image->mipmap)
    {
        kglTexImage2D(target, 0, image->internalFormat, scaledWidth, scaledHeight, 0, GL_RGBA,
                      GL_UNSIGNED_BYTE, source);
        if (gl_extensions.anisotropicFiltering)
            kglTexParameterf(parameterTarget, GL_TEXTURE_MAX_ANISOTROPY_EXT, 1);
        kglTexParameterf(parameterTarget, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        kglTexParameterf(parameterTarget, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    else
    {
        // R_MipMapLevel overwrites its input, and source may be the caller's const data, so the
        // levels are built in a copy.
        levels = static_cast<uint8_t *>(re_services.Hunk_AllocateTempMemory(width * height * 4));
        memcpy(levels, source, width * height * 4);
        while (width > scaledWidth || height > scaledHeight)
        {
            R_MipMapLevel(levels, width, height, normalMapMips);
            width = width > 1 ? width >> 1 : 1;
            height = height > 1 ? height >> 1 : 1;
        }
        kglTexImage2D(target, 0, image->internalFormat, scaledWidth, scaledHeight, 0, GL_RGBA,
                      GL_UNSIGNED_BYTE, levels);
        if (image->mipmap)
        {
            // Runs down to 1 x 1, because GL treats a mipmapped texture with missing levels as
            // incomplete. A base of 8 x 2 gives 4 x 1, 2 x 1 and 1 x 1.
            for (int level = 1; width > 1 || height > 1; level++)
            {
                R_MipMapLevel(levels, width, height, normalMapMips);
                width = width > 1 ? width >> 1 : 1;
                height = height > 1 ? height >> 1 : 1;
                // The tint goes into the buffer the next level is made from, so it carries on into
                // the smaller levels.
                if (r_cvars.colorMipLevels->integer)
                    R_BlendTint(levels, width * height, r_mipTints[(level - 1) % 3]);
                kglTexImage2D(target, level, image->internalFormat, width, height, 0, GL_RGBA,
                              GL_UNSIGNED_BYTE, levels);
            }
            if (gl_extensions.anisotropicFiltering)
            {
                float anisotropy = r_cvars.ext_max_anisotropy->value;
                anisotropy = anisotropy < 1                             ? 1
                             : anisotropy > gl_extensions.maxAnisotropy ? gl_extensions.maxAnisotropy
                                                                        : anisotropy;
                kglTexParameterf(parameterTarget, GL_TEXTURE_MAX_ANISOTROPY_EXT, anisotropy);
            }
            kglTexParameterf(parameterTarget, GL_TEXTURE_MIN_FILTER, (GLfloat)r_images.filterMin);
            kglTexParameterf(parameterTarget, GL_TEXTURE_MAG_FILTER, (GLfloat)r_images.filterMax);
        }
        else
        {
            if (gl_extensions.anisotropicFiltering)
                kglTexParameterf(parameterTarget, GL_TEXTURE_MAX_ANISOTROPY_EXT, 1);
            // With level 0 alone, a mipmap minification filter would leave the texture incomplete,
            // so the shared filter pair is not used.
            kglTexParameterf(parameterTarget, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            kglTexParameterf(parameterTarget, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        }
    }
    GL_CheckErrors();
    // Temporary blocks are freed newest first.
    if (levels)
        re_services.Hunk_FreeTempMemory(levels);
    if (resampled)
        re_services.Hunk_FreeTempMemory(resampled);
}
