// The renderer's policy for the image decoders of common/: zone memory through its services.
#pragma once
#include <cstdint>

#include "common/image_decode.h"

// The largest TGA and BMP image: its block of 4-byte pixels fits an int.
constexpr int64_t R_MAX_IMAGE_PIXELS = 0x7FFFFFFF / 4;

// Zone memory and the given limits.
image_policy_t R_ImagePolicy(int maxWidth, int maxHeight, int64_t maxPixels);
