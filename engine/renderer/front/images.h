// The image registry: textures loaded from files or built in memory, their upload to GL,
// the filter mode, the built-in images, the gamma table and the overbright settings.
#pragma once
#include <cstdint>

constexpr int MAX_DRAWIMAGES = 2048;
constexpr int MAX_IMAGE_NAME = 64;
constexpr int IMAGE_HASH_SIZE = 1024;
constexpr int FIRST_TEXNUM = 1024;
constexpr int NUM_SCRATCH_IMAGES = 32;

struct texture_image_t
{
    char name[MAX_IMAGE_NAME];
    int width, height;             // the source size
    int uploadWidth, uploadHeight; // mip level 0 in GL
    int texnum;
    int frameUsed;
    int internalFormat;
    int textureUnit;
    int mipmap;
    int allowPicmip;
    int hasAlpha;
    int wrapClampMode;
    int isCube;
    texture_image_t *next;
};

struct image_registry_t
{
    texture_image_t *images[MAX_DRAWIMAGES];
    int numImages;
    int nextTexnum;
    texture_image_t *hashTable[IMAGE_HASH_SIZE];
    int filterMin, filterMax;
    uint8_t gammaTable[256];
    int overbrightBits;
    float identityLight;
    int identityLightByte;
    texture_image_t *defaultImage, *whiteImage, *blackImage, *greyImage, *greenImage, *flatNormalImage;
    texture_image_t *identityLightImage, *dlightImage, *fogImage, *blackCubeImage, *waterNormalImage;
    texture_image_t *scratchImages[NUM_SCRATCH_IMAGES];
};
extern image_registry_t r_images;

void R_StartImages();
texture_image_t *R_FindImageFile(const char *name, bool mipmap, bool allowPicmip, int wrapClampMode,
                                 bool normalMapMips, bool forceAlpha);
texture_image_t *R_CreateImage(const char *name, const uint8_t *pixels, int width, int height, bool mipmap,
                               bool allowPicmip, int wrapClampMode, bool normalMapMips, bool forceAlpha);
texture_image_t *R_CreateCubeImage(const char *name, const uint8_t *pixels, int width, int height,
                                   bool mipmap, bool allowPicmip, int wrapClampMode, int face,
                                   texture_image_t *cube);
void R_LoadImageByExtension(const char *name, uint8_t **pixels, int *width, int *height);
void R_BuildColorTables();
void R_ApplyGammaTable(uint8_t *bytes, int count);
int R_CountFrameTexels();
void R_FreeAllTextures();
void R_ImageList_f();
// The image name hash (case and '\\' folded, up to the first '.').
int R_ImageNameHash(const char *name);
// Applies the current filter pair to every mipmapped image.
void R_ApplyFilterToImages(int filterMin, int filterMax);

// The pixel steps of the upload, also for tests.
void ResampleTexture(const uint8_t *in, int inWidth, int inHeight, uint8_t *out, int outWidth, int outHeight);
void R_MipMapLevel(uint8_t *pixels, int width, int height, bool normalMapMips);

// Uploads the pixels of an image (its size and flags set) into the bound texture of target.
void R_UploadImage(texture_image_t *image, const uint8_t *data, unsigned target, bool isLightmap,
                   bool normalMapMips, bool forceAlpha);
// A normal map from the heights of an image, registered as "<name>_autob".
texture_image_t *R_GenerateNormalMap(const char *name, bool keepSourceAlpha);
// Binds an image on the current unit through the cache (the default image for null).
void GL_Bind(texture_image_t *image);
