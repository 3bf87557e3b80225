// Game profiles, surface parameters, and the search paths InitPaths derives from the command line.
#include "compiler/core/game_profile.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/core/search_paths.h"
#include "compiler/core/vfs.h"
#include "tests/compiler/support/fatal_test.h"

namespace
{

// The current game, the path lists and the search directories are globals. Each test starts with
// the first profile, and teardown undoes what InitPaths registered.
class GameProfileTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        game = &gameProfiles[0];
    }
    void TearDown() override
    {
        game = &gameProfiles[0];
        ShutdownVFS();
        ClearPaths();
    }
};

TEST_F(GameProfileTest, NineProfilesWithTheirDefaults)
{
    // One row for each profile, in table order, because the test compares by index.
    struct row
    {
        const char *name;
        const char *magic;
        int version;
        int lightmapSize;
        int parms;
    } rows[] = {
        {"kravo3", "XBSP", 46, 128, 38}, {"murkel", "XBSP", 46, 512, 38}, {"brin", "XBSP", 47, 128, 56},
        {"vy", "XBSP", 47, 128, 57},     {"vygv", "XBSP", 47, 128, 71},   {"pz", "XBSP", 46, 128, 39},
        {"wal2", "YBSP", 1, 128, 73},    {"mr2", "YBSP", 1, 128, 73},     {"mq", "YBSP", 1, 128, 75},
    };
    int n = 0;
    // The profile table ends with an entry whose name is null, and code that walks it depends on
    // that entry.
    while (gameProfiles[n].name)
        n++;
    ASSERT_EQ(n, 9);
    for (int i = 0; i < n; i++)
    {
        const game_profile_t *p = &gameProfiles[i];
        SCOPED_TRACE(p->name);
        EXPECT_STREQ(p->name, rows[i].name);
        EXPECT_STREQ(p->magic, rows[i].magic);
        EXPECT_EQ(p->version, rows[i].version);
        EXPECT_EQ(p->lightmapSize, rows[i].lightmapSize);
        // The counts differ between games that share much of their list, such as 38 for "kravo3"
        // and 39 for "pz", so a row added to or lost from one game's set shows up here.
        EXPECT_EQ(CountSurfaceParms(p), rows[i].parms);
        EXPECT_EQ(p->load != nullptr && p->write != nullptr, true);
    }
    // These go by position in the table: 6 is "wal2", 4 is "vygv" and 1 is "murkel".
    EXPECT_STREQ(gameProfiles[6].flareShader, "gfx/misc/lens_flare");
    EXPECT_STREQ(gameProfiles[6].shaderDir, "shaders");
    EXPECT_FLOAT_EQ(gameProfiles[4].lightmapGamma, 2.2f);
    EXPECT_EQ(gameProfiles[1].maxSurfaceIndexes, 6144);
}

TEST_F(GameProfileTest, SelectionIgnoresCaseAndUnknownNamesGiveNone)
{
    // The result points into the table itself and is no copy, so the addresses can be compared.
    EXPECT_EQ(GetGameProfile("MURKEL"), &gameProfiles[1]);
    EXPECT_EQ(GetGameProfile("Mq"), &gameProfiles[8]);
    EXPECT_EQ(GetGameProfile("nosuchgame"), nullptr);
    EXPECT_EQ(GetGameProfile(""), nullptr);
    EXPECT_EQ(GetGameProfile(nullptr), nullptr);
}

TEST_F(GameProfileTest, RefusedProfileExitsNonZero)
{
    // These names are known but refused: instead of giving null like an unknown name, the lookup
    // ends the program with code 1, whatever the case.
    for (const char *name : {"kravo1", "KRAVO2", "zorund", "zr2k3", "pv3d", "pvf", "hx"})
        EXPECT_EXIT_PRINTING(GetGameProfile(name), 1, "Unsupported game profile\\.") << name;
    int argc = 3;
    // The arguments are writable arrays because argv holds pointers to non-const char.
    char a0[] = "kr3map", a1[] = "-game", a2[] = "kravo1";
    char *argv[] = {a0, a1, a2, nullptr};
    EXPECT_EXIT_PRINTING(InitPaths(&argc, argv), 1, "Unsupported game profile\\.");
}

// One lookup with the three flag words expected after it.
struct parm_case
{
    const char *game, *parm;
    int contents, surface, compile; // from 0, 0, 0 (or the starting values below)
};

TEST_F(GameProfileTest, SurfaceParametersSetAndClearFlags)
{
    // Starting with bit 0x1 set shows what a row clears as well as what it sets. "NonSolid" takes
    // contents from 0x1 to 0x0 and surface from 0x1 to 0x4001; "nodraw" leaves contents alone and
    // adds 0x80 to surface and 0x10 to compile.
    const int start = 0x1; // every word starts as solid
    const parm_case cases[] = {
        {"kravo3", "nodraw", 0x1, 0x81, 0x11},
        {"kravo3", "NonSolid", 0x0, 0x4001, 0x0},
        {"kravo3", "default", 0x1, 0x0, 0x1},
        {"kravo3", "origin", 0x1000000, 0x1, 0x1002},
        {"kravo3", "playerclip", 0x10000, 0x1, 0x8000002},
        {"pz", "ladder", 0x80, 0x9, 0x8000002},
        {"pz", "shotclip", 0x40000, 0x1, 0x8000002},
        {"brin", "monsterslickwest", 0x1, 0x8000001, 0x3},
        {"vy", "landmine", 0x1, (int)0x80000001u, 0x1},
        {"vygv", "*mat_stucco", 0x1, 0x1f00001, 0x1},
        {"vygv", "*mat_ceramictile", 0x1, 0x1400001, 0x1},
        {"wal2", "*mat_computer", 0x1, 0x1f, 0x1},
        {"wal2", "fog", 0x8, 0x1, 0x8000402},
        {"mq", "inside", 0x10000001, 0x1, 0x1},
        {"mq", "forcesight", 0x1, 0x2000001, 0x1},
    };
    for (const parm_case &c : cases)
    {
        SCOPED_TRACE(std::string(c.game) + " " + c.parm);
        // LookupSurfaceParm takes no game argument; it searches the rows of the global profile
        // chosen here.
        game = GetGameProfile(c.game);
        int contents = start, surface = start, compile = start;
        ASSERT_EQ(LookupSurfaceParm(c.parm, &contents, &surface, &compile), 1);
        EXPECT_EQ(contents, c.contents);
        EXPECT_EQ(surface, c.surface);
        EXPECT_EQ(compile, c.compile);
    }
    // Rows a profile leaves out are not found, and nothing changes.
    const parm_case missing[] = {
        {"brin", "dust", 0, 0, 0}, {"vy", "ceramic", 0, 0, 0}, {"kravo3", nullptr, 0, 0, 0}};
    for (const parm_case &c : missing)
    {
        game = GetGameProfile(c.game);
        int contents = 5, surface = 6, compile = 7;
        // A null name is treated as not found too. The starting values add up to 5 + 6 + 7 = 18,
        // so a changed word shows in the sum.
        EXPECT_EQ(LookupSurfaceParm(c.parm, &contents, &surface, &compile), 0);
        EXPECT_EQ(contents + surface + compile, 18);
    }
}

TEST_F(GameProfileTest, CustomParametersAreSearchedAfterTheProfile)
{
    // Had this row been used, contents would come out as 0x99. The check below expects 0, which
    // proves that the profile's own "nodraw" was found first.
    custSurfaceParms[0] = {"nodraw", 0x99, 0, 0, 0, 0, 0}; // shadowed by the profile's row
    custSurfaceParms[1] = {"myparm", 0x100, 0, 0x200, 0, 0x400, 0};
    numCustSurfaceParms = 2;
    int c = 0, s = 0, k = 0;
    EXPECT_EQ(LookupSurfaceParm("MyParm", &c, &s, &k), 1);
    EXPECT_EQ(c, 0x100);
    EXPECT_EQ(s, 0x200);
    EXPECT_EQ(k, 0x400);
    c = s = k = 0;
    EXPECT_EQ(LookupSurfaceParm("nodraw", &c, &s, &k), 1);
    EXPECT_EQ(c, 0);
    // Teardown doesn't reset the custom rows, so the count has to go back to 0 here or later
    // lookups would still see them.
    numCustSurfaceParms = 0;
}

// Runs InitPaths over a vector and returns the registered search directories.
struct paths_run
{
    // Owns the characters that argv points to while InitPaths runs.
    std::vector<std::string> args;
    int argc;
    // The arguments left over after InitPaths, and the search directories in the order they are
    // registered.
    std::vector<std::string> kept, dirs;
};

paths_run RunInitPaths(std::vector<std::string> args)
{
    paths_run r;
    r.args = args;
    std::vector<char *> argv;
    // The pointers refer to the strings inside r.args, so that vector must not change size after
    // this loop.
    for (std::string &a : r.args)
        argv.push_back(a.data());
    // Ends the list with a null pointer, as the argv of main does; it isn't counted in argc.
    argv.push_back(nullptr);
    r.argc = (int)r.args.size();
    // Takes argc by address, because the options it uses are removed from argv and the count
    // shrinks with them.
    InitPaths(&r.argc, argv.data());
    for (int i = 0; i < r.argc; i++)
        r.kept.push_back(argv[i]);
    for (int i = 0; i < NumSearchDirectories(); i++)
        r.dirs.push_back(SearchDirectory(i));
    return r;
}

TEST_F(GameProfileTest, InitPathsTakesItsOptionsAndOrdersGamePathsBeforeTheBaseDirectory)
{
    paths_run r = RunInitPaths({"kr3map", "-game", "MURKEL", "-fs_game", "mymod", "-v", "maps/x.map"});
    EXPECT_EQ(game, &gameProfiles[1]);
    // Both options have gone together with their values; what InitPaths doesn't use stays in its
    // order.
    EXPECT_EQ(r.kept, (std::vector<std::string>{"kr3map", "-v", "maps/x.map"}));
    EXPECT_EQ(r.dirs, (std::vector<std::string>{"..//mymod/", "..//base/"}));
    // Empties the search directories before the second run, whose expected list holds nothing from
    // the first.
    ShutdownVFS();

    r = RunInitPaths(
        {"kr3map", "-game", "unknown", "-fs_basepath", "/a", "-fs_basepath", "C:\\b", "-fs_game", "m"});
    EXPECT_EQ(game, &gameProfiles[0]); // unknown names keep the first profile
    // Both base paths come with the game folder first and with the base folder after that, 2 * 2 =
    // 4 directories. Backslashes become slashes, and each entry ends in one.
    EXPECT_EQ(r.dirs, (std::vector<std::string>{"/a/m/", "C:/b/m/", "/a/basekr3/", "C:/b/basekr3/"}));
}

TEST_F(GameProfileTest, BasePathIsFoundFromTheWordInTheArguments)
{
    paths_run r = RunInitPaths({"kr3map", "-fs_game", "mymod", "D:\\Games\\Kravo3\\basekr3\\maps\\x.map"});
    ASSERT_EQ(numBasePaths, 1);
    // The argument is cut after the folder whose name contains the word, here "Kravo3", and case
    // doesn't matter.
    EXPECT_STREQ(basePaths[0], "D:/Games/Kravo3");
    EXPECT_EQ(r.dirs[0], "D:/Games/Kravo3/mymod/");
    ShutdownVFS();

    // The word may end the argument; an argument shorter than the word is simply no match.
    RunInitPaths({"kr", "/opt/kravo"});
    ASSERT_EQ(numBasePaths, 1);
    EXPECT_STREQ(basePaths[0], "/opt/kravo");
}

TEST_F(GameProfileTest, PathListsHoldTenAndMissingValuesAreFatal)
{
    // Twelve paths are offered to a list that holds ten. The surplus is dropped without an error,
    // so the last one kept is "p9".
    for (int i = 0; i < 12; i++)
        AddBasePath(std::string("p").append(std::to_string(i)).c_str());
    // An empty path adds no entry.
    AddGamePath("");
    EXPECT_EQ(numBasePaths, MAX_BASE_PATHS);
    EXPECT_EQ(numGamePaths, 0);
    EXPECT_STREQ(basePaths[9], "p9");

    // In each of these three calls the option is the last argument, so there is no value after it
    // to take.
    EXPECT_FATAL(RunInitPaths({"kr3map", "-game"}), "Out of arguments: No game specified after -game");
    EXPECT_FATAL(RunInitPaths({"kr3map", "-fs_basepath"}),
                 "Out of arguments: No path specified after -fs_basepath\\.");
    EXPECT_FATAL(RunInitPaths({"kr3map", "x", "-fs_game"}),
                 "Out of arguments: No path specified after -fs_game\\.");
}

} // namespace
