// The archived configuration: "seta" lines, writeconfig and exec round trips, the injection
// and failed-write cases, and exec of nested scripts.
#include "engine/core/cmdline.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/fs.h"
#include "engine/core/zone.h"
#include "tests/engine/core/cvar_test_env.h"

namespace fsys = std::filesystem;

// Collects what Cvar_FormatArchived hands to CollectLine, one line after another, and later serves
// as the script that is read back. It outlives a call, so it has to be cleared before the
// formatter runs.
static std::string archived;
static void CollectLine(const char *line)
{
    archived += line;
}

// Counts runs of commands whose text sits inside a quoted value; it must stay 0. Two tests share
// it, so the round trip test sets it back to 0 first.
static int injectedRuns;
static void Injected_f()
{
    injectedRuns++;
}

static std::vector<std::string> recorded;
static void Record_f()
{
    recorded.push_back(Cmd_ArgsAfterName());
}

TEST(ConfigLines, ArchivedCvarsAsSetaLines)
{
    CoreTest_ResetCommandsAndCvars();
    Cvar_Get("t_plain", "1", CVAR_ARCHIVE);
    Cvar_Get("t_latched", "1", CVAR_ARCHIVE | CVAR_LATCH);
    Cvar_Get("t_notarchived", "1", 0);
    Cvar_Get("t_secret", "", CVAR_ARCHIVE | CVAR_SECRET);
    Cvar_ForceSet("t_secret", "pw");
    Cvar_Get("t_long", "", CVAR_ARCHIVE);
    // The name has 6 characters, so 6 + (limit - 6) reaches the limit and the line is refused.
    // t_fits below adds up to limit - 1 and is written, which pins the comparison to "below the
    // limit".
    Cvar_ForceSet("t_long", std::string(CVAR_ARCHIVE_LINE_LIMIT - 6, 'x').c_str()); // name + value = limit
    Cvar_Get("t_fits", "", CVAR_ARCHIVE);
    Cvar_ForceSet("t_fits", std::string(CVAR_ARCHIVE_LINE_LIMIT - 7, 'y').c_str());
    Cvar_Get("t_quote", "", CVAR_ARCHIVE);
    // The formatter drops the quotes, the line feed and the carriage return but keeps the
    // semicolons, which leaves: x ; t_inj ; quit. A quote left in would end the quoted value early
    // and let t_inj run as a command.
    Cvar_ForceSet("t_quote", "x\" ; t_inj ; \"\nquit\r");
    Cvar_Get("t space", "1", CVAR_ARCHIVE);
    {
        // Swallows the "will be changed upon restarting" message. The string stays "1" and "2"
        // waits as the latched value, which is the one the archive line must carry.
        print_capture_t quiet;
        Cvar_SetAsUser("t_latched", "2");
    }

    archived.clear();
    print_capture_t capture;
    Cvar_FormatArchived(CollectLine);
    // Both the warnings and the lines follow the list, newest cvar first, so "t space" is reported
    // before t_long. The unarchived and the secret cvar are left out without a message.
    EXPECT_EQ(capture.Text(), "^3WARNING: name of variable \"t space\" can't be written to file\n"
                              "^3WARNING: value of variable \"t_long\" too long to write to file\n");
    std::string expected = "seta t_quote \"x ; t_inj ; quit\"\n"
                           "seta t_fits \"" +
                           std::string(CVAR_ARCHIVE_LINE_LIMIT - 7, 'y') +
                           "\"\n"
                           "seta t_latched \"2\"\n"
                           "seta t_plain \"1\"\n";
    // Compared with == inside EXPECT_TRUE so that a failure prints 200 characters rather than two
    // very long strings.
    EXPECT_TRUE(archived == expected) << archived.substr(0, 200);

    // read back as a script, the quoted value stays one command
    Cmd_AddCommand("t_inj", Injected_f);
    // Stands in for the real command: if the value broke apart at its line end, this would raise
    // the counter instead of ending the program.
    Cmd_AddCommand("quit", Injected_f);
    // Empties the cvar table, so what is found afterwards can only come from the script. That is
    // why t_quote then carries CVAR_USER_CREATED next to the archive flag.
    Cvar_Shutdown();
    Cvar_Setup();
    Cbuf_AddText(archived.c_str());
    Cbuf_RunBuffer();
    EXPECT_EQ(injectedRuns, 0);
    EXPECT_STREQ(Cvar_StringValue("t_quote"), "x ; t_inj ; quit");
    EXPECT_EQ(Cvar_FlagsOf("t_quote"), (int)(CVAR_ARCHIVE | CVAR_USER_CREATED));
    Cmd_UnregisterCommand("t_inj");
    Cmd_UnregisterCommand("quit");

    // the key bindings' lines go through the same formatter
    char bind[64];
    EXPECT_TRUE(Com_FormatConfigLine(bind, sizeof(bind), "bind", "MOUSE1", "+attack\"\n;t_inj\r\""));
    EXPECT_STREQ(bind, "bind MOUSE1 \"+attack;t_inj\"\n");
    // A blank in the name would split it into two arguments. The call fails and also empties the
    // buffer, so the line built before can't be written by mistake.
    EXPECT_FALSE(Com_FormatConfigLine(bind, sizeof(bind), "bind", "A B", "x"));
    EXPECT_STREQ(bind, "");
    Com_FormatConfigLine(bind, sizeof(bind), "bind", "MOUSE1", "+attack\";t_inj");
    Cmd_AddCommand("bind", Record_f);
    Cmd_AddCommand("t_inj", Injected_f);
    recorded.clear();
    Cbuf_AddText(bind);
    Cbuf_RunBuffer();
    // One record and no injected run show that the semicolon stayed within the argument of bind.
    EXPECT_EQ(recorded, (std::vector<std::string>{"MOUSE1 +attack;t_inj"}));
    EXPECT_EQ(injectedRuns, 0);
    Cmd_UnregisterCommand("bind");
    Cmd_UnregisterCommand("t_inj");

    char safe[8];
    // True means that the text came through unchanged. Removing a character or cutting the text to
    // 7 characters plus the terminator gives false, though the shortened text is still stored.
    EXPECT_TRUE(Com_ConfigSafeText("a;b c", safe, sizeof(safe)));
    EXPECT_FALSE(Com_ConfigSafeText("a\"b", safe, sizeof(safe)));
    EXPECT_STREQ(safe, "ab");
    EXPECT_FALSE(Com_ConfigSafeText("123456789", safe, sizeof(safe)));
    EXPECT_STREQ(safe, "1234567");
}

// Reads in binary mode so that line ends compare as they are on disk. A file that can't be opened
// gives an empty string.
static std::string ReadWhole(const fsys::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The header and this test's "seta" lines (key bindings and the engine's own archived cvars
// are left out).
static std::string TestLines(const std::string &text)
{
    std::istringstream lines(text);
    std::string line, out;
    while (std::getline(lines, line))
    {
        // rfind with position 0 tests only the start of the line, so it is a prefix check.
        if (line.rfind("//", 0) == 0 || line.rfind("seta t_", 0) == 0)
            out += line + "\n";
    }
    return out;
}

static void WriteWhole(const fsys::path &path, const std::string &text)
{
    fsys::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A started file system over base/ and home/ in the test's scratch folder.
class ConfigFileTest : public ::testing::Test
{
  protected:
    fsys::path base, home, gameHome;

    void SetUp() override
    {
        CoreTest_ResetCommandsAndCvars();
        // The zone outlives a test, so it is set up only when the process has none yet. Its size
        // has to be in the cvar before the call.
        if (!Z_MainZone())
        {
            Cvar_ForceSet("com_zoneMegs", "24");
            Z_SetupMainZone();
        }
        // a folder per test: the tests of this program may run at the same time
        fsys::path root =
            fsys::current_path() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        base = root / "base";
        home = root / "home";
        gameHome = home / BASEGAME;
        // Files left by an earlier run would upset the checks that a file does not exist. The
        // files in base are simply overwritten.
        fsys::remove_all(home);
        WriteWhole(base / BASEGAME / "default.cfg", "// defaults\n");
        WriteWhole(base / BASEGAME / "a.cfg", "t_rec a1\nexec b\nt_rec a2"); // no final line end
        WriteWhole(base / BASEGAME / "b.cfg", "t_rec b1\n");
        Cvar_ForceSet("fs_basepath", base.c_str());
        Cvar_ForceSet("fs_homepath", home.c_str());
        Cvar_ForceSet("fs_cdpath", "");
        print_capture_t quiet;
        // Comes after the three path cvars are set, so that the file system starts over the
        // scratch folders.
        FS_Initialize();
        Cmd_AddCommand("t_rec", Record_f);
        Cmd_AddCommand("writeconfig", Com_WriteConfig_f);
        recorded.clear();
    }

    void TearDown() override
    {
        // The ready flag outlives the test; left on, it would break the test that expects no save
        // before it is set.
        Com_SetConfigSaveReady(false);
        FS_Teardown();
        Cmd_UnregisterCommand("t_rec");
    }
};

TEST_F(ConfigFileTest, ExecRunsNestedScriptsInPlace)
{
    print_capture_t capture;
    // The text of a.cfg runs before "t_rec after", and b.cfg runs between a1 and a2. As a.cfg has
    // no final line end, the last two records also show that "t_rec a2" is not joined to the line
    // that follows.
    Cbuf_AddText("exec a\nt_rec after\nexec missing\nexec\n");
    Cbuf_RunBuffer();
    EXPECT_EQ(recorded, (std::vector<std::string>{"a1", "b1", "a2", "after"}));
    EXPECT_EQ(capture.Text(), "execing a.cfg\nexecing b.cfg\ncouldn't exec missing.cfg\n"
                              "exec <filename> : execute a script file\n");
}

TEST_F(ConfigFileTest, WriteconfigAndExecRoundTrip)
{
    Cvar_Get("t_arch", "d", CVAR_ARCHIVE);
    Cvar_ForceSet("t_arch", "x\" ; t_inj ; \"");
    Cvar_Get("t_second", "2", CVAR_ARCHIVE);
    {
        print_capture_t capture;
        Cmd_RunLine("writeconfig saved");
        Cmd_RunLine("writeconfig");
        EXPECT_EQ(capture.Text(), "Writing saved.cfg.\nUsage: writeconfig <filename>\n");
    }
    EXPECT_EQ(TestLines(ReadWhole(gameHome / "saved.cfg")), "// generated by kravo, do not modify\n"
                                                            "seta t_second \"2\"\n"
                                                            "seta t_arch \"x ; t_inj ; \"\n");
    EXPECT_FALSE(fsys::exists(gameHome / "saved.cfg.tmp"));

    Cmd_AddCommand("t_inj", Injected_f);
    injectedRuns = 0;
    // Both values are changed after the save, so finding the old ones again proves that exec set
    // them.
    Cvar_ForceSet("t_arch", "changed");
    Cvar_ForceSet("t_second", "changed");
    {
        print_capture_t quiet;
        Cbuf_AddText("exec saved.cfg\n");
        Cbuf_RunBuffer();
    }
    EXPECT_EQ(injectedRuns, 0);
    EXPECT_STREQ(Cvar_StringValue("t_arch"), "x ; t_inj ; ");
    EXPECT_STREQ(Cvar_StringValue("t_second"), "2");
    Cmd_UnregisterCommand("t_inj");
}

TEST_F(ConfigFileTest, SavedOncePerChangeAndFailedWriteKeepsOldFile)
{
    fsys::path config = gameHome / CONFIG_FILE_NAME;
    Cvar_Get("t_arch", "1", CVAR_ARCHIVE);
    // Registering an archived cvar already marks the flags. Clearing them makes the next set the
    // only change to be saved.
    cvar_changedFlags = 0;

    Cvar_ForceSet("t_arch", "2");
    Com_SaveConfigIfChanged(); // not yet fully initialised
    EXPECT_FALSE(fsys::exists(config));

    // No further set happens here: the change made before the flag was on must still be pending
    // and cause the save.
    Com_SetConfigSaveReady(true);
    Com_SaveConfigIfChanged();
    ASSERT_TRUE(fsys::exists(config));
    std::string first = ReadWhole(config);
    EXPECT_NE(first.find("seta t_arch \"2\"\n"), std::string::npos);

    fsys::remove(config);
    Com_SaveConfigIfChanged(); // nothing changed since
    EXPECT_FALSE(fsys::exists(config));

    WriteWhole(config, first);
    // The new text goes to the .tmp name first. A folder of that name keeps the file from being
    // opened, so the old configuration is not touched.
    fsys::create_directories(gameHome / "kr3config.cfg.tmp"); // the write cannot happen
    Cvar_ForceSet("t_arch", "3");
    print_capture_t capture;
    Com_SaveConfigIfChanged();
    EXPECT_NE(capture.Text().find("Couldn't write kr3config.cfg.\n"), std::string::npos);
    EXPECT_EQ(ReadWhole(config), first);
}

TEST_F(ConfigFileTest, WriteThatFailsMidwayKeepsOldFile)
{
    fsys::path config = gameHome / CONFIG_FILE_NAME;
    Cvar_Get("t_arch", "", CVAR_ARCHIVE);
    Cvar_ForceSet("t_arch", std::string(900, 'v').c_str());
    ASSERT_TRUE(Com_WriteConfigFile(CONFIG_FILE_NAME));
    std::string first = ReadWhole(config);

    // a disk that fills up: writes past 64 bytes fail (EFBIG) once the stream flushes
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. When it is ignored, the write returns an
    // error that the code under test can report.
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again afterwards.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Cvar_ForceSet("t_arch", std::string(900, 'w').c_str());
    bool written;
    std::string printed;
    {
        print_capture_t capture;
        written = Com_WriteConfigFile(CONFIG_FILE_NAME);
        printed = capture.Text();
    }
    // The limit holds for the whole process, so it is lifted before the checks, which may
    // themselves write output to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);

    EXPECT_FALSE(written);
    EXPECT_NE(printed.find("Couldn't write kr3config.cfg.\n"), std::string::npos) << printed;
    EXPECT_TRUE(ReadWhole(config) == first);
    EXPECT_FALSE(fsys::exists(gameHome / "kr3config.cfg.tmp"));
}
