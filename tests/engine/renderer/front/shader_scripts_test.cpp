// Loading the shader scripts: one text from every file, the name index, the later file's
// shader winning, bad files left out, and the shader name hash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/engine/support/fs_fixture.h"
#include "tests/engine/support/ref_driver.h"

#include "engine/core/hunk.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/shader_scripts.h"
#include "engine/shared/script_text.h"

#include <algorithm>

using ::testing::HasSubstr;

// Writes script files into a test file system, loads them with R_LoadShaderScripts and looks
// shaders up by name through R_FindShaderText. Each test puts its files first, then calls Start,
// then loads. BodyStart reduces a found body to its first two tokens, enough to tell which copy of
// a shader was chosen. The hash test at the end needs none of this setup.
class ShaderScriptsTest : public FsTest
{
  protected:
    void SetUp() override
    {
        FsTest::SetUp();
        // Hands the renderer its engine services; the first test also lists files through
        // re_services itself.
        R_FillExportTable(REF_API_VERSION, RefDriver_Services());
        print_capture_t quiet;
        // The hunk may already be set up by an earlier test, so it is created only when needed but
        // emptied every time.
        if (!Hunk_IsSetUp())
            Hunk_Setup();
        Hunk_Clear();
    }
    void TearDown() override
    {
        R_ClearShaderScripts();
        FsTest::TearDown();
    }
    // The first token of a shader's body, "" when the shader is not found.
    std::string BodyStart(const char *name)
    {
        const char *text = R_FindShaderText(name);
        if (!text)
            return "";
        std::string body;
        const char *cursor = text;
        // The text found begins at the opening brace, after the shader's name.
        body = Com_ReadTokenAnyLine(&cursor); // "{"
        body += " ";
        body += Com_ReadTokenAnyLine(&cursor);
        return body;
    }
};

TEST_F(ShaderScriptsTest, LaterListedFileWinsAndBadFilesAreLeftOut)
{
    Put("base/kr3gv4/scripts/a.shader",
        "// first file\ntextures/wall\n{\n  surfaceparm nomarks\n  {\n    map "
        "a.tga\n  }\n}\nshared/one\n{\n  cull none\n}\n");
    // A comment between name and brace, and a brace on the name's own line, must both be accepted.
    Put("base/kr3gv4/scripts/b.shader", "shared/one /* the later copy */ {\n  nopicmip\n}\n");
    Put("base/kr3gv4/scripts/c.shader", "broken/shader\nnotabrace\n{\n}\n");
    Put("base/kr3gv4/scripts/notes.txt", "other/shader { }\n");
    Start();
    print_capture_t capture;
    R_LoadShaderScripts();
    EXPECT_THAT(capture.Text(),
                HasSubstr("WARNING: Bad shader file scripts/c.shader has incorrect syntax.\n"));
    EXPECT_EQ(BodyStart("textures/wall"), "{ surfaceparm");
    EXPECT_EQ(BodyStart("TEXTURES/WALL"), "{ surfaceparm"); // names compare without case
    // The copy of the file the listing names last is the one used.
    int count = 0;
    std::vector<std::string> order;
    // The winner depends on the listing order, so the test asks for that order instead of assuming
    // it. The count is 3 because notes.txt has another extension, while the bad c.shader is still
    // listed.
    char **list = re_services.FS_ListFiles("scripts", ".shader", &count);
    ASSERT_EQ(count, 3);
    for (int i = 0; i < count; i++)
        order.push_back(list[i]);
    // The names were copied into order above, so the list can go before they are used.
    re_services.FS_FreeFileList(list);
    order.erase(std::remove(order.begin(), order.end(), "c.shader"), order.end()); // left out
    // With c.shader removed, the last entry is the last file that loaded: b.shader gives nopicmip,
    // a.shader gives cull.
    EXPECT_EQ(BodyStart("shared/one"), order.back() == "b.shader" ? "{ nopicmip" : "{ cull");
    EXPECT_EQ(BodyStart("broken/shader"), "");
    EXPECT_EQ(BodyStart("other/shader"), "");
    EXPECT_EQ(BodyStart("textures/none"), "");
}

TEST_F(ShaderScriptsTest, NoScriptsWarnsAndFindsNothing)
{
    Start();
    print_capture_t capture;
    R_LoadShaderScripts();
    EXPECT_EQ(capture.Text(), "WARNING: no shader files found\n");
    EXPECT_EQ(R_FindShaderText("textures/wall"), nullptr);
}

TEST_F(ShaderScriptsTest, ManyShadersAreAllIndexed)
{
    std::string text;
    for (int i = 0; i < 3000; i++)
        text += "gen/s" + std::to_string(i) + " { sort " + std::to_string(i % 16) + " }\n";
    Put("base/kr3gv4/scripts/many.shader", text);
    Start();
    R_LoadShaderScripts();
    // Samples both ends and the middle of the 3000 names.
    for (int i : {0, 1, 1500, 2999})
        EXPECT_EQ(BodyStart(("gen/s" + std::to_string(i)).c_str()), "{ sort") << i;
}

TEST(ShaderNameHash, FoldsCaseSlashesAndTheExtension)
{
    EXPECT_EQ(R_ShaderNameHash("textures/Wall.tga"), R_ShaderNameHash("TEXTURES\\wall"));
    EXPECT_EQ(R_ShaderNameHash("a"), 'a');
    EXPECT_EQ(R_ShaderNameHash("ab"), 'a' ^ ('b' << 8));
    // The fifth character is back at shift 0, so 'a' ^ 'e' leaves 0x04 in the low byte and the
    // whole hash is 0x64636204.
    EXPECT_EQ(R_ShaderNameHash("abcde"),
              'a' ^ ('b' << 8) ^ ('c' << 16) ^ ('d' << 24) ^ 'e'); // shift wraps at 32
    // The shift makes order count: "ab" gives 0x6261 and "ba" gives 0x6162.
    EXPECT_NE(R_ShaderNameHash("ab"), R_ShaderNameHash("ba"));
}
