// The image registry: finding images by name, loading them by extension, creating and
// freeing their textures, and the imagelist report.
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/jpeg_glue.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/image_decoders.h"
#include "engine/renderer/back/kgl.h"
#include "engine/core/cvar.h"

#include <cctype>
#include <cmath>
#include <strings.h>
#include <cstring>

// The image name hash (case and '\\' folded, up to the first '.').
static int R_ImageNameHash(const char *name)
{
    // Each character is weighted by its position, so "ab" and "ba" differ. Names that differ only
    // in extension or case share a chain, but the lookups compare with strcmp and keep them as
    // separate images. The final mask requires IMAGE_HASH_SIZE to be a power of two and also
    // brings a negative sum into range.
    int hash = 0;
    for (int i = 0; name[i] && name[i] != '.'; i++)
    {
        signed char c = (signed char)tolower((unsigned char)name[i]);
        if (c == '\\')
            c = '/';
        hash += c * (i + 119);
    }
    return hash & (IMAGE_HASH_SIZE - 1);
}

// Pairs a file extension with its decoder. The loader takes a null pixel pointer after the call as
// "not loaded".
struct image_format_t
{
    const char *extension;
    void (*decode)(const char *name, uint8_t **pixels, int *width, int *height);
};

// In the order they are tried.
static const image_format_t r_imageFormats[] = {
    {"tga", LoadTGA},     {"jpg", LoadJPG},     {"jpeg", LoadJPG},
    {"png", R_DecodePNG}, {"pcx", R_DecodePCX}, {"bmp", LoadBMP},
};

// Tries the name as requested, then the same base name with each known extension. The caller
// learns of failure from null pixels and must free the buffer on success.
static void R_LoadImageByExtension(const char *name, uint8_t **pixels, int *width, int *height)
{
    *pixels = nullptr;
    char base[MAX_IMAGE_NAME];
    snprintf(base, sizeof(base), "%s", name);
    char *dot = strrchr(base, '.');
    // A dot inside a directory name is not an extension: for "maps.v2/wall" the last dot is
    // followed by a slash and is ignored.
    if (dot && strchr(dot, '/'))
        dot = nullptr;
    bool requestedMissing = false;
    if (dot)
    {
        for (const image_format_t &format : r_imageFormats)
            if (!strcasecmp(dot + 1, format.extension))
            {
                format.decode(base, pixels, width, height);
                if (*pixels)
                    return;
                // Cutting the extension lets the second loop turn "wall.tga" into "wall.jpg" and
                // so on. An unknown extension is left in place, so "wall.xyz" is tried as
                // "wall.xyz.tga".
                requestedMissing = true;
                *dot = '\0';
                break;
            }
    }
    for (const image_format_t &format : r_imageFormats)
    {
        // The 8 extra bytes hold the dot, the longest extension in the table and the terminator
        // even when base is full.
        char candidate[MAX_IMAGE_NAME + 8];
        snprintf(candidate, sizeof(candidate), "%s.%s", base, format.extension);
        format.decode(candidate, pixels, width, height);
        if (*pixels)
        {
            if (requestedMissing)
                re_services.Printf(PRINT_DEVELOPER, "WARNING: %s not present, using %s instead\n", name,
                                   candidate);
            return;
        }
    }
}

// Returns the stored image for an exact name match, otherwise loads and registers it. A failed
// load leaves no record, so asking again for a missing file searches the formats again.
texture_image_t *R_FindImageFile(const char *name, bool mipmap, bool allowPicmip, int wrapClampMode,
                                 bool normalMapMips, bool forceAlpha)
{
    if (!name)
        return nullptr;
    for (texture_image_t *image = r_images.hashTable[R_ImageNameHash(name)]; image; image = image->next)
    {
        if (strcmp(name, image->name) != 0)
            continue;
        // A reused image keeps the settings of its first request; a mismatch in mipmap, picmip or
        // wrap mode only prints a developer warning, and "*white" is exempt even from that.
        // Differences in normalMapMips or forceAlpha are not reported.
        if (strcmp(name, "*white") != 0)
        {
            if (image->mipmap != (int)mipmap)
                re_services.Printf(PRINT_DEVELOPER, "WARNING: reused image %s with mixed mipmap parm\n",
                                   name);
            if (image->allowPicmip != (int)allowPicmip)
                re_services.Printf(PRINT_DEVELOPER, "WARNING: reused image %s with mixed allowPicmip parm\n",
                                   name);
            if (image->wrapClampMode != wrapClampMode)
                re_services.Printf(PRINT_DEVELOPER,
                                   "WARNING: reused image %s with mixed glWrapClampMode parm\n", name);
        }
        return image;
    }
    uint8_t *pixels;
    int width = 0, height = 0;
    R_LoadImageByExtension(name, &pixels, &width, &height);
    if (!pixels)
        return nullptr;
    texture_image_t *image = R_CreateImage(name, pixels, width, height, mipmap, allowPicmip, wrapClampMode,
                                           normalMapMips, forceAlpha);
    // The decoded pixels are needed only for the upload, so they are released here, once the image
    // exists.
    re_services.Free(pixels);
    return image;
}

// The checks and the record every new image gets.
static texture_image_t *R_NewImage(const char *name, int width, int height, bool mipmap, bool allowPicmip,
                                   int wrapClampMode)
{
    // Both checks rely on Error not returning: the code below goes on to store into
    // images[numImages].
    if (strlen(name) >= MAX_IMAGE_NAME)
        re_services.Error(1, "R_CreateImage: \"%s\" is too long\n", name);
    if (r_images.numImages == MAX_DRAWIMAGES)
        re_services.Error(1, "R_CreateImage: MAX_DRAWIMAGES hit\n");
    texture_image_t *image =
        static_cast<texture_image_t *>(re_services.Hunk_Alloc(sizeof(texture_image_t), 1));
    memset(image, 0, sizeof(*image));
    // Texture names come from this counter, not from OpenGL, so code that makes textures of its
    // own must keep clear of this range.
    image->texnum = r_images.nextTexnum++;
    r_images.images[r_images.numImages++] = image;
    snprintf(image->name, sizeof(image->name), "%s", name);
    image->width = width;
    image->height = height;
    image->mipmap = mipmap;
    image->allowPicmip = allowPicmip;
    image->wrapClampMode = wrapClampMode;
    return image;
}

// Inserts at the head of the chain, so of two images with the same name a lookup finds the newer.
// Duplicates are not checked for.
static void R_HashImage(texture_image_t *image)
{
    int hash = R_ImageNameHash(image->name);
    image->next = r_images.hashTable[hash];
    r_images.hashTable[hash] = image;
}

// Compares prefixes only, so numbered names such as "*lightmap3" match too.
static bool R_IsLightmapName(const char *name)
{
    return !strncmp(name, "*lightmap", 9) || !strncmp(name, "*fatmap", 7) || !strncmp(name, "*radmap", 7);
}

// Creates and registers a 2D image without looking for an existing one of that name;
// R_FindImageFile does that first. The pixels stay the caller's to free.
texture_image_t *R_CreateImage(const char *name, const uint8_t *pixels, int width, int height, bool mipmap,
                               bool allowPicmip, int wrapClampMode, bool normalMapMips, bool forceAlpha)
{
    texture_image_t *image = R_NewImage(name, width, height, mipmap, allowPicmip, wrapClampMode);
    bool isLightmap = R_IsLightmapName(name);
    // Lightmaps are bound on the second texture unit when multitexturing is available. The entry
    // point is null without it, so it is tested before each unit switch.
    image->textureUnit = isLightmap && kglActiveTextureARB ? 1 : 0;
    if (kglActiveTextureARB)
        GL_SelectTexture(image->textureUnit);
    GL_Bind(image);
    GL_CheckErrors();
    R_UploadImage(image, pixels, GL_TEXTURE_2D, isLightmap, normalMapMips, forceAlpha);
    kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, (GLfloat)wrapClampMode);
    kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, (GLfloat)wrapClampMode);
    // Through the cache: a direct bind of 0 would leave the cache naming this image, and
    // the next bind of it would be skipped.
    GL_BindTexnum(0);
    // Leaves unit 0 selected, as later code that binds without choosing a unit would otherwise act
    // on the lightmap unit.
    if (image->textureUnit)
        GL_SelectTexture(0);
    R_HashImage(image);
    return image;
}

// Builds a cube over several calls: the first passes no cube and a face of at least 1, the later
// ones pass the returned image with faces 1 to 5. A first call with a face below 1 makes an
// ordinary 2D image instead. The later calls do not bind, so nothing else may change the cube
// binding in between.
texture_image_t *R_CreateCubeImage(const char *name, const uint8_t *pixels, int width, int height,
                                   bool mipmap, bool allowPicmip, int wrapClampMode, int face,
                                   texture_image_t *cube)
{
    texture_image_t *image;
    GLenum target = GL_TEXTURE_2D;
    if (!cube)
    {
        image = R_NewImage(name, width, height, mipmap, allowPicmip, wrapClampMode);
        image->textureUnit = !strncmp(name, "*lightmap", 9) && kglActiveTextureARB ? 1 : 0;
        R_HashImage(image);
        if (face >= 1)
        {
            image->isCube = 1;
            target = GL_TEXTURE_CUBE_MAP_POSITIVE_X;
            // The bind below goes straight to OpenGL, so the cache entry is written by hand to
            // stay in step with it.
            gl_state.currentTextures[gl_state.currentUnit] = image->texnum;
            kglBindTexture(GL_TEXTURE_CUBE_MAP, image->texnum);
        }
        else
            GL_Bind(image);
    }
    else
    {
        image = cube;
        image->isCube = 1;
        // Each further face uses up a texture number although the cube keeps its first one, so a
        // full cube advances the counter by six.
        r_images.nextTexnum++;
        target = GL_TEXTURE_CUBE_MAP_POSITIVE_X + face;
    }
    R_UploadImage(image, pixels, target, false, false, true);
    // Wrap modes belong to the cube as a whole; OpenGL does not take them on a single face target.
    GLenum wrapTarget = target == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP;
    kglTexParameterf(wrapTarget, GL_TEXTURE_WRAP_S, (GLfloat)wrapClampMode);
    kglTexParameterf(wrapTarget, GL_TEXTURE_WRAP_T, (GLfloat)wrapClampMode);
    // Unbinds after the last face or after a 2D image. Faces 1 to 4 leave the cube bound for the
    // next call.
    if (face >= 5 || face < 1)
        GL_BindTexnum(0);
    return image;
}

// Sums the base level sizes of the images whose frameUsed equals the current frame; an image used
// many times in a frame counts once.
int R_CountFrameTexels()
{
    int texels = 0;
    for (int i = 0; i < r_images.numImages; i++)
        if (r_images.images[i]->frameUsed == r_globals.frameCount)
            texels += r_images.images[i]->uploadWidth * r_images.images[i]->uploadHeight;
    return texels;
}

// Filter settings are stored per texture in OpenGL, so each mipmapped image has to be bound and
// changed in turn. Images without mipmaps are skipped, because a mipmapping filter would make them
// incomplete.
void R_ApplyFilterToImages(int filterMin, int filterMax)
{
    for (int i = 0; i < r_images.numImages; i++)
    {
        texture_image_t *image = r_images.images[i];
        if (!image->mipmap)
            continue;
        GL_Bind(image);
        kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, (GLfloat)filterMin);
        kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, (GLfloat)filterMax);
        if (gl_extensions.anisotropicFiltering)
            kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                             r_cvars.ext_texture_filter_anisotropic->value);
    }
}

// Deletes the textures and empties the registry. The image records themselves are not freed here,
// so pointers to them held elsewhere must no longer be used for drawing.
void R_FreeAllTextures()
{
    for (int i = 0; i < r_images.numImages; i++)
    {
        GLuint texnum = (GLuint)r_images.images[i]->texnum;
        kglDeleteTextures(1, &texnum);
    }
    memset(r_images.images, 0, sizeof(r_images.images));
    memset(r_images.hashTable, 0, sizeof(r_images.hashTable));
    r_images.numImages = 0;
    r_images.nextTexnum = FIRST_TEXNUM;
    // Numbering restarts at FIRST_TEXNUM, so new images reuse old numbers. A stale cache entry
    // would match such a number and the bind would be skipped.
    memset(gl_state.currentTextures, 0, sizeof(gl_state.currentTextures));
    if (kglActiveTextureARB)
        for (int unit = 3; unit >= 1; unit--)
            if (unit < gl_extensions.maxTextureImageUnits)
            {
                GL_SelectTexture(unit);
                kglBindTexture(GL_TEXTURE_2D, 0);
            }
    if (kglActiveTextureARB)
        GL_SelectTexture(0);
    kglBindTexture(GL_TEXTURE_2D, 0);
}

static const char *R_FormatName(int format)
{
    // The values 1 to 4 are OpenGL's old component counts, accepted as internal formats beside the
    // named constants.
    static const struct
    {
        int format;
        const char *name;
    } names[] = {
        {1, "I    "},
        {2, "IA   "},
        {3, "RGB  "},
        {4, "RGBA "},
        {GL_RGB5, "RGB5 "},
        {GL_RGB8, "RGB8"},
        {GL_RGBA4, "RGBA4"},
        {GL_RGBA8, "RGBA8"},
        {GL_RGB4_S3TC, "S3TC "},
        {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, "S3TC "},
    };
    for (const auto &row : names)
        if (row.format == format)
            return row.name;
    return "???? ";
}

void R_ImageList_f()
{
    re_services.Printf(PRINT_ALL, "\n      -w-- -h-- -mm- -TMU- -if-- wrap --name-------\n");
    int texels = 0;
    for (int i = 0; i < r_images.numImages; i++)
    {
        const texture_image_t *image = r_images.images[i];
        // Counts the uploaded size, which can differ from the source size in width and height; a
        // 256 by 256 upload adds 65536.
        texels += image->uploadWidth * image->uploadHeight;
        re_services.Printf(PRINT_ALL, "%4i: %4i %4i  %s   %d   ", i, image->uploadWidth, image->uploadHeight,
                           image->mipmap ? "yes" : "no ", image->textureUnit);
        re_services.Printf(PRINT_ALL, "%s", R_FormatName(image->internalFormat));
        if (image->wrapClampMode == GL_REPEAT)
            re_services.Printf(PRINT_ALL, "rept ");
        else if (image->wrapClampMode == GL_CLAMP_TO_EDGE)
            re_services.Printf(PRINT_ALL, "clmp ");
        else
            re_services.Printf(PRINT_ALL, "%4i ", image->wrapClampMode);
        re_services.Printf(PRINT_ALL, " %s\n", image->name);
    }
    re_services.Printf(PRINT_ALL, " ---------\n");
    re_services.Printf(PRINT_ALL, " %i total texels (not including mipmaps)\n", texels);
    re_services.Printf(PRINT_ALL, " %i total images\n\n", r_images.numImages);
}

// Height of a pixel for the normal map: the middle of its brightest and darkest channel.
static float R_PixelHeight(const uint8_t *p)
{
    // For the colour 200, 100, 50 the height is (200 + 50) / 2 / 255, about 0.49; the middle
    // channel has no influence.
    int most = p[0] > p[1] ? (p[0] > p[2] ? p[0] : p[2]) : (p[1] > p[2] ? p[1] : p[2]);
    int least = p[0] < p[1] ? (p[0] < p[2] ? p[0] : p[2]) : (p[1] < p[2] ? p[1] : p[2]);
    return (most + least) * 0.5f / 255.0f;
}

// Computes a normal map from an image's brightness and registers it at half size as
// "<name>_autob". Returns null if the name is null or the source cannot be loaded.
texture_image_t *R_GenerateNormalMap(const char *name, bool keepSourceAlpha)
{
    if (!name)
        return nullptr;
    char resultName[MAX_IMAGE_NAME];
    snprintf(resultName, sizeof(resultName), "%s_autob", name);
    // A map generated earlier is returned before any file is read; keepSourceAlpha is not
    // compared, so the first request decides the alpha.
    for (texture_image_t *image = r_images.hashTable[R_ImageNameHash(resultName)]; image; image = image->next)
        if (!strcmp(image->name, resultName))
            return image;
    uint8_t *source;
    int width = 0, height = 0;
    R_LoadImageByExtension(name, &source, &width, &height);
    if (!source)
        return nullptr;
    bool keepAlpha = false;
    // Source alpha is kept only if at least one pixel is not fully opaque; a uniform 255 is
    // treated as no alpha at all.
    if (keepSourceAlpha)
        for (int i = 0; i < width * height && !keepAlpha; i++)
            keepAlpha = source[i * 4 + 3] != 255;
    uint8_t *normals = static_cast<uint8_t *>(re_services.Malloc(width * height * 4));
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
        {
            float here = R_PixelHeight(source + (y * width + x) * 4), dx = 0, dy = 0;
            for (int j = -1; j <= 1; j++)
                for (int i = -1; i <= 1; i++)
                {
                    // Neighbours wrap around the edges so that a tiling texture gets no seam.
                    // Adding the width first keeps the operand of % from going negative: x = 0
                    // with i = -1 gives width - 1.
                    int nx = (x + i + width) % width, ny = (y + j + height) % height;
                    float d = here - R_PixelHeight(source + (ny * width + nx) * 4);
                    // The normal leans away from higher neighbours. If height rises by 0.1 per
                    // column to the right, the six side samples add -0.2 each, so dx is -1.2 and
                    // dy is 0.
                    dx += d * i * 2;
                    dy += d * j * 2;
                }
            // The added 1 is the unscaled z component, so the length is at least 1 and flat areas
            // point straight out.
            float length = sqrtf(dx * dx + dy * dy + 1);
            float v[3] = {dx / length, dy / length, 1 / length};
            uint8_t *out = normals + (y * width + x) * 4;
            for (int c = 0; c < 3; c++)
                out[c] = (uint8_t)(128 + (int)(127 * v[c]));
            out[3] = keepAlpha ? source[(y * width + x) * 4 + 3] : 32;
        }
    // Reduces the normals in place by one level, so the same buffer is then uploaded with halved
    // sides. A side of 1 stays 1: 256 by 1 becomes 128 by 1.
    R_MipMapLevel(normals, width, height, true);
    int halfWidth = width > 1 ? width >> 1 : 1, halfHeight = height > 1 ? height >> 1 : 1;
    texture_image_t *image =
        R_CreateImage(resultName, normals, halfWidth, halfHeight, true, false, GL_REPEAT, true, true);
    re_services.Free(normals);
    re_services.Free(source);
    return image;
}
