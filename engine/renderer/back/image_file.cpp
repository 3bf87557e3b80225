// The file buffer and output handling the image decoders share.
#include "engine/renderer/back/image_file.h"
#include "engine/renderer/shared/render_services.h"

#include <cstdarg>
#include <cstdio>

// Loads a file into a buffer owned by the file service and gives decoders one way to release it,
// hand over their result or abort. A decoder clears its outputs first, so that an early return
// leaves null and zeros, then reads, decodes, frees the file and sets the outputs. A failed read
// leaves data null, which turns a later free into a no-op.
bool R_ReadImageFile(const char *name, image_file_t *file)
{
    file->name = name;
    file->data = nullptr;
    void *buffer = nullptr;
    file->length = re_services.FS_ReadFile(name, &buffer);
    if (!buffer || file->length < 0)
    {
        if (buffer)
            re_services.FS_FreeFile(buffer);
        return false;
    }
    file->data = static_cast<uint8_t *>(buffer);
    return true;
}

void R_FreeImageFile(image_file_t *file)
{
    if (file->data)
        re_services.FS_FreeFile(file->data);
    file->data = nullptr;
}

void R_ClearImageOutputs(uint8_t **pixels, int *width, int *height)
{
    *pixels = nullptr;
    if (width)
        *width = 0;
    if (height)
        *height = 0;
}

void R_SetImageOutputs(uint8_t *data, int w, int h, uint8_t **pixels, int *width, int *height)
{
    *pixels = data;
    if (width)
        *width = w;
    if (height)
        *height = h;
}

void R_ImageFail(image_file_t *file, uint8_t *pixels, const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // The message is already formatted, so its arguments could still point into these buffers.
    // Both are released before Error because control does not come back from it.
    if (pixels)
        re_services.Free(pixels);
    R_FreeImageFile(file);
    re_services.Error(1, "%s", text);
}
