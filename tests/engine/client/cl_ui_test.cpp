// The ui module interface: system calls on a small bytecode image (pointers checked with their
// lengths), the client state record, config strings, and the sample ui module's one screen.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/client/cl_browser.h"
#include "engine/client/cl_ui.h"
#include "engine/client/client.h"
#include "engine/client/client_local.h"
#include "engine/client/keys.h"
#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/vm/vm.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/core/vm/vm_test_env.h"
#include "tests/engine/platform/test_host.h"
#include "tests/engine/support/fake_modules.h"
#include "tests/engine/support/fake_renderer.h"

// Calls the ui system-call dispatcher with hand-made argument lists, then runs the sample ui
// module on a fake renderer. In the call tests, strings and records are placed in a small bytecode
// image, their offsets go in as arguments, and results are read back from the same bytes. Floats
// travel as bit patterns, so Bits copies the four bytes; a cast would turn 2.5f into 2. Both
// fixtures zero the global cl, clc and cls before a test, as the calls read and write them.
static intptr_t Bits(float value)
{
    int32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// Gives the dispatcher a module whose memory the test can fill. By convention 0x100 holds a cvar
// name, 0x140 its value, 0x200 an input text, 0x300 an output buffer and 0x400 a record.
class UiCallTest : public VmTest
{
  protected:
    void SetUp() override
    {
        VmTest::SetUp();
        // The program just returns 0. It is loaded for its data segment, not for what it does.
        vm = Load("FRAME 8\nPUSHC 0\nLEAVE 8\n", "ui");
        ASSERT_NE(vm, nullptr);
        VM_Call(vm, 0); // the module called last stays current for the translations
        // An offset passed as an argument corresponds to image plus that offset here.
        image = (char *)vm->dataBase;
        memset(&cl, 0, sizeof(cl));
        memset(&clc, 0, sizeof(clc));
        memset(&cls, 0, sizeof(cls));
        strcpy(image + 0x100, "ui_name");
        strcpy(image + 0x140, "value");
    }
    static intptr_t Call(std::vector<intptr_t> words)
    {
        // Arguments a test leaves out are 0. words starts with the call number and may hold at
        // most MAX_VMSYSCALL_ARGS values.
        intptr_t args[MAX_VMSYSCALL_ARGS] = {};
        for (size_t i = 0; i < words.size(); i++)
            args[i] = words[i];
        return CL_UiTrapDispatch(args);
    }
    // The text of the drop the call raises, or an empty string when it returns normally.
    static std::string Drop(std::vector<intptr_t> words)
    {
        return CoreTest_ErrorText(ERR_DROP, [&] { Call(words); });
    }
    vm_t *vm = nullptr;
    char *image = nullptr;
};

TEST_F(UiCallTest, DispatcherTable)
{
    // 0 is the error and 1 the print (the cgame's are the other way round).
    strcpy(image + 0x200, "boom");
    EXPECT_EQ(Drop({UI_ERROR, 0x200}), "boom");
    {
        print_capture_t capture;
        EXPECT_EQ(Call({UI_PRINT, 0x200}), 0);
        EXPECT_EQ(capture.Text(), "boom");
    }
    EXPECT_EQ(Call({UI_CVAR_SET, 0x100, 0x140}), 0);
    EXPECT_STREQ(Cvar_StringValue("ui_name"), "value");
    EXPECT_EQ(Call({UI_CVAR_SETVALUE, 0x100, Bits(2.5f)}), 0);
    EXPECT_EQ(Call({UI_CVAR_VARIABLEVALUE, 0x100}), Bits(2.5f));
    // Reads back as text the 2.5 that was set as a number, which is written with six decimals.
    EXPECT_EQ(Call({UI_CVAR_VARIABLESTRINGBUFFER, 0x100, 0x300, 16}), 0);
    EXPECT_STREQ(image + 0x300, "2.500000");

    // Keys: names, bindings, held flags; numbers outside the table are ignored.
    EXPECT_EQ(Call({UI_KEY_KEYNUMTOSTRINGBUF, 200, 0x300, 16}), 0);
    EXPECT_STREQ(image + 0x300, "JOY16");
    strcpy(image + 0x200, "+attack");
    EXPECT_EQ(Call({UI_KEY_SETBINDING, 'x', 0x200}), 0);
    EXPECT_EQ(Call({UI_KEY_GETBINDINGBUF, 'x', 0x300, 16}), 0);
    EXPECT_STREQ(image + 0x300, "+attack");
    EXPECT_EQ(Call({UI_KEY_SETBINDING, 5000, 0x200}), 0);
    EXPECT_EQ(Call({UI_KEY_ISDOWN, -3}), 0);
    EXPECT_EQ(Call({UI_KEY_SETCATCHER, KEYCATCH_UI}), 0);
    EXPECT_EQ(Call({UI_KEY_GETCATCHER}), KEYCATCH_UI);

    // An empty clipboard gives an empty string.
    memset(image + 0x300, 'x', 8);
    test_host.clipboard = "";
    EXPECT_EQ(Call({UI_GETCLIPBOARDDATA, 0x300, 8}), 0);
    EXPECT_STREQ(image + 0x300, "");

    // The integers become floats at the parameter, so this is the root of 16.0f and the result
    // again comes as a bit pattern.
    EXPECT_EQ(Call({UI_SQRT, Bits(16)}), Bits(4));
    EXPECT_EQ(Call({UI_IGNORED}), 0);
    EXPECT_EQ(Drop({88}), "Bad UI system trap: 88");
    EXPECT_EQ(Drop({53}), "Bad UI system trap: 53");
    // Buffers are checked with their lengths.
    intptr_t end = vm->dataMask + 1;
    // end is the size of the data segment. The buffer starts inside it, but 16 bytes from end - 4
    // would run 12 past it, so checking the start alone would not be enough.
    EXPECT_NE(Drop({UI_CVAR_VARIABLESTRINGBUFFER, 0x100, end - 4, 16}), "");
    EXPECT_NE(Drop({UI_GETCLIENTSTATE, end - 100}), "");
    EXPECT_NE(Drop({UI_GETGLCONFIG, end - 1000}), "");
    // Records the engine fills field by field must be word-aligned.
    EXPECT_EQ(Drop({UI_GETCLIENTSTATE, 0x401}).find("not word-aligned") != std::string::npos, true);
    // 0x402 is even but not a multiple of 4, so alignment to two bytes does not pass.
    EXPECT_EQ(Drop({UI_CVAR_UPDATE, 0x402}).find("not word-aligned") != std::string::npos, true);
}

// Checks that come before a column's: the file handle before the name, the vertex count
// before the vertices, and a config-string index outside the table before the buffer.
TEST_F(UiCallTest, ChecksInTheirOrder)
{
    // The name pointer is 0 and the handle's is misaligned; the complaint about alignment shows
    // which of them is looked at first.
    EXPECT_NE(Drop({UI_FS_FOPENFILE, 0, 0x201, 0}).find("not word-aligned"), std::string::npos);
    EXPECT_EQ(Drop({UI_R_ADDPOLYTOSCENE, 1, -1, 0}), "ui system call: bad vertex count -1");
    // The buffer and the size are both bad as well, yet there is no error, because the index has
    // already settled the call. With the valid index 5 below, the same size is refused.
    EXPECT_EQ(Drop({UI_GETCONFIGSTRING, MAX_CONFIGSTRINGS, 0, -1}), "");
    EXPECT_EQ(Drop({UI_GETCONFIGSTRING, 5, 0x300, -1}), "ui system call: negative buffer size -1");
}

TEST_F(UiCallTest, ClientStateAndConfigStrings)
{
    cls.state = CLS_CHALLENGING;
    clc.connectPacketCount = 3;
    clc.clientNum = 2;
    strcpy(cls.servername, "localhost");
    strcpy(clc.serverMessage, "Server is full.");
    EXPECT_EQ(Call({UI_GETCLIENTSTATE, 0x400}), 0);
    ui_client_state_t state;
    // Copied out of the image bytes into a real record rather than read through a cast pointer.
    memcpy(&state, image + 0x400, sizeof(state));
    EXPECT_EQ(state.connState, CLS_CHALLENGING);
    EXPECT_EQ(state.connectPacketCount, 3);
    EXPECT_EQ(state.clientNum, 2);
    EXPECT_STREQ(state.servername, "localhost");
    EXPECT_STREQ(state.messageString, "Server is full.");

    // The text goes to offset 1, since offset 0 means unset. Index 6 keeps the 0 from the
    // fixture's memset and so reads as empty.
    strcpy(cl.gameState.stringData + 1, "sample");
    cl.gameState.stringOffsets[5] = 1;
    struct
    {
        intptr_t index;
        intptr_t result;
        const char *buffer;
    } cases[] = {
        {5, 1, "sample"},
        {6, 0, ""},        // unset: an empty buffer
        {1024, 0, "keep"}, // out of range: the buffer untouched
        {-1, 0, "keep"},
    };
    for (const auto &c : cases)
    {
        // The marker tells an untouched buffer from one that was emptied.
        strcpy(image + 0x300, "keep");
        EXPECT_EQ(Call({UI_GETCONFIGSTRING, c.index, 0x300, 32}), c.result) << c.index;
        EXPECT_STREQ(image + 0x300, c.buffer) << c.index;
    }
    // Called without the dispatcher, to show that the function checks the index itself.
    EXPECT_EQ(CL_GetConfigStringForModule(-5, image + 0x300, 32), 0);
}

TEST_F(UiCallTest, ModuleFileWritesRefuseNativeLibraries)
{
    strcpy(image + 0x200, "uix86_64.so");
    print_capture_t capture;
    // Mode 1 opens for writing. The refusal is a result of -1 and a console line, not a drop, so
    // the module goes on running.
    EXPECT_EQ(Call({UI_FS_FOPENFILE, 0x200, 0x280, 1}), -1);
    EXPECT_NE(capture.Text().find("may not write"), std::string::npos);
    int32_t handle;
    memcpy(&handle, image + 0x280, 4);
    EXPECT_EQ(handle, 0);
}

TEST(UiKeys, TypedCharactersReachTheUiAbove1024)
{
    CoreTest_ResetCommandsAndCvars();
    FakeModules_Install();
    Key_SetCatcher(KEYCATCH_UI);
    CL_TypedCharEvent('a');
    // 'a' is 97, and 97 + 1024 = 1121, so the module can tell a typed character from a key number.
    EXPECT_EQ(fake_modules.log, "ui 3 1121 1\n");
    // This test has no fixture to clean up after it, so the catcher and the fake modules must be
    // put back by hand for the tests that follow.
    Key_SetCatcher(0);
    FakeModules_Remove();
}

// The sample ui module from the build, on a recording renderer.
class SampleUi : public VmTest
{
  protected:
    // Copies the built module to where the engine looks for it under the test's base directory.
    // Returns false when it has not been built, and the tests stop there.
    bool InstallModule()
    {
        std::filesystem::path built = KR_BINARY_DIR "/content/kr3gv4/uix86_64.so";
        if (!std::filesystem::exists(built))
            return false;
        std::filesystem::create_directories(base + "/kr3gv4");
        std::filesystem::copy_file(built, base + "/kr3gv4/uix86_64.so");
        return true;
    }
    void SetUp() override
    {
        VmTest::SetUp();
        memset(&cl, 0, sizeof(cl));
        memset(&clc, 0, sizeof(clc));
        memset(&cls, 0, sizeof(cls));
        // The renderer table and its configuration have to come after the memset, which would wipe
        // them.
        cls.re = FakeRenderer_Table();
        cls.glconfig = FakeRenderer_Config(640, 480);
        // With 0 the module runs as the native library that InstallModule copies, not as bytecode.
        Cvar_ForceSet("vm_ui", "0");
        Cvar_Get("developer", "0", 0);
    }
    void TearDown() override
    {
        // The module is stopped first, while the environment it runs in still exists.
        CL_StopUI();
        VmTest::TearDown();
    }
};

// The commands the module has run, in order. It lives at file level because the handlers that fill
// it capture nothing.
static std::vector<std::string> ran;

TEST_F(SampleUi, InGameFlagByState)
{
    ASSERT_TRUE(InstallModule());
    struct
    {
        int state, flag;
    } cases[] = {{CLS_DISCONNECTED, 0}, {CLS_CONNECTING, 1}, {CLS_PRIMED, 1}, {CLS_ACTIVE, 0}};
    // The flag is 1 in the two states on the way into a game, and 0 both when disconnected and
    // once the game is active.
    for (const auto &c : cases)
    {
        cls.state = c.state;
        // A new capture on each pass, so the line found below was printed by this start and not an
        // earlier one.
        print_capture_t capture;
        CL_StartUiModule();
        EXPECT_NE(capture.Text().find("sample ui: in game " + std::to_string(c.flag) + "\n"),
                  std::string::npos)
            << c.state;
        EXPECT_TRUE(CL_UIRunning());
        // Stopped on each pass so that the next start hands the module the flag for the new state.
        CL_StopUI();
        EXPECT_FALSE(CL_UIRunning());
    }
}

TEST_F(SampleUi, ListsALocalServerAndStartsTheMap)
{
    ASSERT_TRUE(InstallModule());
    // These handlers just note the call, so choosing a map is recorded and no level is loaded.
    Cmd_AddCommand("map", [] { ran.push_back(std::string("map ") + Cmd_ArgAt(1)); });
    Cmd_AddCommand("localservers", [] { ran.push_back("localservers"); });
    cls.state = CLS_DISCONNECTED;
    {
        print_capture_t quiet;
        CL_StartUiModule();
    }
    CL_AddServerToList(0, "boxserver", "127.0.0.1:27960");
    CL_UIMainMenu(1);
    EXPECT_TRUE(Key_GetCatcher() & KEYCATCH_UI);
    EXPECT_EQ(CL_UIIsFullscreen(), 1);
    // Drops the calls made so far, so the text below comes from this one refresh.
    fake_renderer.calls.clear();
    CL_UIRefresh(0);
    // The glyphs drawn, read back as text.
    std::string text;
    for (const std::string &call : fake_renderer.calls)
    {
        float v[8];
        // The six numbers are x, y, width, height, s and t. Width 16 picks out the glyphs. The
        // font sheet has 16 by 16 cells, so t gives the row and s the column: 'L' is 76 = 4 * 16 +
        // 12, drawn with t = 0.25 and s = 0.75.
        if (sscanf(call.c_str(), "pic %f %f %f %f %f %f", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6 &&
            v[2] == 16)
            text += (char)(lround(v[5] * 16) * 16 + lround(v[4] * 16));
    }
    EXPECT_NE(text.find("LOCALSERVERS"), std::string::npos) << text;
    EXPECT_NE(text.find("boxserver"), std::string::npos) << text;

    // Key 13 is Enter, pressed on the listed server. The commands the module asked for reach the
    // handlers when the buffer is run.
    CL_UIKeyEvent(13, 1);
    Cbuf_RunBuffer();
    EXPECT_EQ(ran, (std::vector<std::string>{"localservers", "map sample"}));
    // The menu must let go of the keys once a map is chosen, or they would not reach the game.
    EXPECT_FALSE(Key_GetCatcher() & KEYCATCH_UI);
}
