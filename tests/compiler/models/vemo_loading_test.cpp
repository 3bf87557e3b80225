// Model loading: module order, one release of the file buffer, silent refusals and remap files.
#include <gtest/gtest.h>

#include "compiler/models/vemo.h"
#include "tests/compiler/models/model_fixtures.h"

// The hooks outlast a single test, so TearDown resets them. The counters loads and frees in
// memoryFiles let these tests check who releases a buffer.
class VemoLoading : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        InstallMemoryFiles();
    }
    void TearDown() override
    {
        VemoResetHooks();
    }
};

TEST_F(VemoLoading, ModuleTableOrder)
{
    int count = 0;
    const vemo_module_t *const *modules = VemoModuleList(&count);
    // The arrays below have ten entries, so a different count has to stop the test before the
    // loop.
    ASSERT_EQ(count, 10);
    // Modules are tried in this order and other tests pick them by number, so moving one changes
    // both. OBJ is last, after the formats with a recognisable header.
    const char *extensions[] = {"md3", "3ds", "ase", "ms3d", "mdc", "md2", "fm", "lwo", "vemoterrain", "obj"};
    for (int i = 0; i < count; i++)
        EXPECT_STREQ(modules[i]->extensions[0], extensions[i]);
    // The list also ends in a null entry, so it can be walked without the count.
    EXPECT_EQ(modules[count], nullptr);
}

TEST_F(VemoLoading, NoModuleAcceptsNothingPrintedBufferReleasedOnce)
{
    // A hundred bytes of value 1 match no format. All modules look at the same buffer, which still
    // has to be released exactly once.
    PutFile("junk.bin", std::string(100, '\x01'));
    EXPECT_EQ(VemoLoadModel("junk.bin", 0), nullptr);
    EXPECT_EQ(memoryFiles.frees, 1);
    EXPECT_TRUE(memoryFiles.messages.empty());

    // A file that cannot be read is reported, unlike one that is read but not recognised.
    EXPECT_EQ(VemoLoadModel("missing.md3", 0), nullptr);
    EXPECT_TRUE(HasMessage("VemoLoadModel: Failed loading model missing.md3"));
    EXPECT_EQ(VemoLoadModel(nullptr, 0), nullptr);
    EXPECT_TRUE(HasMessage("No filename given"));
}

// An MD3 with 0 frames is accepted by its module and then fails; the loader goes on and releases once.
TEST_F(VemoLoading, FailedLoadGoesOnToLaterModules)
{
    vemo_model_t *model = LoadFromBytes("empty.md3", Md3Quad(0));
    EXPECT_EQ(model, nullptr);
    EXPECT_TRUE(HasMessage("MD3 with 0 frames"));
    // The failing module must not release the buffer itself, because the modules after it still
    // read from it.
    EXPECT_EQ(memoryFiles.frees, 1);
}

TEST_F(VemoLoading, LoadedModelRecordsItsModuleAndReadsItsRemapFile)
{
    PutFile("models/quad.remap",
            std::string("// comment line\nmaterials { models/quad/skin => textures/quad/new }\n"));
    vemo_model_t *model = LoadFromBytes("models/quad.md3", Md3Quad());
    ASSERT_NE(model, nullptr);
    EXPECT_STREQ(model->module->displayName, "Kravo 3");
    EXPECT_STREQ(VemoNameOf(VemoModelShaderAt(model, 0)), "textures/quad/new");
    // Two loads and two releases: one pair for the model file and one for the remap file, which is
    // looked up beside it under the same name.
    EXPECT_EQ(memoryFiles.loads, 2);
    EXPECT_EQ(memoryFiles.frees, 2);
    VemoFreeModel(model);
}

// A model name without an extension looks for "<name>.remap", never for itself.
TEST_F(VemoLoading, NameWithoutExtensionLooksForDotRemap)
{
    PutFile("models/quad.remap", std::string("materials { models/quad/skin => renamed }\n"));
    // The model file's name is the remap name without its extension, so a wrong lookup would parse
    // the binary model as remap text and leave the shader name as it was.
    PutFile("models/quad", Md3Quad());
    vemo_model_t *model = VemoLoadModel("models/quad", 0);
    ASSERT_NE(model, nullptr);
    EXPECT_STREQ(VemoNameOf(VemoModelShaderAt(model, 0)), "renamed");
    VemoFreeModel(model);
}

// Gives a model that has shaders but no surfaces, with shader numbers following the order of the
// names. The caller frees it.
static vemo_model_t *ModelWithShaders(std::initializer_list<const char *> names)
{
    vemo_model_t *model = VemoCreateModel();
    for (const char *name : names)
        VemoShaderSetName(VemoCreateShader(model), name);
    return model;
}

TEST_F(VemoLoading, RemapTexts)
{
    // Names match regardless of case, and "=>", "->", "=" or nothing may stand between old and
    // new. Changes made before an error stay: in the third row bark is already "wood" when metal
    // turns out to lack a new name, and the answer is still 0. A diffuse of 128.9 64 -1 becomes
    // 128, 64, 255. With only two numbers the colour stays white. A block for an unknown material
    // is skipped with its nested braces, and reading goes on.
    struct
    {
        const char *text;
        int answer;
        const char *first, *second;
        int diffuse[3];
    } cases[] = {
        {"materials { metal => iron }", 1, "iron", "bark", {255, 255, 255}},
        {"materials {\n metal -> iron\n bark = wood\n}", 1, "iron", "wood", {255, 255, 255}},
        {"materials {\n bark wood\n metal }", 0, "METAL", "wood", {255, 255, 255}},
        {"materials[ bark ] { mapname textures/trees/bark2\n diffuse 128.9 64 -1 }",
         1,
         "METAL",
         "bark",
         {128, 64, 255}},
        {"materials[ bark ] {\n shader textures/a\n diffuse 1 2\n}",
         0,
         "METAL",
         "textures/a",
         {255, 255, 255}},
        {"materials[ nothing ] { shader x { nested } }\nmaterials { metal => after }",
         1,
         "after",
         "bark",
         {255, 255, 255}},
        {"materials[ bark ]", 0, "METAL", "bark", {255, 255, 255}},
        {"materials", 0, "METAL", "bark", {255, 255, 255}},
    };
    for (const auto &c : cases)
    {
        // Every row gets a new model, since a remap changes the shaders and would affect the next
        // row.
        vemo_model_t *model = ModelWithShaders({"METAL", "bark"});
        PutFile("test.remap", std::string(c.text));
        EXPECT_EQ(VemoApplyRemapFile(model, "test.remap"), c.answer) << c.text;
        EXPECT_STREQ(VemoNameOf(VemoModelShaderAt(model, 0)), c.first) << c.text;
        EXPECT_STREQ(VemoNameOf(VemoModelShaderAt(model, 1)), c.second) << c.text;
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(VemoModelShaderAt(model, 1)->diffuse[i], c.diffuse[i]) << c.text;
        VemoFreeModel(model);
    }
    vemo_model_t *model = ModelWithShaders({"bark"});
    PutFile("map.remap", std::string("materials[ BARK ] { mapname textures/trees/bark2 }"));
    EXPECT_EQ(VemoApplyRemapFile(model, "map.remap"), 1);
    // mapname sets only the map. The shader keeps its own name, as the fourth row of the table
    // shows.
    EXPECT_STREQ(VemoShaderMapName(VemoModelShaderAt(model, 0)), "textures/trees/bark2");
    // A missing file answers 0, but an empty one answers 1: nothing to change is not an error.
    EXPECT_EQ(VemoApplyRemapFile(model, "absent.remap"), 0);
    PutFile("empty.remap", std::string());
    EXPECT_EQ(VemoApplyRemapFile(model, "empty.remap"), 1);
    VemoFreeModel(model);
}
