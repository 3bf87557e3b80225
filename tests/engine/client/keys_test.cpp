// The key layer: name table, key names, binding commands and their up/down texts, routing,
// edit lines, saved bindings and the console history file.
#include "engine/app/app.h"
#include "engine/client/key_numbers.h"
#include "engine/client/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/client/client.h"
#include "engine/client/console.h"
#include "engine/client/client_local.h"
#include "engine/core/cmd.h"
#include "engine/core/cmdline.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/zone.h"
#include "engine/shared/k_string.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/fake_modules.h"
#include "tests/engine/support/fake_sound_api.h"
#include "tests/engine/support/fs_fixture.h"

// Drives key events, typed characters and console commands through the key layer and checks what
// comes out: queued commands, module calls, printed text, edit lines and files. A key's binding
// goes into the command buffer, so RunQueued must run that buffer before Record_f has anything to
// store in this list. ResetKeys brings bindings, cvars, client state and the console input line
// back to a known start, because they are globals shared by the tests. Tests that touch the config
// or history file use the KeyFiles fixture, which also starts the file system and the console.
static std::vector<std::string> ran;
static void Record_f()
{
    ran.push_back(Cmd_WholeLine());
}

// The fake modules are removed here, so a test that needs a UI or cgame must install them after
// this call. Zeroing clc also restarts the reliable command count at 0.
static void ResetKeys(int state)
{
    CoreTest_ResetCommandsAndCvars();
    Key_ClearAllBindings();
    print_capture_t quiet; // commands stay registered across tests
    Key_RegisterCommands();
    for (const char *name : {"+attack", "-attack", "say", "cmd"})
        Cmd_AddCommand(name, Record_f);
    FakeModules_Remove();
    memset(&clc, 0, sizeof(clc));
    memset(&cls, 0, sizeof(cls));
    cls.state = state;
    ran.clear();
    Com_ClearEditLine(&con_inputLine);
    con_inputLine.width = 78;
    con_historyNext = con_historyRecalled = 0;
}

// The list is emptied first, so the result holds just the commands queued since the last run, and
// not those a test ran directly.
static std::vector<std::string> RunQueued()
{
    ran.clear();
    Cbuf_RunBuffer();
    return ran;
}

static int names;
static void CountName(const char *)
{
    names++;
}

TEST(KeyNames, TableParseAndDescribe)
{
    names = 0;
    Key_ForEachKeyName(CountName);
    EXPECT_EQ(names, 218);
    struct
    {
        const char *name;
        int key;
    } parsed[] = {
        {"F15", 159},       {"mouse1", 178},   {"MWHEELUP", 184}, {"JOY32", 216},    {"AUX16", 232},
        {"KP_EQUALS", 177}, {"WORLD_95", 328}, {"UNDO", 339},     {"SEMICOLON", 59}, {"0x41", 65},
        {"0x4G", 64},       {"a", 97},         {"\x80", -1},      {"", -1},          {"NOSUCHKEY", -1},
    };
    for (const auto &c : parsed)
        EXPECT_EQ(Key_ParseKeyName(c.name), c.key) << c.name;
    EXPECT_EQ(Key_ParseKeyName(nullptr), -1);

    struct
    {
        // Keys with neither a name nor a printable form come out as hex, which the parser reads
        // back. The double quote is also written as 0x22, as a bare quote would upset a quoted
        // command line. Valid numbers end at 339, so 340 is out of range.
        int key;
        const char *text;
    } described[] = {{200, "JOY16"},          {10, "0x0a"},           {'a', "a"},
                     {';', "SEMICOLON"},      {'"', "0x22"},          {32, "SPACE"},
                     {-1, "<KEY NOT FOUND>"}, {340, "<OUT OF RANGE>"}};
    for (const auto &c : described)
        EXPECT_STREQ(Key_DescribeKey(c.key), c.text) << c.key;
}

TEST(KeyBindings, PlusBindingsRunDownAndUpTextsInBothOrders)
{
    ResetKeys(CLS_ACTIVE);
    // The semicolon stays in the binding, since Cmd_RunLine takes the text as one command; it is
    // split when the key fires.
    Cmd_RunLine("bind MOUSE1 +attack;say hi");
    Key_HandleEvent(K_MOUSE1, 1, 500);
    // A '+' command gets the key number and the event time appended, so that its '-' partner can
    // tell which key was let go and when. Plain commands are passed on unchanged.
    EXPECT_EQ(RunQueued(), (std::vector<std::string>{"+attack 178 500", "say hi"}));
    Key_HandleEvent(K_MOUSE1, 0, 600);
    EXPECT_EQ(RunQueued(), (std::vector<std::string>{"-attack 178 600", "say hi"}));

    // With the plain command first, the release sends only the up command.
    Cmd_RunLine("bind MOUSE1 say hi; +attack");
    Key_HandleEvent(K_MOUSE1, 1, 700);
    // Drains the press, so that the next check sees the release alone.
    RunQueued();
    Key_HandleEvent(K_MOUSE1, 0, 800);
    EXPECT_EQ(RunQueued(), (std::vector<std::string>{"-attack 178 800"}));
    EXPECT_EQ(Key_HeldCount(), 0);
}

TEST(KeyBindings, CommandsAndUnboundKeys)
{
    ResetKeys(CLS_ACTIVE);
    print_capture_t capture;
    Cmd_RunLine("bind 0x41 say a");
    EXPECT_STREQ(Key_BindingText(65), "say a");
    Cmd_RunLine("bind");
    Cmd_RunLine("bind nosuchkey x");
    Cmd_RunLine("bind 0x41");
    Cmd_RunLine("bind q");
    Cmd_RunLine("bindlist");
    Cmd_RunLine("unbind 0x41");
    // An unbound key reads as an empty string; a key number outside the table reads as null, as
    // checked for 340 below.
    EXPECT_STREQ(Key_BindingText(65), "");
    // 205 is JOY21, counting from JOY32 at 216. Pressing it unbound prints the hint at the end of
    // the expected text, while the unbound 'q' prints nothing.
    Key_HandleEvent(205, 1, 0);
    Key_HandleEvent('q', 1, 0);
    Key_HandleEvent(400, 1, 0); // outside the table: ignored
    Key_HandleEvent(-5, 0, 0);
    Key_AssignBinding(340, "say out");
    EXPECT_EQ(Key_BindingText(340), nullptr);
    EXPECT_EQ(capture.Text(), "bind <key> [command] : attach a command to a key\n"
                              "\"nosuchkey\" isn't a valid key\n"
                              "\"0x41\" = \"say a\"\n"
                              "\"q\" is not bound\n"
                              "A \"say a\"\n"
                              "JOY21 is unbound, use controls menu to set.\n");
}

TEST(KeyRouting, EscapeAndConsoleToggle)
{
    ResetKeys(CLS_ACTIVE);
    FakeModules_Install();
    Key_SetCatcher(KEYCATCH_UI);
    cls.uiStarted = 1;
    // With Shift held, Escape opens the console even though the UI has the keys, and the UI must
    // not see the press: "ui 3 27 1" would be its key call for key 27 going down.
    Key_HandleEvent(K_SHIFT, 1, 0);
    Key_HandleEvent(K_ESCAPE, 1, 0);
    EXPECT_TRUE(Key_GetCatcher() & KEYCATCH_CONSOLE);
    EXPECT_EQ(fake_modules.log.find("ui 3 27 1"), std::string::npos) << fake_modules.log;

    ResetKeys(CLS_ACTIVE);
    // ResetKeys has just removed the fake modules, so this press arrives with no UI to call.
    Key_HandleEvent(K_ESCAPE, 1, 0);
    ResetKeys(CLS_DISCONNECTED);
    FakeModules_Install();
    FakeSoundApi_Start();
    Key_HandleEvent(K_ESCAPE, 1, 0);
    // not connected: the disconnect raises nothing, sound stops and the main menu comes up
    EXPECT_EQ(fake_sound_api.log, "SilenceAll\n");
    EXPECT_EQ(fake_modules.log, "ui 7 1 0\n");
    EXPECT_EQ(cls.state, CLS_DISCONNECTED);
    FakeSoundApi_Stop();
    FakeModules_Remove();
}

class KeyFiles : public FsTest
{
  protected:
    void SetUp() override
    {
        FsTest::SetUp();
        App_BindCore(); // the config file writes the bindings
        // The reset wipes cls and the input line, so it comes before the startup calls, which
        // build on that state. Con_Startup goes last because it looks for the history file and
        // needs the file system running.
        ResetKeys(CLS_ACTIVE);
        Put("base/kr3gv4/default.cfg", "");
        Start();
        print_capture_t quiet; // no history file yet
        Con_Startup();
    }
};

TEST_F(KeyFiles, EnterOnAnEmptyConsoleLine)
{
    cls.state = CLS_DISCONNECTED;
    print_capture_t capture;
    Key_HandleEvent(K_ENTER, 1, 0);
    EXPECT_EQ(con_historyNext, 1);
    // While disconnected, an empty line is turned into a lone backslash, echoed and kept in the
    // history. In an active game, the same key just echoes the prompt and stores nothing.
    EXPECT_STREQ(con_history[0].text, "\\");

    con_historyNext = con_historyRecalled = 0;
    cls.state = CLS_ACTIVE;
    Key_SetCatcher(KEYCATCH_CONSOLE);
    Key_HandleEvent(K_ENTER, 1, 0);
    EXPECT_EQ(con_historyNext, 0);
    EXPECT_EQ(capture.Text(), "]\\\n]\n");

    // Typed text goes to the console line and a chat line sends through the reliable channel.
    for (char c : std::string("hi"))
        CL_TypedCharEvent(c);
    EXPECT_STREQ(con_inputLine.text, "hi");
    Key_HandleEvent(K_ENTER, 1, 0);
    // Text without a leading slash is chat when connected, so the console puts "cmd say" in front
    // of it.
    EXPECT_EQ(RunQueued(), (std::vector<std::string>{"cmd say hi"}));
    Key_SetCatcher(0);
    Cmd_RunLine("messagemode2");
    CL_TypedCharEvent('g');
    Key_HandleEvent(K_ENTER, 1, 0);
    EXPECT_EQ(clc.reliableSequence, 1);
    // The sequence is raised before the command is stored, so the first one lands in slot 1. The
    // text is quoted to reach the server as one argument, and sending closes the chat line.
    EXPECT_STREQ(clc.reliableCommands[1], "say_team \"g\"\n");
    EXPECT_EQ(Key_GetCatcher(), 0);
}

// "messagemode3" and "messagemode4" ask the cgame whom to address (module calls 4 and 5); a
// chat opens only for a player number it names.
TEST_F(KeyFiles, ChatToThePlayerTheCgameNames)
{
    struct
    {
        const char *command;
        intptr_t named;
        const char *asked;
        int target; // -1: no chat opens
    } cases[] = {
        {"messagemode3", 5, "cgame 4 0 0\n", 5},
        {"messagemode4", 63, "cgame 5 0 0\n", 63},
        {"messagemode3", 64, "cgame 4 0 0\n", -1},
        {"messagemode4", -1, "cgame 5 0 0\n", -1},
    };
    for (const auto &c : cases)
    {
        // Installing again in each round matters because the whole log is compared with a single
        // call; the result must be set after that.
        FakeModules_Install();
        fake_modules.result = c.named;
        Key_SetCatcher(0);
        Cmd_RunLine(c.command);
        EXPECT_EQ(fake_modules.log, c.asked) << c.command;
        EXPECT_EQ(con_chatTarget, c.target) << c.command << " " << c.named;
        EXPECT_EQ((Key_GetCatcher() & KEYCATCH_MESSAGE) != 0, c.target >= 0) << c.command << " " << c.named;
    }
    FakeModules_Remove();
    Key_SetCatcher(0);
    Cmd_RunLine("messagemode3"); // no cgame runs: nobody to address
    EXPECT_EQ(con_chatTarget, -1);
    EXPECT_EQ(Key_GetCatcher(), 0);
}

TEST(EditLine, TypingAndKeys)
{
    edit_line_t line{};
    line.width = 10;
    Key_SetReplaceMode(0);
    for (char c : std::string("abc"))
        EditLine_TypeChar(&line, c);
    // The cursor steps from 3 to 2, so 'X' goes in before the 'c' and the cursor ends after it.
    // Character 8 is backspace and takes the 'X' out again; Home and Delete then remove the 'a'.
    EditLine_KeyDown(&line, K_LEFTARROW);
    EditLine_TypeChar(&line, 'X');
    EXPECT_STREQ(line.text, "abXc");
    EditLine_TypeChar(&line, 8);
    EditLine_KeyDown(&line, K_HOME);
    EditLine_KeyDown(&line, K_DEL);
    EXPECT_STREQ(line.text, "bc");
    EXPECT_EQ(line.cursor, 0);

    // A full line in insert mode takes nothing more; replace mode overwrites.
    std::string full(255, 'z');
    K_strncpyz(line.text, full.c_str(), sizeof(line.text));
    line.cursor = 100;
    EditLine_TypeChar(&line, 'y');
    EXPECT_EQ(std::string(line.text), full);
    Key_SetReplaceMode(1);
    EditLine_TypeChar(&line, 'y');
    EXPECT_EQ(line.text[100], 'y');
    EXPECT_EQ(strlen(line.text), 255u);
    // At the very end there is no character to replace, and adding one would overrun the buffer,
    // so the key is ignored.
    line.cursor = 255;
    EditLine_TypeChar(&line, 'y');
    EXPECT_EQ(strlen(line.text), 255u);
    // The mode is global, not part of the line, so it is put back for later tests. Character 3,
    // Ctrl-C, then clears the line.
    Key_SetReplaceMode(0);
    EditLine_TypeChar(&line, 3);
    EXPECT_STREQ(line.text, "");
}

TEST_F(KeyFiles, ABindingWithAQuoteAndLineEndIsSavedAsOneLine)
{
    Key_AssignBinding(K_MOUSE1, "say \"hi\"\nquit");
    Key_AssignBinding('a', "+attack");
    ASSERT_TRUE(Com_WriteConfigFile("t.cfg"));
    std::string text = Get("home/kr3gv4/t.cfg");
    // Bindings are written in key order, 'a' (97) before MOUSE1 (178), after an unbindall. Quotes
    // and line ends are dropped, since either would break the quoted argument when the file is
    // run: the two words join as "hiquit".
    EXPECT_NE(text.find("\nunbindall\nbind a \"+attack\"\nbind MOUSE1 \"say hiquit\"\n"), std::string::npos)
        << text;
}

TEST_F(KeyFiles, HistoryRoundTripAndDamagedFiles)
{
    for (const char *typed : {"\\first", "\\second"})
    {
        K_strncpyz(con_inputLine.text, typed, sizeof(con_inputLine.text));
        con_inputLine.cursor = 3;
        print_capture_t quiet;
        Con_HandleKey(K_ENTER);
    }
    // Each entry is cursor, scroll, text length, then the text, with the newest first. The length
    // lets a text contain spaces. Reading turns the order round, so slot 0 holds the oldest entry.
    EXPECT_EQ(Get("home/kr3gv4/kr3history"), "3 0 7 \\second 3 0 6 \\first ");
    // Fills the slots with junk to show that reading replaces the used ones and empties the rest.
    for (edit_line_t &slot : con_history)
        K_strncpyz(slot.text, "stale", sizeof(slot.text));
    Con_ReadHistory();
    EXPECT_EQ(con_historyNext, 2);
    EXPECT_STREQ(con_history[0].text, "\\first");
    EXPECT_STREQ(con_history[1].text, "\\second");
    EXPECT_STREQ(con_history[2].text, "");
    Con_HandleKey(K_UPARROW);
    EXPECT_STREQ(con_inputLine.text, "\\second");

    // A 300-character entry is cut to the line, with cursor and scroll inside it.
    Put("home/kr3gv4/kr3history", "400 999 300 " + std::string(300, 'w') + " 1 0 2 ok ");
    Con_ReadHistory();
    EXPECT_EQ(con_historyNext, 2);
    EXPECT_STREQ(con_history[0].text, "ok");
    EXPECT_EQ(strlen(con_history[1].text), 255u);
    EXPECT_EQ(con_history[1].cursor, 255);
    EXPECT_EQ(con_history[1].scroll, 255);

    // A zero byte inside a stored entry ends its text: cursor and scroll stay inside what is left.
    Put("home/kr3gv4/kr3history", std::string("5 5 6 ab\0cde ", 13));
    Con_ReadHistory();
    EXPECT_STREQ(con_history[0].text, "ab");
    EXPECT_EQ(con_history[0].cursor, 2);
    EXPECT_EQ(con_history[0].scroll, 2);

    print_capture_t capture;
    Put("home/kr3gv4/kr3history", std::string(1025, ' '));
    Con_ReadHistory();
    // This entry claims 50 characters but five are left, so it is not taken. Of the two unusable
    // files, just one prints the message, and the history ends up empty.
    Put("home/kr3gv4/kr3history", "1 0 50 short");
    Con_ReadHistory();
    EXPECT_EQ(con_historyNext, 0);
    EXPECT_EQ(capture.Text(), "Couldn't read kr3history.\n");
}

// A binding the zone cannot hold leaves the old one in place, never a freed one that the next
// assignment would free again.
TEST(KeyBindings, ABindingTooLongForTheZoneKeepsTheOldOne)
{
    ResetKeys(CLS_DISCONNECTED);
    Key_AssignBinding('k', "old");
    std::vector<void *> held;
    std::string error = CoreTest_ErrorText(ERR_FATAL,
                                           [&]
                                           {
                                               // The loop has no exit of its own: it ends when an
                                               // allocation raises the fatal error, which
                                               // CoreTest_ErrorText catches. By then no 4096-byte
                                               // block is left, so the 8000-character binding below
                                               // cannot fit either.
                                               for (;;)
                                                   held.push_back(Z_SmallAlloc(4096));
                                           });
    ASSERT_EQ(error.rfind("Z_Malloc: failed", 0), 0u) << error;
    EXPECT_EQ(CoreTest_ErrorText(ERR_FATAL, [] { Key_AssignBinding('k', std::string(8000, 'x').c_str()); })
                  .rfind("Z_Malloc: failed", 0),
              0u);
    // This holds because the new text is allocated before the old one is freed.
    EXPECT_STREQ(Key_BindingText('k'), "old");
    // Gives the memory back, both for the next assignment and for later tests in the same process.
    for (void *block : held)
        Z_Free(block);
    Key_AssignBinding('k', "new");
    EXPECT_STREQ(Key_BindingText('k'), "new");
}
