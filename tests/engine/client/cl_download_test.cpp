// Missing paks: only the current map's pak is ever asked about, the answer either disconnects
// or ends the connection, and download data from a server is refused.
#include <string>

#include <gtest/gtest.h>

#include "engine/client/client_local.h"
#include "engine/core/common.h"
#include "engine/core/net/msg.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/client_test_env.h"

// Drives the missing-pak prompt and its answer directly through the global client state, then
// feeds a hand-built download message to the parser. The tests fill cls, clc and cl themselves,
// because the connection state, the missing-pak list and the map name are read from there.
// CL_KeepOnlyMapPak has to raise the prompt before CL_DownloadPromptAnswer has anything to answer.
// Results are read back from the same globals, from com_errorMessage, from the drop text and from
// the console.
class ClientDownload : public ClientTest
{
};

// A pak takes two names, each led by '@', so lists can be joined by plain concatenation.
static const char mapPak[] = "@kr3gv4/test1.pk3@kr3gv4/test1.pk3";
static const char otherPak[] = "@kr3gv4/extras.pk3@kr3gv4/extras.pk3";

TEST_F(ClientDownload, OnlyTheMapsOwnPakIsAskedAbout)
{
    struct prompt_case_t
    {
        const char *autoDownload;
        std::string missing;
        const char *map;
        bool prompts;
    };
    // The first case puts the map's pak last, so the filter has to drop the extras entry and still
    // find what follows it. "3" is binary 11, which has bit 1 set as "1" does.
    const prompt_case_t cases[] = {
        {"1", std::string(otherPak) + mapPak, "test1", true},
        {"1", otherPak, "test1", false},
        {"1", "@kr3gv4/1map.pk3@kr3gv4/1map.pk3", "1map", false}, // a name starting with a digit
        {"0", mapPak, "test1", false},
        {"3", mapPak, "test1", true}, // bit 1 is what counts
    };
    for (const prompt_case_t &c : cases)
    {
        Cvar_ForceSet("cl_autoDownload", c.autoDownload);
        cls.state = CLS_CONNECTED;
        // Cleared so that a prompt raised by one case is not taken for the next one's.
        clc.downloadPromptWaiting = 0;
        snprintf(clc.missingPaks, sizeof(clc.missingPaks), "%s", c.missing.c_str());
        snprintf(cl.mapname, sizeof(cl.mapname), "%s", c.map);
        CL_KeepOnlyMapPak();
        EXPECT_EQ(clc.downloadPromptWaiting != 0, c.prompts) << c.missing;
        if (c.prompts)
        {
            EXPECT_STREQ(clc.missingPaks, mapPak);
            EXPECT_NE(std::string(Cvar_StringValue("com_errorMessage")).find("you need the map:\n\ntest1."),
                      std::string::npos);
        }
        else
            EXPECT_GE(cls.state, CLS_LOADING) << c.missing; // the level loads
    }
}

TEST_F(ClientDownload, EscapeDisconnectsAndAnyOtherKeyEndsTheConnection)
{
    Cvar_ForceSet("cl_autoDownload", "1");
    // 27 is Escape. The cast gives both list elements the type int; with int and char mixed the
    // range would not compile.
    for (int key : {27, (int)'y'})
    {
        // Set up again on each pass, because the Escape pass leaves the client disconnected.
        cls.state = CLS_CONNECTED;
        snprintf(clc.missingPaks, sizeof(clc.missingPaks), "%s", mapPak);
        snprintf(cl.mapname, sizeof(cl.mapname), "test1");
        CL_KeepOnlyMapPak();
        ASSERT_TRUE(clc.downloadPromptWaiting);
        std::string error = CoreTest_ErrorText(ERR_DROP, [key] { CL_DownloadPromptAnswer(key); });
        Com_ResetErrorState();
        if (key == 27)
        {
            EXPECT_EQ(error, "");
            EXPECT_EQ(cls.state, CLS_DISCONNECTED);
            EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), ""); // the prompt text is gone
        }
        else
            EXPECT_EQ(error, "Unknown error in auto-download. ");
    }
}

TEST_F(ClientDownload, DownloadDataIsRefusedAndSkipped)
{
    cls.state = CLS_ACTIVE;
    TakeConsole();
    EXPECT_EQ(ParseServerMessage(
                  [](msg_t *m)
                  {
                      MSG_Write32(m, 0);
                      MSG_Write8(m, svc_download);
                      MSG_Write16(m, 0);  // first block
                      MSG_Write32(m, 10); // file size
                      MSG_Write16(m, 10); // block size
                      // Refused data must still be read past. If these ten bytes were left in the
                      // message, the reader would take '0' for the next op and miss the server
                      // command.
                      MSG_WriteBlock(m, "0123456789", 10);
                      MSG_Write8(m, svc_serverCommand); // the message goes on in step
                      MSG_Write32(m, 1);
                      MSG_WriteString(m, "print after");
                      MSG_Write8(m, svc_end);
                  }),
              "");
    EXPECT_NE(TakeConsole().find("Server sending download, but no download was requested\n"),
              std::string::npos);
    // The refusal queues a reply. reliableSequence is the number of the newest reliable command,
    // and the mask turns it into a ring slot.
    EXPECT_STREQ(clc.reliableCommands[clc.reliableSequence & CL_RELIABLE_MASK], "stopdl");
    EXPECT_STREQ(clc.serverCommands[1], "print after");
}
