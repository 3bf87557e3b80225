// The terminal console: output transformation and view limit, typed lines, error text and
// the hang-up as the close request.
#include <gtest/gtest.h>

#include "engine/core/cvar.h"
#include "engine/core/zone.h"
#include "engine/platform/sys_host.h"
#include "engine/platform/sys_public.h"
#include "tests/engine/platform/frame_test_env.h"
#include "tests/engine/platform/test_host.h"

#include <csignal>
#include <cstring>
#include <string>

// Runs the console layer on the test host, which supplies typed lines from a list and gathers
// terminal output in a string. SetUp brings up the core, resets the console and installs this
// packet source, which reports nothing waiting, so that events read by a test do not come from the
// network. The gathered output is cleared last, to drop anything printed on the way. Some tests
// call the text transformation directly; the others print, type, set an error or raise a hang-up,
// then look at the view, the terminal and the event queue.
static int NoPackets(net_address_t *, msg_t *)
{
    return 0;
}

class SysConsole : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        FrameTest_BringUpCore();
        Sys_ResetConsole();
        Sys_SetPacketSource(NoPackets);
        test_host.console.clear();
    }
    void TearDown() override
    {
        Sys_SetPacketSource(nullptr);
        Sys_ClearEventRing();
        Sys_ResetConsole();
    }
};

// Also checks that the returned length leaves out the closing zero.
static std::string Transform(const std::string &text)
{
    static char out[SYS_CON_VIEW_CHARS + 1];
    int length = Sys_ConTransformText(text.c_str(), out, sizeof(out));
    EXPECT_EQ(length, (int)strlen(out));
    return out;
}

// A line feed, a carriage return or a pair of them in either order is one line end and becomes
// "\r\n". A caret and the character after it are dropped, unless that character is another caret
// or the text ends: in "^^1x" the first caret stays and "^1" goes, leaving "^x".
TEST_F(SysConsole, TransformsLineEndsAndColourCodes)
{
    const struct
    {
        const char *in, *out;
    } cases[] = {
        {"line\n", "line\r\n"}, {"a\n\rb", "a\r\nb"},     {"a\r\nb", "a\r\nb"}, {"a\rb", "a\r\nb"},
        {"\n\n", "\r\n\r\n"},   {"^1red", "red"},         {"^^1x", "^x"},       {"end^", "end^"},
        {"^^", "^^"},           {"a^7b^3c\n", "abc\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Transform(c.in), c.out) << c.in;
}

TEST_F(SysConsole, LongTextKeepsItsLast16383Characters)
{
    // Two characters over the limit, so exactly the leading "HE" must go.
    std::string text = "HE" + std::string(SYS_CON_MAX_APPEND - 1, 'x') + "T";
    std::string out = Transform(text);
    EXPECT_EQ(out, std::string(SYS_CON_MAX_APPEND - 1, 'x') + "T");
}

TEST_F(SysConsole, OutputStopsShortOfTheBuffer)
{
    // Every line feed doubles: the output must stop at the buffer, never past it.
    std::string text(SYS_CON_MAX_APPEND, '\n');
    // The array is larger than the size passed in, so out[33] is a guard byte that must keep its
    // 'z'. A size of 33 leaves room for 32 characters and the closing zero.
    char out[64];
    memset(out, 'z', sizeof(out));
    int length = Sys_ConTransformText(text.c_str(), out, 33);
    EXPECT_LE(length, 32);
    EXPECT_EQ(out[length], 0);
    EXPECT_EQ(out[33], 'z');
}

TEST_F(SysConsole, ViewStartsAfreshPast32767Characters)
{
    std::string batch(10000, 'a');
    for (int i = 0; i < 3; i++)
        Sys_ConsoleOutput(batch.c_str());
    EXPECT_EQ(strlen(Sys_ConsoleViewText()), 30000u);
    Sys_ConsoleOutput("^2next\n");
    // The colour code vanishes and the line feed becomes two characters: "next\r\n" adds 6.
    EXPECT_EQ(strlen(Sys_ConsoleViewText()), 30006u);
    Sys_ConsoleOutput(batch.c_str());
    // 30006 + 10000 would pass 32767, so the old text is dropped whole and the view holds the new
    // batch alone.
    EXPECT_STREQ(Sys_ConsoleViewText(), batch.c_str());
    EXPECT_EQ(test_host.console.substr(30000, 5), "next\n"); // the terminal takes bare line feeds
}

TEST_F(SysConsole, TypedLinesAreEchoedAndKeepTheFirst507Characters)
{
    test_host.typedLines = {std::string(600, 'x') + "\n", "second\n", "third\n"};
    const char *typed = Sys_TakeConsoleInput();
    ASSERT_NE(typed, nullptr);
    // The long line is cut; "second" finds no room left, yet the line feed count holds.
    std::string expected = std::string(SYS_CON_MAX_TYPED, 'x') + "\n";
    EXPECT_EQ(std::string(typed), expected);
    // The echo does not depend on room in the buffer: "second" is shown although it was not kept.
    EXPECT_NE(test_host.console.find("]second\n"), std::string::npos);
    EXPECT_EQ(test_host.console.rfind("]", 0), 0u);

    // The buffer was handed over: the next line fits again.
    test_host.typedLines = {"map q3dm1\n"};
    typed = Sys_TakeConsoleInput();
    ASSERT_NE(typed, nullptr);
    EXPECT_STREQ(typed, "map q3dm1\n");
    EXPECT_EQ(Sys_TakeConsoleInput(), nullptr);
}

// The limit holds for the stored text and for the terminal: a run of 79 is found there, a run of
// 80 is not.
TEST_F(SysConsole, ErrorTextShowsNoMoreThan79CharactersAndStopsInput)
{
    std::string error(100, 'e');
    Sys_ConSetErrorText(error.c_str());
    EXPECT_EQ(std::string(Sys_ConsoleErrorText()), std::string(SYS_CON_ERROR_CHARS, 'e'));
    EXPECT_NE(test_host.console.find(std::string(SYS_CON_ERROR_CHARS, 'e') + "\n"), std::string::npos);
    EXPECT_EQ(test_host.console.find(std::string(SYS_CON_ERROR_CHARS + 1, 'e')), std::string::npos);
    test_host.typedLines = {"quit\n"};
    EXPECT_EQ(Sys_TakeConsoleInput(), nullptr);
    EXPECT_EQ(test_host.typedLines.size(), 1u); // not even read
}

TEST_F(SysConsole, HangUpOnADedicatedServerQueuesQuit)
{
    Cvar_ForceSet("dedicated", "1");
    Sys_CreateConsoleWindow();
    // SIGHUP ends a process by default, so a handler must be in place by now. It has run by the
    // time raise returns, and the request then comes out as an ordinary console event.
    raise(SIGHUP);
    engine_event_t event = Sys_NextEvent();
    ASSERT_EQ(event.type, EV_CONSOLE);
    // Four letters and the closing zero.
    EXPECT_EQ(event.dataLength, 5);
    EXPECT_STREQ((const char *)event.data, "quit");
    Z_Free(event.data);
    Cvar_ForceSet("dedicated", "0");
}

TEST_F(SysConsole, HangUpOnAClientHidesTheLog)
{
    Cvar_ForceSet("dedicated", "0");
    Cvar_ForceSet("viewlog", "1");
    Sys_CreateConsoleWindow();
    Sys_ShowConsole(1, false);
    raise(SIGHUP);
    // The log's state is checked after this poll for input, which itself must return no line.
    EXPECT_EQ(Sys_TakeConsoleInput(), nullptr);
    EXPECT_EQ(Sys_ConsoleLevel(), 0);
    EXPECT_STREQ(Cvar_StringValue("viewlog"), "0");
    // Unlike on a dedicated server, no "quit" may be queued.
    EXPECT_EQ(Sys_QueuedEventCount(), 0);
}
