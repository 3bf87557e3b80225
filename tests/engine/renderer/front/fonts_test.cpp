// Fonts over the recording GL: data file paths, the record filled from the file, glyph
// shaders, stored fonts served again, the limit and files of another length.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "tests/common/support/image_fixtures.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/renderer_fixture.h"

#include "engine/renderer/front/fonts.h"
#include "engine/renderer/front/shaders.h"

// A font data file written from the layout: 256 glyphs of 80 bytes, the scale at 20480 and
// the name at 20484. Glyph i has height i and the shader "gfx/glyph"; glyph 1's name fills
// its 32 bytes; glyph 255 carries the handle 77.
static std::string FontFile()
{
    std::string file(20548, '\0');
    for (int i = 0; i < 256; i++)
    {
        int32_t height = i;
        memcpy(&file[(size_t)i * 80], &height, 4);
        float s2 = 0.25f;
        memcpy(&file[(size_t)i * 80 + 36], &s2, 4);
        std::string name = i == 1 ? std::string(32, 'x') : "gfx/glyph";
        memcpy(&file[(size_t)i * 80 + 48], name.data(), name.size());
    }
    int32_t kept = 77;
    memcpy(&file[255 * 80 + 44], &kept, 4);
    float scale = 0.5f;
    memcpy(&file[20480], &scale, 4);
    memcpy(&file[20484], "name in the file", 16);
    return file;
}

class FontTest : public RendererTest
{
  protected:
    void SetUp() override
    {
        RendererTest::SetUp();
        bytes_t tga = MakeTGA(2, 2, PatternRGBA(2, 2, true), 2, 24, false);
        Put("base/kr3gv4/gfx/glyph.tga", std::string(tga.begin(), tga.end()));
        Register();
    }
    // Registers into a record filled with 0x5A; what was printed.
    std::string RegisterFont(const char *name, int size, font_info_t *font)
    {
        memset(font, 0x5A, sizeof(*font));
        print_capture_t capture;
        api->RegisterFont(name, size, font);
        return capture.Text();
    }
};

TEST_F(FontTest, PathsAndTheRecord)
{
    struct path_case_t
    {
        const char *name;
        int size;
        const char *path;
    } cases[] = {
        {"anything", 16, "fonts/fontImage_16.dat"},
        {"fonts/big.ttf", 16, "fonts/big_16.dat"},
        {"fonts/big.ttf", 0, "fonts/big_12.dat"},
        {"fonts/small.TTF", -3, "fonts/small_12.dat"},
    };
    for (const path_case_t &c : cases)
    {
        SCOPED_TRACE(c.name);
        Put(std::string("base/kr3gv4/") + c.path, FontFile());
        font_info_t font;
        EXPECT_EQ(RegisterFont(c.name, c.size, &font), "");
        EXPECT_STREQ(font.name, c.path);
        EXPECT_EQ(font.glyphScale, 0.5f);
        EXPECT_EQ(font.glyphs[200].height, 200);
        EXPECT_EQ(font.glyphs[9].s2, 0.25f);
        int glyph = font.glyphs[0].glyph;
        EXPECT_GT(glyph, 0);
        EXPECT_STREQ(R_GetShaderByHandle(glyph)->name, "gfx/glyph");
        EXPECT_EQ(font.glyphs[254].glyph, glyph);
        EXPECT_EQ(font.glyphs[255].glyph, 77);             // glyph 255 keeps the file's value
        EXPECT_EQ(strlen(font.glyphs[1].shaderName), 31u); // a full name is ended with a zero
    }
}

TEST_F(FontTest, StoredFontsLimitAndWrongLength)
{
    Put("base/kr3gv4/fonts/fontImage_20.dat", FontFile());
    font_info_t first, again;
    RegisterFont("x", 20, &first);
    remove((root / "base/kr3gv4/fonts/fontImage_20.dat").c_str());
    EXPECT_EQ(RegisterFont("other", 20, &again), ""); // served from the stored copy
    EXPECT_EQ(memcmp(&first, &again, sizeof(first)), 0);

    Put("base/kr3gv4/fonts/short_12.dat", FontFile().substr(1));
    font_info_t font;
    EXPECT_EQ(RegisterFont("fonts/short.ttf", 12, &font), "RE_RegisterFont: FreeType code not available\n");
    EXPECT_EQ(font.glyphs[0].height, 0x5A5A5A5A); // untouched
    EXPECT_EQ(RegisterFont(nullptr, 12, &font), "RE_RegisterFont: called with empty name\n");

    for (int size = 1; size <= 11; size++)
    {
        Put("base/kr3gv4/fonts/fontImage_" + std::to_string(size) + ".dat", FontFile());
        EXPECT_EQ(RegisterFont("x", size, &font), "");
    }
    EXPECT_EQ(r_fonts.numFonts, MAX_FONTS);
    Put("base/kr3gv4/fonts/fontImage_40.dat", FontFile());
    EXPECT_EQ(RegisterFont("x", 40, &font), "RE_RegisterFont: Too many fonts registered already.\n");
    EXPECT_EQ(font.glyphs[0].height, 0x5A5A5A5A);
    {
        print_capture_t quiet;
        Register(); // a renderer start forgets the fonts
    }
    EXPECT_EQ(r_fonts.numFonts, 0);
}
