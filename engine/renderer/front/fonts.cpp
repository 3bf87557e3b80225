// The font registry: font data files found by name and point size, glyph shaders, and the
// fonts already loaded handed out again as copies.
#include <cstring>

#include "engine/renderer/front/fonts.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/shaders.h"
#include "engine/shared/k_string.h"

font_registry_t r_fonts;

void R_ResetFonts()
{
    r_fonts.numFonts = 0;
}

// A name without an extension asks for the stock font of that size.
static void R_FontDataPath(const char *fontName, int pointSize, char *path, int size)
{
    char stripped[FONT_NAME_LENGTH * 2];
    Com_DropExtension(fontName, stripped, sizeof(stripped));
    if (!K_CompareNoCase(stripped, fontName))
        Com_sprintf(path, size, "fonts/fontImage_%i.dat", pointSize);
    else
        Com_sprintf(path, size, "%s_%i.dat", stripped, pointSize);
}

void RE_RegisterFont(const char *fontName, int pointSize, font_info_t *font)
{
    if (!fontName)
    {
        re_services.Printf(PRINT_ALL, "RE_RegisterFont: called with empty name\n");
        return;
    }
    if (pointSize <= 0)
        pointSize = 12;
    R_SyncBackEnd();
    if (r_fonts.numFonts >= MAX_FONTS)
    {
        re_services.Printf(PRINT_ALL, "RE_RegisterFont: Too many fonts registered already.\n");
        return;
    }
    char path[FONT_NAME_LENGTH * 2];
    R_FontDataPath(fontName, pointSize, path, sizeof(path));
    for (int i = 0; i < r_fonts.numFonts; i++)
        if (!K_CompareNoCase(r_fonts.fonts[i].name, path))
        {
            memcpy(font, &r_fonts.fonts[i], sizeof(*font));
            return;
        }
    if (re_services.FS_ReadFile(path, nullptr) != FONT_FILE_SIZE)
    {
        re_services.Printf(PRINT_ALL, "RE_RegisterFont: FreeType code not available\n");
        return;
    }
    void *data = nullptr;
    int length = re_services.FS_ReadFile(path, &data);
    if (!data || length != FONT_FILE_SIZE)
    {
        if (data)
            re_services.FS_FreeFile(data);
        re_services.Printf(PRINT_ALL, "RE_RegisterFont: FreeType code not available\n");
        return;
    }
    // The file's layout is the record's, little-endian as the machine is.
    memcpy(font, data, sizeof(*font));
    re_services.FS_FreeFile(data);
    K_strncpyz(font->name, path, sizeof(font->name));
    for (int i = 0; i < GLYPHS_PER_FONT; i++)
        font->glyphs[i].shaderName[GLYPH_SHADER_NAME - 1] = 0;
    for (int i = 0; i < GLYPHS_PER_FONT - 1; i++)
        font->glyphs[i].glyph = RE_RegisterShaderUnmipped(font->glyphs[i].shaderName);
    memcpy(&r_fonts.fonts[r_fonts.numFonts++], font, sizeof(*font));
}
