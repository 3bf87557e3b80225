// Skins over the recording GL: the comma-aware word reader, ".skin" files, single-shader
// skins, lookups by name and the skinlist command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/common/support/image_fixtures.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/renderer_fixture.h"

#include "engine/core/cmd.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/skins.h"

using ::testing::HasSubstr;

// Checks skins from the word reader up to the full registry. R_ReadSkinToken is tested alone
// first, since it needs no renderer. The fixture then supplies three images, and the later tests
// register skins through the api table, using the returned handle to read back surfaces and
// shaders. Handle 0 means failure to the caller but still leads to the default skin, so the tests
// check a handle before trusting its surfaces.
TEST(SkinTokens, WordsCommasQuotesAndComments)
{
    struct token_case_t
    {
        std::string text;
        std::vector<std::string> words; // read until the first empty word
    } cases[] = {
        {"head,models/h", {"head"}}, // the ',' is left for the caller, who skips it
        {"  a\n\tb  ", {"a", "b"}},
        {"// note\nx /* y z */ w", {"x", "w"}},
        {"\"two words\" next", {"two words", "next"}},
        {"\"\" after", {}}, // two quotes give an empty word
        {"/* never closed", {}},
        {std::string(1024, 'q') + " z", {}}, // too long: an empty word
    };
    for (const token_case_t &c : cases)
    {
        SCOPED_TRACE(c.text);
        const char *cursor = c.text.c_str();
        std::vector<std::string> words;
        // The limit of ten reads ends the loop even if the reader never returns an empty word.
        for (int i = 0; i < 10; i++)
        {
            std::string word = R_ReadSkinToken(&cursor);
            // An empty word marks the end of the text, but a pair of quotes or an overlong word
            // gives one too, which is why those rows expect no words although text follows.
            if (word.empty())
                break;
            words.push_back(word);
        }
        EXPECT_EQ(words, c.words);
    }
    const char *null = nullptr;
    // A null cursor yields an empty word and stays null.
    EXPECT_STREQ(R_ReadSkinToken(&null), "");
    EXPECT_EQ(null, nullptr);
    // 1023 characters are the most a word can have; the table's row with 1024 comes back empty.
    std::string longest(1023, 'q');
    const char *cursor = longest.c_str();
    EXPECT_EQ(R_ReadSkinToken(&cursor), longest);
}

class SkinTest : public RendererTest
{
  protected:
    void SetUp() override
    {
        RendererTest::SetUp();
        bytes_t tga = MakeTGA(2, 2, PatternRGBA(2, 2, true), 2, 24, false);
        for (const char *name : {"models/h", "models/b", "models/a"})
            Put(std::string("base/kr3gv4/") + name + ".tga", std::string(tga.begin(), tga.end()));
        Register();
    }
    // The skin's surfaces as "name=shader" words.
    static std::vector<std::string> Surfaces(int handle)
    {
        std::vector<std::string> out;
        const skin_def_t *skin = R_SkinForHandle(handle);
        for (int i = 0; i < skin->numSurfaces; i++)
            out.push_back(std::string(skin->surfaces[i]->name) + "=" + skin->surfaces[i]->shader->name);
        return out;
    }
};

TEST_F(SkinTest, SkinFilesToSurfaces)
{
    // One surface more than the 32 a skin can hold.
    std::string many;
    for (int i = 0; i < 33; i++)
        many += "part" + std::to_string(i) + ",models/a\n";
    struct skin_case_t
    {
        std::string text;
        std::vector<std::string> surfaces;
        const char *printed;
    } cases[] = {
        {"head,models/h\ntag_head,\nbody, models/b\n", {"head=models/h", "body=models/b"}, ""},
        {"Head,models/a\nhead,models/b\n", {"head=models/a", "head=models/b"}, ""},
        {"// comment\n\"Left Arm\",models/a /* skip */ legs models/b",
         {"left arm=models/a", "legs=models/b"},
         ""},
        {"tag_weapon,\ntag_torso,", {}, ""},
        {many, {}, "WARNING: RE_RegisterSkin( 'models/s4.skin' ) more than 32 surfaces\n"},
    };
    int n = 0;
    for (const skin_case_t &c : cases)
    {
        SCOPED_TRACE(c.text);
        // The number comes from the row's position, and the overflow warning names models/s4.skin,
        // so that row has to stay fifth in the table.
        std::string name = "models/s" + std::to_string(n++) + ".skin";
        Put("base/kr3gv4/" + name, c.text);
        print_capture_t capture;
        int handle = api->RegisterSkin(name.c_str());
        EXPECT_EQ(capture.Text(), c.printed);
        // The overflowing file still gives a usable skin with its first 32 surfaces, part0 to
        // part31. Its empty list in the table is only a filler, so the general checks are skipped.
        if (c.text == many)
        {
            EXPECT_EQ(R_SkinForHandle(handle)->numSurfaces, 32);
            EXPECT_EQ(Surfaces(handle)[31], "part31=models/a");
            continue;
        }
        // A file with nothing but tag_ lines leaves no surfaces, and registering it returns 0.
        EXPECT_EQ(handle > 0, !c.surfaces.empty());
        if (handle)
        {
            // Surface names come back in lower case, and two that then match are both kept in file
            // order. Handle 0 is excluded above because it would show the default skin's surface.
            EXPECT_EQ(Surfaces(handle), c.surfaces);
        }
    }
}

TEST_F(SkinTest, SingleShaderSkinsAndLookups)
{
    int tga = api->RegisterSkin("models/h.tga");
    ASSERT_GT(tga, 0);
    // A name without the .skin ending makes a skin of one surface with an empty name, whose shader
    // is named without the extension.
    EXPECT_EQ(Surfaces(tga), std::vector<std::string>{"=models/h"});
    int upper = api->RegisterSkin("models/b.SKIN"); // the file test is case-sensitive
    EXPECT_EQ(Surfaces(upper), std::vector<std::string>{"=models/b"});
    EXPECT_EQ(api->RegisterSkin("MODELS/H.TGA"), tga); // names ignore case

    print_capture_t capture;
    EXPECT_EQ(api->RegisterSkin("models/missing.skin"), 0);
    EXPECT_EQ(api->RegisterSkin("models/missing.skin"), 0); // stays registered, without surfaces
    EXPECT_EQ(api->RegisterSkin(""), 0);
    // 64 characters are too long for a skin name.
    EXPECT_EQ(api->RegisterSkin(std::string(64, 's').c_str()), 0);
    // An exact match, so it also proves that the two tries for the missing file printed nothing.
    EXPECT_EQ(capture.Text(), "Empty name passed to RE_RegisterSkin\nSkin name exceeds MAX_KPATH\n");
    // A handle out of range falls back to the default skin.
    EXPECT_EQ(R_SkinForHandle(999), R_SkinForHandle(0));
    EXPECT_EQ(R_SkinForHandle(0)->surfaces[0]->shader, r_shaders.defaultShader);

    print_capture_t list;
    Cmd_RunLine("skinlist");
    EXPECT_THAT(list.Text(), HasSubstr("  0:<default skin>\n"));
    // The list keeps the name as registered, with .tga, while the shader beside it has lost the
    // extension.
    EXPECT_THAT(list.Text(), HasSubstr("  1:models/h.tga\n        = models/h\n"));
}

TEST_F(SkinTest, RegistryFull)
{
    // Using the current count in the name makes each one new. A repeated name would return its old
    // handle without raising numSkins, and the loop would not end. No such images exist, yet each
    // skin still gets a handle above 0.
    while (r_skins.numSkins < MAX_SKINS)
        ASSERT_GT(api->RegisterSkin(("models/h" + std::to_string(r_skins.numSkins)).c_str()), 0);
    print_capture_t capture;
    EXPECT_EQ(api->RegisterSkin("models/one_more"), 0);
    EXPECT_EQ(capture.Text(), "WARNING: RE_RegisterSkin( 'models/one_more' ) MAX_SKINS hit\n");
}
