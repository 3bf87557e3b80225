// Printing: captures, developer prints, the console sinks and "kconsole.log".
#include "engine/core/print.h"

#include "engine/core/cvar.h"
#include "engine/core/fs.h"
#include "engine/core/zone.h"
#include "engine/platform/sys_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

static std::string console; // what reached the terminal console
static sys_host_t recordingHost;

static void RecordConsole(const char *text)
{
    console += text;
}

static std::vector<std::string> flushes;
static void RecordFlush(const char *text)
{
    flushes.push_back(text);
}

static std::string ReadFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Print : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        Z_SetupSmallZone();
        Z_SetupMainZone();
        recordingHost = *Sys_HeadlessHost();
        recordingHost.consoleWrite = RecordConsole;
        Sys_SetHost(&recordingHost);
    }
    void SetUp() override
    {
        console.clear();
        flushes.clear();
    }
};

TEST_F(Print, CaptureFlushesWhenFullAndHidesEverySink)
{
    char buf[16];
    Com_StartPrintCapture(buf, sizeof(buf), RecordFlush);
    Com_PrintMessage("12345678");
    Com_PrintMessage("abcdefgh"); // 8 + 8 > 15: the first is flushed
    Com_PrintMessage("%s", "XY");
    Com_PrintMessage("0123456789ABCDEFGHIJ"); // never fits: flushed buffer, then cut
    Com_StopPrintCapture();
    EXPECT_EQ(flushes, (std::vector<std::string>{"12345678", "abcdefghXY", "0123456789ABCDE"}));
    EXPECT_EQ(console, "");

    Com_PrintMessage("after\n"); // the capture is over
    EXPECT_EQ(console, "after\n");
    Com_StopPrintCapture(); // no capture: nothing to flush
    EXPECT_EQ(flushes.size(), 3u);

    Com_StartPrintCapture(nullptr, 16, RecordFlush); // not activated
    Com_PrintMessage("x");
    EXPECT_EQ(console, "after\nx");
}

TEST_F(Print, MessagesAreCutAt4096)
{
    std::string big(5000, 'q');
    Com_PrintMessage("%s", big.c_str());
    EXPECT_EQ(console, std::string(MAX_PRINT_MSG - 1, 'q'));
}

TEST_F(Print, DeveloperMessagesNeedTheCvar)
{
    Com_PrintDeveloperMessage("hidden %d\n", 1); // no developer cvar yet
    Cvar_Get("developer", "0", CVAR_TEMP);
    Com_PrintDeveloperMessage("hidden %d\n", 2);
    EXPECT_EQ(console, "");
    Cvar_ForceSet("developer", "1");
    Com_PrintDeveloperMessage("shown %d%%\n", 3);
    EXPECT_EQ(console, "shown 3%\n");
    Cvar_ForceSet("developer", "0");
}

TEST_F(Print, LogOpensOnlyOnceTheFileSystemRuns)
{
    namespace fs = std::filesystem;
    fs::path root = fs::current_path() / "printlog";
    fs::remove_all(root);
    fs::create_directories(root / "base" / "kr3gv4");
    fs::create_directories(root / "home");
    fs::path log = root / "home" / "kr3gv4" / "kconsole.log";

    Cvar_Get("logfile", "1", CVAR_TEMP);
    Com_PrintMessage("too early\n");
    EXPECT_FALSE(fs::exists(log)); // the file system is not running yet

    Cvar_Get("fs_basepath", (root / "base").c_str(), CVAR_INIT);
    Cvar_Get("fs_homepath", (root / "home").c_str(), CVAR_INIT);
    console.clear();
    FS_Startup("kr3gv4"); // its own messages are the first to reach the log
    ASSERT_TRUE(FS_IsRunning());
    EXPECT_NE(console.find("logfile opened on "), std::string::npos) << console;

    Com_PrintMessage("first line\n");
    char buf[64];
    Com_StartPrintCapture(buf, sizeof(buf), RecordFlush);
    Com_PrintMessage("captured\n"); // reaches no log
    Com_StopPrintCapture();
    Com_PrintMessage("second line\n");
    Com_CloseLogFile();

    std::string text = ReadFile(log);
    EXPECT_EQ(text.rfind("logfile opened on ", 0), 0u);
    EXPECT_NE(text.find("\n\n"), std::string::npos); // asctime's newline, then ours
    EXPECT_NE(text.find("first line\nsecond line\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("captured"), std::string::npos);
    EXPECT_EQ(text.find("too early"), std::string::npos);

    // logfile 2: unbuffered, complete after every message without closing
    Cvar_ForceSet("logfile", "2");
    Com_PrintMessage("unbuffered\n");
    EXPECT_NE(ReadFile(log).find("unbuffered\n"), std::string::npos);
    Com_CloseLogFile();

    // a log that cannot be opened turns logging off after one message
    fs::remove_all(root / "home");
    {
        std::ofstream blocker(root / "home"); // a file where the directory should be
    }
    console.clear();
    Com_PrintMessage("no log\n");
    EXPECT_NE(console.find("Opening kconsole.log failed!\n"), std::string::npos) << console;
    EXPECT_EQ(Cvar_IntValue("logfile"), 0);
    Cvar_ForceSet("logfile", "0");
    FS_Teardown();
}
