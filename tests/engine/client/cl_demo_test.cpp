// Demo files: numbered names, the end of a file clean or cut short, corrupt lengths and the
// protocols tried for playback.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/byte_order.h"
#include "engine/client/client_local.h"
#include "engine/core/cmd.h"
#include "engine/core/common.h"
#include "engine/core/fs.h"
#include "engine/core/net/msg.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/client_test_env.h"

// Writes small demo files byte by byte, plays them through the demo command and checks the error
// text, the console output and the connection state afterwards. A file is a row of records, each
// an 8-byte head with sequence and length before the message, and then a raw tail that can end the
// file properly, cut it short or hold a bad length. Recording is tested as well, for the names it
// picks.
class ClientDemo : public ClientTest
{
  protected:
    std::string GameDir()
    {
        return std::string(Cvar_StringValue("fs_homepath")) + "/kr3gv4/";
    }

    // Writes demos/<name> from records (sequence, length, bytes) and a tail of raw bytes.
    void WriteDemo(const std::string &name, const std::vector<std::vector<uint8_t>> &records,
                   const std::vector<uint8_t> &tail)
    {
        std::string folder = GameDir() + "demos";
        std::filesystem::create_directories(folder);
        std::ofstream out(folder + "/" + name, std::ios::binary);
        // Sequences count up from 1, and both head words are written little-endian whatever the
        // host. The tail gets no head, so a test can break the file at any byte.
        int sequence = 1;
        for (const std::vector<uint8_t> &r : records)
        {
            uint8_t head[8];
            LE_Write32(head, (uint32_t)sequence++);
            LE_Write32(head + 4, (uint32_t)r.size());
            out.write((const char *)head, 8);
            out.write((const char *)r.data(), (std::streamsize)r.size());
        }
        out.write((const char *)tail.data(), (std::streamsize)tail.size());
    }

    // Returns the drop error, or an empty string if playback ended without one. Earlier console
    // text is thrown away first, so the next TakeConsole shows this playback alone. The error
    // state is reset so that another file can be played in the same test.
    std::string Play(const std::string &name)
    {
        Cmd_Tokenize(("demo " + name).c_str());
        TakeConsole();
        std::string error = CoreTest_ErrorText(ERR_DROP, [] { CL_DemoCommand(); });
        Com_ResetErrorState();
        return error;
    }
};

// A message holding one server command.
static std::vector<uint8_t> CommandMessage(const char *text)
{
    // The buffer is shared between calls, so the bytes written are copied out before returning.
    static uint8_t data[MSG_BufferBytes(MAX_MSGLEN)];
    msg_t msg;
    MSG_SetBuffer(&msg, data, MAX_MSGLEN);
    MSG_Write32(&msg, 0);
    MSG_Write8(&msg, svc_serverCommand);
    MSG_Write32(&msg, 1);
    MSG_WriteString(&msg, text);
    MSG_Write8(&msg, svc_end);
    return std::vector<uint8_t>(data, data + msg.cursize);
}

// Lays the values out as little-endian words, the form of a record head: {-1, -1} becomes eight
// 0xff bytes.
static std::vector<uint8_t> Ints(std::initializer_list<int> values)
{
    std::vector<uint8_t> bytes;
    for (int v : values)
    {
        uint8_t b[4];
        LE_Write32(b, (uint32_t)v);
        bytes.insert(bytes.end(), b, b + 4);
    }
    return bytes;
}

TEST_F(ClientDemo, RecordWithoutANameTakesTheNextFreeNumber)
{
    cls.state = CLS_ACTIVE;
    // The second pass depends on the file of the first: demo0000 now exists, so the next free
    // number is 1.
    for (const char *expected : {"demos/demo0000.dm_68", "demos/demo0001.dm_68"})
    {
        Cmd_Tokenize("record");
        TakeConsole();
        CL_RecordCommand();
        EXPECT_NE(TakeConsole().find(std::string("recording to ") + expected + ".\n"), std::string::npos);
        Cmd_Tokenize("stoprecord");
        CL_StopRecordCommand();
        EXPECT_TRUE(FS_GameFileExists(expected));
    }
    char name[16];
    // The name has room for four digits, so a number beyond them is held at 9999.
    CL_NumberedDemoName(name, sizeof(name), 12345);
    EXPECT_STREQ(name, "demo9999");
}

TEST_F(ClientDemo, AFileEndsCleanlyOrIsReportedTruncated)
{
    struct end_case_t
    {
        const char *name;
        std::vector<uint8_t> tail;
        bool truncated;
    };
    // The last tail promises 50 bytes and delivers 8. Only a missing message body counts as
    // truncated; a head that breaks off in its first word is taken as the end.
    const end_case_t cases[] = {
        {"marker.dm_68", Ints({-1, -1}), false},
        {"bare.dm_68", {}, false},                // ends right after a record
        {"halfhead.dm_68", {1, 2}, false},        // the sequence itself is short
        {"cut.dm_68", Ints({7, 50, 1, 2}), true}, // a length read, its bytes missing
    };
    for (const end_case_t &c : cases)
    {
        WriteDemo(c.name, {CommandMessage("print hello")}, c.tail);
        // Even the truncated file raises no error: it prints its message and disconnects like the
        // others.
        EXPECT_EQ(Play(c.name), "") << c.name;
        std::string console = TakeConsole();
        EXPECT_EQ(console.find("Demo file was truncated.\n") != std::string::npos, c.truncated)
            << c.name << console;
        EXPECT_EQ(cls.state, CLS_DISCONNECTED) << c.name;
    }
}

TEST_F(ClientDemo, NegativeAndOversizedLengthsEndPlayback)
{
    // A length of -1 marks the end of a demo, but -2 has no such meaning and is an error.
    WriteDemo("negative.dm_68", {}, Ints({1, -2}));
    EXPECT_EQ(Play("negative.dm_68"), "corrupt demo");
    WriteDemo("huge.dm_68", {}, Ints({1, 16385}));
    EXPECT_EQ(Play("huge.dm_68"), "CL_ReadDemoMessage: demoMsglen > MAX_MSGLEN");
}

TEST_F(ClientDemo, UnsupportedProtocolsFallBackToTheAcceptedOnes)
{
    EXPECT_EQ(Play("demo1.dm_65"), "couldn't open demo1.dm_65");
    std::string console = TakeConsole();
    size_t refused = console.find("Protocol 65 not supported for demos\n");
    size_t tried66 = console.find("Not found: demos/demo1.dm_66\n");
    size_t tried67 = console.find("Not found: demos/demo1.dm_67\n");
    size_t tried68 = console.find("Not found: demos/demo1.dm_68\n");
    ASSERT_NE(refused, std::string::npos) << console;
    // A text that isn't found gives npos, the largest value, so the rising chain together with the
    // last check proves that all four lines were printed, in this order.
    EXPECT_LT(refused, tried66);
    EXPECT_LT(tried66, tried67);
    EXPECT_LT(tried67, tried68);
    EXPECT_NE(tried68, std::string::npos);

    WriteDemo("old.dm_66", {CommandMessage("print hi")}, Ints({-1, -1}));
    // Played without an extension, the name is completed with an accepted protocol for which a
    // file exists, here 66.
    EXPECT_EQ(Play("old"), "");
    EXPECT_NE(TakeConsole().find("Demo file: demos/old.dm_66\n"), std::string::npos);
}
