// The image registry's calls: textures loaded from files or built in memory, their upload to
// GL, the filter mode, the built-in images, the gamma table and the overbright settings.
#pragma once
#include "engine/renderer/shared/image_records.h"

void R_StartImages();
texture_image_t *R_FindImageFile(const char *name, bool mipmap, bool allowPicmip, int wrapClampMode,
                                 bool normalMapMips, bool forceAlpha);
texture_image_t *R_CreateImage(const char *name, const uint8_t *pixels, int width, int height, bool mipmap,
                               bool allowPicmip, int wrapClampMode, bool normalMapMips, bool forceAlpha);
texture_image_t *R_CreateCubeImage(const char *name, const uint8_t *pixels, int width, int height,
                                   bool mipmap, bool allowPicmip, int wrapClampMode, int face,
                                   texture_image_t *cube);
void R_BuildColorTables();
int R_CountFrameTexels();
void R_FreeAllTextures();
void R_ImageList_f();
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
