// The image cache: "*default", lookups by name, loading through the buffer decoders, the decoders'
// policy, and sampling.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/core/common_lib.h"
#include "compiler/core/images.h"
#include "compiler/core/output.h"
#include "compiler/core/vfs.h"

// A slot is free when its name is null. Slot 0 goes to "*default" on the first ImageLoad.
image_record_t images[MAX_IMAGES];
int numImages;

static char convertFolder[MAX_OS_PATH]; // receives "_converted.tga" copies of DDS textures; empty: none

// The allocator and the release function must match each other and also FreeImage, which releases
// pixels with free.
image_policy_t CompilerImagePolicy(int maxWidth, int maxHeight)
{
    return {safe_malloc, free, maxWidth, maxHeight, INT64_MAX};
}

void SetImageConvertFolder(const char *folder)
{
    // A null folder is stored as an empty string, which makes WriteConvertedCopy return without
    // writing.
    snprintf(convertFolder, sizeof(convertFolder), "%s", folder ? folder : "");
}

static void FreeImage(image_record_t *image)
{
    free(image->name);
    free(image->filename);
    free(image->pixels);
    // Clearing the record makes its name null, which marks the slot as free again. It also lets
    // ImagesShutdown pass unused slots here, since free ignores null.
    memset(image, 0, sizeof(*image));
}

void ImagesShutdown()
{
    for (image_record_t &image : images)
        FreeImage(&image);
    // With the count at zero, the next ImageLoad builds "*default" again.
    numImages = 0;
}

// Record 0: "*default", 64 x 64 opaque white.
static void MakeDefaultImage()
{
    image_record_t *image = &images[0];
    image->name = CopyString("*default");
    image->filename = CopyString("*default");
    image->width = image->height = 64;
    image->pixels = static_cast<uint8_t *>(safe_malloc(64 * 64 * 4));
    memset(image->pixels, 255, 64 * 64 * 4);
    image->refCount = 1;
    numImages = 1;
}

// The cache name of a path: a bounded copy without its extension; false when it does not fit.
static bool ImageName(const char *path, char *out, size_t size)
{
    // snprintf returns the length it needed, so a result of size or more means the text was cut. A
    // negative error result becomes a huge size_t and fails too.
    if (static_cast<size_t>(snprintf(out, size, "%s", path)) >= size)
        return false;
    RemoveExtension(out);
    return true;
}

// Looks up without loading and without raising refCount. The extension is ignored, so "a/wall.tga"
// and "a/wall.jpg" find the same record.
image_record_t *ImageFind(const char *path)
{
    char name[MAX_IMAGE_NAME];
    if (!path || !path[0] || !ImageName(path, name, sizeof(name)))
        return nullptr;
    for (image_record_t &image : images)
        if (image.name && !strcmp(image.name, name))
            return &image;
    return nullptr;
}

// The converted copy's file: inside the convert folder, its name flattened to safe characters
// so that no texture name can point the write elsewhere.
static void WriteConvertedCopy(const char *name, const image_record_t *image)
{
    if (!convertFolder[0])
        return;
    char flat[MAX_IMAGE_NAME];
    size_t n = 0;
    // For example, "textures/base/wall" becomes "textures_base_wall".
    for (const char *p = name; *p && n < sizeof(flat) - 1; p++)
    {
        char c = *p;
        bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_';
        flat[n++] = safe ? c : '_';
    }
    flat[n] = 0;
    char path[MAX_OS_PATH];
    if (static_cast<size_t>(snprintf(path, sizeof(path), "%s/%s_converted.tga", convertFolder, flat)) <
        sizeof(path))
        WriteTGA32(path, image->pixels, image->width, image->height);
}

image_record_t *ImageLoad(const char *path)
{
    // Comes before the path check, so even a call with an empty path creates "*default", and no
    // other image can take slot 0.
    if (numImages == 0)
        MakeDefaultImage();
    if (!path || !path[0])
        return nullptr;

    char name[MAX_IMAGE_NAME];
    if (!ImageName(path, name, sizeof(name)))
        return nullptr;
    if (image_record_t *found = ImageFind(name))
    {
        found->refCount++;
        return found;
    }

    image_record_t *image = nullptr;
    for (image_record_t &slot : images)
        if (!slot.name)
        {
            image = &slot;
            break;
        }
    if (!image)
        FatalError("MAX_IMAGES (%d) exceeded, there are too many image files referenced by the map.",
                   MAX_IMAGES);
    // Setting the name claims the slot. From here on a failure has to go through FreeImage to give
    // it back.
    image->name = CopyString(name);

    // The order is the precedence, whatever extension the caller gave: "wall.jpg" tries "wall.tga"
    // first. The index also selects the decoder below, so the two must change together.
    static const char *const extensions[] = {".tga", ".png", ".jpg", ".dds"};
    char filename[MAX_IMAGE_NAME + 16];
    uint8_t *buffer = nullptr;
    int length = -1;
    int which = 0;
    for (; which < 4; which++)
    {
        snprintf(filename, sizeof(filename), "%s%s", name, extensions[which]);
        length = LoadFileByIndex(filename, &buffer, 0);
        if (length >= 0)
            break;
    }

    // The first file found decides. If it cannot be decoded, the remaining extensions are not
    // tried.
    if (length >= 0)
    {
        size_t size = static_cast<size_t>(length);
        if (which == 0)
            LoadTGA(buffer, size, filename, &image->pixels, &image->width, &image->height);
        else if (which == 1)
            LoadPNGBuffer(buffer, size, &image->pixels, &image->width, &image->height);
        else if (which == 2)
        {
            char message[256];
            if (LoadJPGBuff(buffer, size, &image->pixels, &image->width, &image->height, message,
                            sizeof(message)))
                LevelPrintf(PRINT_WARNING, "WARNING: LoadJPGBuff: %s\n", message);
        }
        else
        {
            int format = LoadDDSBuffer(buffer, size, &image->pixels, &image->width, &image->height);
            LevelPrintf(PRINT_INFO, "pf = %d\n", format);
            if (image->pixels)
            {
                // The record gets this name even when no convert folder is set and no copy is
                // written.
                snprintf(filename, sizeof(filename), "%s_converted.tga", name);
                WriteConvertedCopy(name, image);
            }
        }
    }
    free(buffer);

    // Success is judged by the pixels and dimensions, not by what the decoders return. A failure
    // is not remembered, so the next request for the name searches the files again.
    if (length < 0 || !image->pixels || image->width <= 0 || image->height <= 0)
    {
        FreeImage(image);
        return nullptr;
    }
    image->filename = CopyString(filename);
    numImages++;
    image->refCount = 1;
    return image;
}

// Gives the nearest texel with channels from 0 to 255, not 0 to 1. Without a usable image the
// result is opaque white and false.
bool SampleImageRGBA(const uint8_t *pixels, int width, int height, const float st[2], float rgba[4])
{
    if (!pixels || width <= 0 || height <= 0)
    {
        rgba[0] = rgba[1] = rgba[2] = rgba[3] = 255.0f;
        return false;
    }
    float s = st[0], t = st[1];
    if (!std::isfinite(s) || !std::isfinite(t))
        s = t = 0.0f;
    // Raised by whole turns until not negative; far coordinates are wrapped first so the casts stay in range.
    if (std::fabs(s) >= 1048576.0f)
        s = std::fmod(s, 1.0f);
    if (std::fabs(t) >= 1048576.0f)
        t = std::fmod(t, 1.0f);
    // fmod keeps the sign, so a wrapped coordinate can still be negative: -0.25 becomes 0.75 here.
    while (s < 0.0f)
        s += 1.0f;
    while (t < 0.0f)
        t += 1.0f;
    // Adding 0.5 rounds to the nearest texel, and the remainder wraps the far edge: with height
    // 64, t = 0.999 gives 64 and so row 0.
    int row = static_cast<int>(t * height + 0.5f) % height;
    int column = static_cast<int>(s * width + 0.5f) % width;
    const uint8_t *texel = pixels + (static_cast<size_t>(row) * width + column) * 4;
    for (int i = 0; i < 4; i++)
        rgba[i] = texel[i];
    return true;
}
