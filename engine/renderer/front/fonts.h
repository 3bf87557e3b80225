// Fonts: pre-rendered glyph data files, registered with their glyph shaders and kept for
// repeated requests.
#pragma once
#include "engine/shared/ref_model_records.h"

constexpr int MAX_FONTS = 12;
constexpr int FONT_FILE_SIZE = (int)sizeof(font_info_t);

struct font_registry_t
{
    font_info_t fonts[MAX_FONTS];
    int numFonts;
};
extern font_registry_t r_fonts;

void RE_RegisterFont(const char *fontName, int pointSize, font_info_t *font);
void R_ResetFonts();
