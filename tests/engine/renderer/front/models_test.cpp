// The model registry over the recording GL: level-of-detail files, MD3 and MD4 loading and
// patching, the surface limits, refusal of corrupt files, tags, extents and modellist.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "tests/common/support/image_fixtures.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/model_writer.h"
#include "tests/engine/support/renderer_fixture.h"

#include "engine/core/cmd.h"
#include "engine/core/error.h"
#include "engine/renderer/front/models.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/world.h"

using ::testing::HasSubstr;

// Registers small generated model files and checks the resulting records, messages and handles.
// PutModel() places a file, RegisterModel() loads it by name and gathers the printed text and any
// drop error, and R_ModelForHandle() opens the loaded data for inspection. Refused files yield
// handle 0 and a printed message, while a surface over its limits raises a drop error. The
// registry remembers names, refused ones included, so cases use fresh names or restart the
// renderer. The last test needs no renderer and has an outside tool read the writer's output.
class ModelTest : public RendererTest
{
  protected:
    void SetUp() override
    {
        RendererTest::SetUp();
        Register();
    }
    void PutModel(const std::string &path, const std::string &bytes)
    {
        Put("base/kr3gv4/" + path, bytes);
    }
    // Registers name; the handle, what was printed and any drop error's text.
    int RegisterModel(const char *name, std::string *printed = nullptr, std::string *error = nullptr)
    {
        print_capture_t capture;
        int handle = 0;
        // A drop error leaves the lambda before the assignment, so handle keeps its 0.
        std::string dropped = CoreTest_ErrorText(ERR_DROP, [&] { handle = api->RegisterModel(name); });
        if (printed)
            *printed = capture.Text();
        if (error)
            *error = dropped;
        return handle;
    }
};

// The axes are deliberately not of unit length, and the second frame is turned a quarter about z.
// This lets the tag test tell normalising and blending apart from plain copying.
static test_md3_t TwoTagFrames()
{
    test_md3_t m;
    m.numFrames = 2;
    m.tags = {{{"tag_head", {0, 0, 10}, {{{2, 0, 0}, {0, 3, 0}, {0, 0, 4}}}}},
              {{"tag_head", {10, 0, 30}, {{{0, 2, 0}, {-2, 0, 0}, {0, 0, 1}}}}}};
    return m;
}

// Loading goes from the coarsest file to the finest. Missing or refused levels are filled with a
// coarser record, so several level slots may share one pointer.
TEST_F(ModelTest, LevelFilesAndCounts)
{
    std::string good = TestModel_WriteMD3(test_md3_t());
    test_md3_t old;
    old.version = 14;
    std::string wrong = TestModel_WriteMD3(old);
    struct level_case_t
    {
        const char *name;
        const char *files[3]; // "_2", "_1" and the base file; null when absent
        int numLods;
        int distinct; // different level records
        bool middleIsCoarse;
    } cases[] = {
        {"models/a.md3", {nullptr, nullptr, "g"}, 1, 1, false},
        {"models/b.md3", {"g", "g", "g"}, 3, 3, false},
        {"models/c.md3", {"g", nullptr, "g"}, 2, 2, true}, // the middle level draws as the coarse one
        {"models/d.md4", {"g", "w", "g"}, 3, 1, true}, // a refused level: every finer one is the coarse one
        {"models/e.md3", {"g", nullptr, nullptr}, 1, 1, true},
    };
    for (const level_case_t &c : cases)
    {
        SCOPED_TRACE(c.name);
        // Four characters of extension are cut off, so the name ending in .md4 also gets its files
        // written with .md3 endings.
        std::string stem = std::string(c.name).substr(0, strlen(c.name) - 4);
        const char *suffix[3] = {"_2.md3", "_1.md3", ".md3"};
        for (int i = 0; i < 3; i++)
        {
            if (c.files[i])
                PutModel(stem + suffix[i], c.files[i][0] == 'g' ? good : wrong);
        }
        int handle = RegisterModel(c.name);
        ASSERT_GT(handle, 0);
        const model_def_t *model = R_ModelForHandle(handle);
        EXPECT_EQ(model->type, MOD_MD3);
        EXPECT_EQ(model->numLods, c.numLods);
        // A caller may index any level below numLods without a null check.
        for (int lod = 0; lod < c.numLods; lod++)
            EXPECT_NE(model->md3[lod], nullptr) << lod;
        // Counts a slot when its pointer differs from the earlier ones. With only the middle file
        // missing, slots 1 and 2 are equal and the sum is 1 + 1 + 0 = 2.
        int distinct = 1 + (model->md3[1] && model->md3[1] != model->md3[0]) +
                       (model->md3[2] && model->md3[2] != model->md3[1] && model->md3[2] != model->md3[0]);
        EXPECT_EQ(distinct, c.distinct);
        if (c.middleIsCoarse)
        {
            EXPECT_EQ(model->md3[1], model->md3[2]);
        }
        EXPECT_EQ(RegisterModel(c.name), handle); // found again by name
    }
    print_capture_t capture;
    // The number in brackets is the count of levels: three for b, one for a.
    Cmd_RunLine("modellist");
    std::string list = capture.Text();
    EXPECT_THAT(list, HasSubstr("(3) models/b.md3\n"));
    EXPECT_THAT(list, HasSubstr("(1) models/a.md3\n"));
    EXPECT_THAT(list, HasSubstr(" : Total models\n"));
}

// These refusals are printed, and the whole text is compared, so an extra line would fail too. A
// missing file is refused silently.
TEST_F(ModelTest, RefusalsGiveHandleZeroWithTheirMessage)
{
    test_md3_t old;
    old.version = 14;
    test_md3_t noFrames;
    noFrames.numFrames = 0;
    test_md4_t oldMd4;
    oldMd4.version = 2;
    PutModel("models/old.md3", TestModel_WriteMD3(old));
    PutModel("models/empty.md3", TestModel_WriteMD3(noFrames));
    PutModel("models/old4.md3", TestModel_WriteMD4(oldMd4));
    PutModel("models/junk.md3", "JUNKJUNKJUNK");
    struct refusal_t
    {
        const char *name;
        const char *message;
    } cases[] = {
        {"", "RE_RegisterModel: NULL name\n"},
        {"models/missing.md3", ""},
        {"models/old.md3", "R_LoadMD3: models/old.md3 has wrong version (14 should be 15)\n"},
        {"models/empty.md3", "R_LoadMD3: models/empty.md3 has no frames\n"},
        {"models/old4.md3", "R_LoadMD4: models/old4.md3 has wrong version (2 should be 1)\n"},
        {"models/junk.md3", "RE_RegisterModel: unknown fileid for models/junk.md3\n"},
    };
    for (const refusal_t &c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string printed;
        EXPECT_EQ(RegisterModel(c.name, &printed), 0);
        EXPECT_EQ(printed, c.message);
        // The empty name is left out of the second try, which checks that a refused name stays
        // known and prints nothing more.
        if (c.name[0])
        {
            EXPECT_EQ(RegisterModel(c.name, &printed), 0); // not tried again
            EXPECT_EQ(printed, "");
        }
    }
    std::string printed;
    // Sixty-four letters are already one too many for a name.
    EXPECT_EQ(RegisterModel(std::string(64, 'm').c_str(), &printed), 0);
    EXPECT_EQ(printed, "Model name exceeds MAX_KPATH\n");
    // A handle out of range reads as the bad model in slot 0, so callers get a record rather than
    // null.
    EXPECT_EQ(R_ModelForHandle(9999), R_ModelForHandle(0));
    EXPECT_EQ(R_ModelForHandle(0)->type, MOD_BAD);
}

// Each limit is tested at its last allowed value and one above it, for both formats.
TEST_F(ModelTest, SurfaceLimitsAreDropErrors)
{
    struct limit_case_t
    {
        int verts, triangles;
        const char *error;
    } cases[] = {
        {1000, 1, ""},
        {1001, 1, "R_LoadMD3: models/l.md3 has more than 1000 verts on a surface (1001)"},
        {3, 2000, ""},
        {3, 2001, "R_LoadMD3: models/l.md3 has more than 2000 triangles on a surface (2001)"},
    };
    for (const limit_case_t &c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.verts << " " << c.triangles);
        test_md3_t m;
        m.surfaces[0].numVerts = c.verts;
        m.surfaces[0].numTriangles = c.triangles;
        test_md4_t m4;
        m4.lods[0][0].numVerts = c.verts;
        m4.lods[0][0].numTriangles = c.triangles;
        for (int kind = 0; kind < 2; kind++)
        {
            // The same file name is used in each round, so the renderer is restarted; otherwise
            // the registry would return the earlier result without reading the new file.
            RendererTest::TearDown();
            RendererTest::SetUp();
            Register();
            PutModel("models/l.md3", kind ? TestModel_WriteMD4(m4) : TestModel_WriteMD3(m));
            std::string error;
            int handle = RegisterModel("models/l.md3", nullptr, &error);
            std::string expected = c.error;
            // The first nine characters, "R_LoadMD3", are the only part that differs between the
            // two formats' messages.
            if (kind && !expected.empty())
                expected.replace(0, 9, "R_LoadMD4");
            EXPECT_EQ(error, expected);
            EXPECT_EQ(handle > 0, expected.empty());
        }
    }
}

// Loading edits the file's own image in memory: surface names become lower case and lose an
// underscore plus one final character, so "Head_2" reads "head". In "a_" nothing follows the
// underscore, and the name stays.
TEST_F(ModelTest, MD3PatchedInPlace)
{
    test_md3_t m;
    m.surfaces = {test_md3_surface_t(), test_md3_surface_t(), test_md3_surface_t()};
    m.surfaces[0].name = "Head_2";
    m.surfaces[1].name = "a_";
    m.surfaces[2].name = "ARM_1";
    // One shader without an image and one with it show both outcomes of the index lookup.
    m.surfaces[2].shaders = {"textures/missing", "models/known"};
    bytes_t tga = MakeTGA(2, 2, PatternRGBA(2, 2, true), 2, 24, false);
    PutModel("models/known.tga", std::string(tga.begin(), tga.end()));
    PutModel("models/p.md3", TestModel_WriteMD3(m));
    int handle = RegisterModel("models/p.md3");
    ASSERT_GT(handle, 0);
    const md3_header_t *md3 = R_ModelForHandle(handle)->md3[0];
    // Offsets in the header count from the start of the file.
    const uint8_t *at = (const uint8_t *)md3 + md3->ofsSurfaces;
    const char *names[] = {"head", "a_", "arm"};
    const md3_surface_t *arm = nullptr;
    for (const char *name : names)
    {
        arm = (const md3_surface_t *)at;
        EXPECT_EQ(arm->ident, ST_MD3);
        EXPECT_STREQ(arm->name, name);
        // ofsEnd counts from the surface's own start and leads to the next one. After the loop arm
        // is the third surface, the one with two shaders.
        at += arm->ofsEnd;
    }
    // Shader offsets are relative to the surface, not to the file.
    const md3_shader_t *shaders = (const md3_shader_t *)((const uint8_t *)arm + arm->ofsShaders);
    EXPECT_EQ(shaders[0].shaderIndex, 0); // defaulted
    EXPECT_GT(shaders[1].shaderIndex, 0);
    EXPECT_STREQ(R_GetShaderByHandle(shaders[1].shaderIndex)->name, "models/known");
}

// Model files made elsewhere carry magics of their own: a version-15 file whose layout
// passes the checks reads as MD3 under any magic but the MD4 one, which is still preferred.
TEST_F(ModelTest, MD3IsKnownByItsLayoutUnderOtherMagics)
{
    // The first letter sits in the lowest byte, as the word is stored in the file.
    const int32_t otherMagic = 'W' | ('X' << 8) | ('Y' << 16) | ('Z' << 24);
    test_model_layout_t layout;
    const std::string md3 = TestModel_WriteMD3(TwoTagFrames(), &layout);
    test_md3_t old = TwoTagFrames();
    old.version = 14;
    struct magic_case_t
    {
        const char *name;
        std::string file;
        int32_t magic;
        int brokenOffset; // a word set to a value outside the file, -1 none
        int type;         // MOD_BAD: refused
        const char *message;
    } cases[] = {
        {"models/own.md3", md3, MD3_IDENT, -1, MOD_MD3, ""},
        {"models/other.md3", md3, otherMagic, -1, MOD_MD3, ""},
        {"models/zero.md3", md3, 0, -1, MOD_MD3, ""},
        {"models/ownbad.md3", md3, MD3_IDENT, layout.triangleOffsets[0], MOD_BAD, " is corrupt: "},
        {"models/otherbad.md3", md3, otherMagic, layout.triangleOffsets[0], MOD_BAD,
         "RE_RegisterModel: unknown fileid for models/otherbad.md3\n"},
        {"models/otherend.md3", md3, otherMagic, 104, MOD_BAD,
         "RE_RegisterModel: unknown fileid for models/otherend.md3\n"},
        {"models/otherold.md3", TestModel_WriteMD3(old), otherMagic, -1, MOD_BAD,
         "RE_RegisterModel: unknown fileid for models/otherold.md3\n"},
        {"models/md4magic.md3", md3, MD4_IDENT, -1, MOD_BAD,
         "R_LoadMD4: models/md4magic.md3 has wrong version (15 should be 1)\n"},
        {"models/md4.md3", TestModel_WriteMD4(test_md4_t()), MD4_IDENT, -1, MOD_MD4, ""},
    };
    // The loop variable is not const because each row's file is changed in place.
    for (magic_case_t &c : cases)
    {
        SCOPED_TRACE(c.name);
        // The magic is the first word of the file, and it is written even for the rows that keep
        // their usual one.
        TestModel_PutInt(&c.file, 0, c.magic);
        // 1 << 20 is 1048576, far beyond the end of these small files. Under the usual magic this
        // is reported as corruption; under a foreign one the layout check fails and the magic
        // counts as unknown.
        if (c.brokenOffset >= 0)
            TestModel_PutInt(&c.file, c.brokenOffset, 1 << 20);
        PutModel(c.name, c.file);
        std::string printed, error;
        int handle = RegisterModel(c.name, &printed, &error);
        EXPECT_EQ(error, "");
        EXPECT_THAT(printed, HasSubstr(c.message));
        // Refused rows have handle 0, whose record has type MOD_BAD, so one comparison serves both
        // outcomes.
        EXPECT_EQ((int)R_ModelForHandle(handle)->type, c.type);
        if (c.type == MOD_MD3)
        {
            EXPECT_EQ(printed, "");
            orientation_t tag;
            // Start and end are both frame 1, so the fraction has no effect and the origin must be
            // that frame's own.
            ASSERT_EQ(api->LerpTag(&tag, handle, 1, 1, 0, "tag_head"), 1);
            EXPECT_FLOAT_EQ(tag.origin[0], 10); // the second frame's tag, read from the file
        }
    }
}

// The format is decided by the file's content: a name ending in .md4 still reads the .md3 file,
// and the MD4 data in it gives an MD4 model.
TEST_F(ModelTest, MD4LoadsUnderTheMd3Extension)
{
    test_md4_t m;
    m.lods = {{test_md4_surface_t(), test_md4_surface_t()}, {test_md4_surface_t()}};
    m.lods[0][1].name = "LEGS";
    // Two weights per vertex make the vertices larger, so the walk to the next part must not
    // assume a fixed vertex size.
    m.lods[0][1].weightsPerVertex = 2;
    PutModel("models/bones.md3", TestModel_WriteMD4(m));
    PutModel("models/bones.md4", TestModel_WriteMD4(m)); // never read
    int handle = RegisterModel("models/bones.md4");
    ASSERT_GT(handle, 0);
    const model_def_t *model = R_ModelForHandle(handle);
    EXPECT_EQ(model->type, MOD_MD4);
    // The model record counts one level although the file holds two; the levels of an MD4 stay
    // inside its own data.
    EXPECT_EQ(model->numLods, 1);
    const md4_header_t *md4 = model->md4;
    // Each step uses an offset from the record before it: header to level, level to first surface,
    // surface to the next.
    const md4_lod_t *lod = (const md4_lod_t *)((const uint8_t *)md4 + md4->ofsLODs);
    const md4_surface_t *first = (const md4_surface_t *)((const uint8_t *)lod + lod->ofsSurfaces);
    const md4_surface_t *legs = (const md4_surface_t *)((const uint8_t *)first + first->ofsEnd);
    EXPECT_EQ(first->ident, ST_MD4);
    EXPECT_STREQ(legs->name, "legs");
    EXPECT_EQ(legs->shaderIndex, 0); // no such shader image
    EXPECT_EQ(model->dataSize, md4->ofsEnd);
}

// One field at a time made to point outside the file: every one is refused, not followed.
TEST_F(ModelTest, CorruptFilesAreRefused)
{
    test_model_layout_t l3;
    std::string md3 = TestModel_WriteMD3(TwoTagFrames(), &l3);
    test_md4_t m4;
    // The second weight gives the bone row something to break: its index lies 20 bytes after the
    // first weight, which begins 24 bytes into the vertex.
    m4.lods[0][0].weightsPerVertex = 2;
    test_model_layout_t l4;
    std::string md4 = TestModel_WriteMD4(m4, &l4);
    int s3 = l3.surfaceOffsets[0], s4 = l4.surfaceOffsets[0];
    // Values are chosen to defeat simple checks too. A tag takes 112 bytes, and 1 << 28 of them is
    // 7 times 2^32 bytes, which wraps to 0 in 32 bits, so sizes must be worked out more widely.
    // Negative offsets and counts, a size of 0 that would never advance the walk, and single
    // indices past their range are covered as well.
    struct corrupt_t
    {
        bool isMd4;
        int offset;
        int32_t value;
        const char *why;
    } cases[] = {
        {false, 104, 1 << 20, "ofsEnd"},
        {false, 104, 50, "ofsEnd"},
        {false, 92, 1 << 30, "frames outside"},
        {false, 96, -112, "tags outside"},
        {false, 80, 1 << 28, "tags outside"},
        {false, 84, 2, "outside the file"},
        {false, 100, 6, "outside the file"},
        {false, s3 + 104, 0, "bad size"},
        {false, s3 + 76, -1, "negative count"},
        {false, s3 + 84, -1, "negative count"},
        {false, s3 + 92, 1 << 20, "shaders outside"},
        {false, s3 + 96, -8, "texture coordinates outside"},
        {false, s3 + 100, 400, "vertices outside"},
        {false, s3 + 88, 1 << 24, "triangles outside"},
        {false, l3.triangleOffsets[0] + 4, 3, "triangle index 3"},
        {false, l3.triangleOffsets[0], -1, "triangle index -1"},
        {true, 96, 1 << 20, "ofsEnd"},
        {true, 76, 1 << 22, "bad counts"},
        {true, 84, 1 << 30, "frames outside"},
        {true, 88, 3, "outside the file"},
        {true, l4.lodOffsets[0] + 8, 4, "bad size"},
        {true, l4.lodOffsets[0], 9, "outside the file"},
        {true, s4 + 136, 0, "does not point back"},
        {true, s4 + 164, 1 << 20, "bad size"},
        {true, s4 + 144, 1 << 20, "outside the surface"},
        {true, s4 + 168 + 20, 1 << 20, "weights of vertex 0"},
        {true, s4 + 168 + 24 + 20, 2, "bone 2 outside 2 bones"},
        {true, l4.triangleOffsets[0] + 8, 5, "triangle index 5"},
    };
    int n = 0;
    for (const corrupt_t &c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.isMd4 ? "md4 " : "md3 ") << c.offset << " = " << c.value);
        // Each case starts from an intact copy, so exactly one word is wrong.
        std::string file = c.isMd4 ? md4 : md3;
        TestModel_PutInt(&file, c.offset, c.value);
        // A new name for each case is needed because a refused name is not loaded again.
        std::string name = "models/c" + std::to_string(n++) + ".md3";
        PutModel(name, file);
        std::string printed, error;
        EXPECT_EQ(RegisterModel(name.c_str(), &printed, &error), 0);
        EXPECT_EQ(error, "");
        EXPECT_THAT(printed, HasSubstr(" is corrupt: "));
        // The reason is checked as well, so a file refused by some other test of the loader does
        // not pass.
        EXPECT_THAT(printed, HasSubstr(c.why));
    }
    // A file cut short of its own size.
    PutModel("models/short.md3", md3.substr(0, md3.size() - 4));
    std::string printed;
    EXPECT_EQ(RegisterModel("models/short.md3", &printed), 0);
    // The header still gives the full size, now four bytes more than the file holds.
    EXPECT_THAT(printed, HasSubstr("ofsEnd"));
}

// Blending is linear and the axes are normalised afterwards. At 0.5 the first axis is the middle
// of (2,0,0) and (0,2,0), which is (1,1,0), and normalising gives 0.7071 twice.
TEST_F(ModelTest, TagsInterpolateAndClampFrames)
{
    PutModel("models/t.md3", TestModel_WriteMD3(TwoTagFrames()));
    int handle = RegisterModel("models/t.md3");
    ASSERT_GT(handle, 0);
    struct tag_case_t
    {
        int start, end;
        float fraction;
        float origin[3];
        float axis0[3];
    } cases[] = {
        {0, 1, 0, {0, 0, 10}, {1, 0, 0}}, // axes normalised
        {0, 1, 0.5f, {5, 0, 20}, {0.70710678f, 0.70710678f, 0}},
        {-1, 9, 1, {10, 0, 30}, {0, 1, 0}}, // frames below 0 read as 0, past the end as the last
        {-5, -5, 0.5f, {0, 0, 10}, {1, 0, 0}},
    };
    for (const tag_case_t &c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.end << " " << c.fraction);
        orientation_t tag;
        ASSERT_EQ(api->LerpTag(&tag, handle, c.start, c.end, c.fraction, "tag_head"), 1);
        for (int i = 0; i < 3; i++)
        {
            EXPECT_NEAR(tag.origin[i], c.origin[i], 1e-5f);
            EXPECT_NEAR(tag.axis[0][i], c.axis0[i], 1e-5f);
        }
        // The third axis has length 4 in one frame and 1 in the other, but both point along z, so
        // it is 1 at any fraction.
        EXPECT_NEAR(tag.axis[2][2], 1, 1e-5f);
    }
    orientation_t tag;
    // The junk fill shows that a failed lookup really writes the identity and does not leave the
    // caller's memory as it was.
    memset(&tag, 0x7F, sizeof(tag));
    EXPECT_EQ(api->LerpTag(&tag, handle, 0, 1, 0, "tag_Head"), 0); // names are exact
    const orientation_t identity = {{0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    // A byte comparison demands exact zeros and ones, with no tolerance.
    EXPECT_EQ(memcmp(&tag, &identity, sizeof(tag)), 0);
    // The bad model has no tags, so it takes the same failing path as an unknown name.
    EXPECT_EQ(api->LerpTag(&tag, 0, 0, 0, 0, "tag_head"), 0);

    float mins[3], maxs[3];
    api->ModelBounds(handle, mins, maxs);
    EXPECT_EQ(mins[0], -8);
    EXPECT_EQ(maxs[2], 16); // frame 0's bounds
    // The arrays still hold the bounds of the real model, so a 0 here proves that they were
    // overwritten.
    api->ModelBounds(0, mins, maxs);
    EXPECT_EQ(maxs[2], 0);
}

// The registry holds 1024 entries; the bad model is the first.
TEST_F(ModelTest, RegistryFull)
{
    // The file itself is valid, which leaves the full registry as the sole reason for the refusal.
    PutModel("models/one.md3", TestModel_WriteMD3(test_md3_t()));
    // The assertion also ends the loop if an allocation fails early; without it the count would
    // stop growing and the loop would not finish.
    while (r_models.numModels < MAX_MODELS)
        ASSERT_NE(R_AllocModel(), nullptr);
    EXPECT_EQ(R_AllocModel(), nullptr);
    std::string printed;
    EXPECT_EQ(RegisterModel("models/one.md3", &printed), 0);
    EXPECT_EQ(printed, "RE_RegisterModel: R_AllocModel() failed for 'models/one.md3'\n");
}

// Where Debian's model tool reads a written file, it must count the same vertices.
TEST(ModelWriter, AgreesWithTheModelTool)
{
    // The shell's exit status tells whether the tool can be found; a missing tool skips the test
    // instead of failing it.
    if (system("command -v assimp > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "assimp is not installed";
    std::string path = testing::TempDir() + "model_writer_check.md3";
    test_md3_t m;
    m.surfaces[0].numVerts = 7;
    m.surfaces[0].numTriangles = 4;
    // The stream is a temporary that closes at the end of this statement, so the whole file is on
    // disk before the tool opens it.
    std::ofstream(path, std::ios::binary) << TestModel_WriteMD3(m);
    // Error output is merged in, because the test for an unreadable format below searches the same
    // text.
    std::string command = "assimp info " + path + " 2>&1";
    std::string output;
    // If the pipe cannot be opened, output stays empty and the final check fails.
    if (FILE *pipe = popen(command.c_str(), "r"))
    {
        char line[512];
        while (fgets(line, sizeof(line), pipe))
            output += line;
        pclose(pipe);
    }
    // The file is removed before the skip and the check, so neither way out leaves it behind.
    remove(path.c_str());
    if (output.find("Unable to load") != std::string::npos)
        GTEST_SKIP() << "assimp does not read this format: " << output.substr(output.rfind("ERROR"));
    // The faces compared are the four triangles set above.
    EXPECT_THAT(output, HasSubstr("Faces:              4"));
}
