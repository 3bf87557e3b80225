// The file-system test fixture: scratch install and core bring-up.
#include "tests/engine/support/fs_fixture.h"

#include <fstream>
#include <set>
#include <sstream>

#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/fs.h"
#include "engine/core/zone.h"

namespace fsys = std::filesystem;

// Builds a throwaway install on disk for each test and runs the engine's file system over it.
// Set-up resets cvars and commands and creates the folders, but does not start the file system: a
// test first writes its files, then calls Start, which passes the folders in through cvars. Put,
// Get and Tree work on the disk directly, while Read goes through the engine's own search, so
// comparing them shows what the engine finds. Restart needs an earlier Start, because it reuses
// the cvars left by it.
void FsTest::SetUp()
{
    CoreTest_ResetCommandsAndCvars();
    // The main zone outlives a test, so later tests in the same process reuse it.
    if (!Z_MainZone())
    {
        print_capture_t quiet;
        Z_SetupMainZone();
    }
    // Under ctest the process already works in a folder named after its one test; naming the
    // install again would push deep game paths past the engine's MAX_OSPATH.
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string folder = fsys::current_path().filename().string();
    // The rfind call tests for a leading "case-": inside "case-12" the install is case-12/fs,
    // elsewhere it is named like "Suite.Name" after the running test.
    root = fsys::current_path() / (folder.rfind("case-", 0) == 0
                                       ? std::string("fs")
                                       : std::string(info->test_suite_name()) + "." + info->name());
    // Files left by an earlier run would otherwise turn up in searches and in Tree.
    fsys::remove_all(root);
    base = (root / "base").string();
    home = (root / "home").string();
    cd = (root / "cd").string();
    for (const std::string &dir : {base, home, cd})
        fsys::create_directories(dir);
    Put("base/kr3gv4/default.cfg", "// defaults\n");
}

void FsTest::TearDown()
{
    print_capture_t quiet;
    // A test that never called Start skips the list calls; for the others the lists are emptied
    // while the file system still runs.
    if (FS_IsRunning())
    {
        FS_ApplyServerPakList("", "");
        FS_ApplyServerReferencedList("", "");
        FS_UnmarkReferencedPaks(0);
    }
    FS_Teardown();
}

void FsTest::Start(const std::string &game, bool useCd, const std::string &basegame)
{
    // The cvars are set before FS_Startup, which takes its paths from them.
    Cvar_ForceSet("fs_basepath", base.c_str());
    Cvar_ForceSet("fs_homepath", home.c_str());
    Cvar_ForceSet("fs_cdpath", useCd ? cd.c_str() : "");
    Cvar_ForceSet("fs_game", game.c_str());
    Cvar_ForceSet("fs_basegame", basegame.c_str());
    print_capture_t quiet;
    FS_Startup("kr3gv4");
}

void FsTest::Restart()
{
    print_capture_t quiet;
    FS_Teardown();
    FS_Startup("kr3gv4");
}

void FsTest::Put(const std::string &relative, const std::string &text)
{
    Pk3_WriteRaw((root / relative).string(), text);
}

std::string FsTest::Get(const std::string &relative)
{
    // Binary mode keeps the bytes as they are, line endings included.
    std::ifstream in(root / relative, std::ios::binary);
    if (!in)
        return "<missing>";
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string FsTest::Read(const char *gamePath)
{
    void *buffer = nullptr;
    int length = FS_ReadFile(gamePath, &buffer);
    if (length < 0)
        return "<missing>";
    // Built from the length, so zero bytes inside the file survive, and an empty file gives ""
    // rather than "<missing>". The copy is made before the buffer is freed.
    std::string text((const char *)buffer, (size_t)length);
    FS_FreeFile(buffer);
    return text;
}

std::string FsTest::Tree()
{
    // Directory iteration has no fixed order; the set sorts the names so the text can be compared.
    // Folders are left out, so an empty one does not show.
    std::set<std::string> names;
    for (const auto &entry : fsys::recursive_directory_iterator(root))
    {
        if (!entry.is_directory())
            names.insert(fsys::relative(entry.path(), root).string());
    }
    std::string text;
    for (const std::string &name : names)
        text += name + "\n";
    return text;
}
