// The back end's records the GL window also touches: the GL state cache and the extension
// flags the probe writes.
#pragma once
#include <cstdint>

constexpr int MAX_TEXTURE_UNITS = 13; // units the back end may name; the driver's limit caps use

// The GL state the back end believes current; cleared whole when a context goes away, so
// that the next one starts with nothing assumed.
struct gl_state_cache_t
{
    uint32_t currentTextures[MAX_TEXTURE_UNITS];
    int currentUnit;
    int texEnv[MAX_TEXTURE_UNITS];
    int faceCulling;
    uint32_t stateBits;
};
extern gl_state_cache_t gl_state;

// Extension outcomes the back end reads.
struct gl_extension_flags_t
{
    int vertexBufferObjects;
    int shaderObjects;
    int anisotropicFiltering;
    float maxAnisotropy;
    // Units the driver really has, for the fixed-function client arrays and for active units.
    int maxTextureCoords;
    int maxTextureImageUnits;
};
extern gl_extension_flags_t gl_extensions;
