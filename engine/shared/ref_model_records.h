// The model and font records the renderer fills in module memory: tag orientations and font
// data. Copied whole to and from modules, so they hold no pointers.
#pragma once
#include <cstdint>

// A tag's place on a model: origin and three unit axes.
struct orientation_t
{
    float origin[3];
    float axis[3][3];
};
static_assert(sizeof(orientation_t) == 48, "shared with modules");

constexpr int GLYPHS_PER_FONT = 256;
constexpr int GLYPH_SHADER_NAME = 32;
constexpr int FONT_NAME_LENGTH = 64;

struct glyph_info_t
{
    int32_t height;
    int32_t top;
    int32_t bottom;
    int32_t pitch;
    int32_t xSkip; // advance
    int32_t imageWidth;
    int32_t imageHeight;
    float s;
    float t;
    float s2;
    float t2;
    int32_t glyph; // shader handle
    char shaderName[GLYPH_SHADER_NAME];
};
static_assert(sizeof(glyph_info_t) == 80, "font data layout");

// Also the layout of a font data file.
struct font_info_t
{
    glyph_info_t glyphs[GLYPHS_PER_FONT];
    float glyphScale;
    char name[FONT_NAME_LENGTH];
};
static_assert(sizeof(font_info_t) == 20548, "font data layout, shared with modules");
