// The image records both halves of the renderer read: a texture image and the registry of
// them, which the front end's image code fills and the back end binds from.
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
