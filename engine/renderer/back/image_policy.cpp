// The renderer's allocator for the image decoders: the zone through the renderer's services.
#include "engine/renderer/back/image_policy.h"
#include "engine/renderer/shared/render_services.h"

// The decoders' blocks stay below R_MAX_IMAGE_PIXELS x 4 bytes, so the size fits the service's int.
static void *R_ImageAllocate(size_t size)
{
    return re_services.Malloc((int)size);
}

static void R_ImageRelease(void *block)
{
    re_services.Free(block);
}

image_policy_t R_ImagePolicy(int maxWidth, int maxHeight, int64_t maxPixels)
{
    return {R_ImageAllocate, R_ImageRelease, maxWidth, maxHeight, maxPixels};
}
