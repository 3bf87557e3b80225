// Pak downloads on the running sample level: refusals, the block window per message by
// rate, the end block, resending after silence and acknowledges out of order.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/fs.h"
#include "engine/core/net/msg.h"
#include "engine/server/server_local.h"
#include "tests/engine/platform/scratch_dir.h"
#include "tests/engine/support/client_peer.h"
#include "tests/engine/support/game_test_env.h"
#include "tests/engine/support/pk3_builder.h"

namespace
{

// Drives the server's download code directly for one connected client and compares the blocks it
// writes with expected lists. Command hands a client command to its handler, and Message lets the
// server write one message and reads it back as a list of these records. Progress between calls is
// kept in the client's slot, so the order of commands, messages and clock changes is what each
// test is about. Only block 0 carries the file size; later blocks show -2 there, and a refusal
// shows -1 as both number and size.
struct block_t
{
    int number, fileSize, length;
    bool operator==(const block_t &) const = default;
};

class DownloadTest : public GameTest
{
  protected:
    void SetUp() override
    {
        // a pak of exactly 4096 bytes: one stored member padded to fit
        std::vector<pk3_entry_t> entries = {{"a.dat", std::string(1000, 'x'), true}};
        // The first build, with 1000 bytes of data, is measured to learn what the archive adds
        // around a stored member. That amount does not depend on the data length, so padding with
        // 4096 minus it gives the exact size: two full blocks of 2048.
        size_t overhead = Pk3_Bytes(entries).size() - 1000;
        entries[0].data = std::string(4096 - overhead, 'x');
        const std::string home = TestScratch_Path("home");
        std::filesystem::create_directories(home + "/kr3gv4");
        ASSERT_TRUE(Pk3_Write(home + "/kr3gv4/zextra.pk3", entries));
        ASSERT_EQ(std::filesystem::file_size(home + "/kr3gv4/zextra.pk3"), 4096u);
        StartEngine();
        StartSampleLevel();
        peer.pump = [this] { Pump(); };
        ASSERT_EQ(peer.Handshake("getter"), 0);
        cl = &svs.clients[0];
        int handle = 0;
        ASSERT_GT(FS_FOpenFileRead("a.dat", &handle, false), 0); // the level uses the pak
        FS_CloseHandle(handle);
        Cvar_ForceSet("sv_allowDownload", "1");
        // At this rate a 50 ms message has room for 90000 * 50 / 1000 = 4500 bytes, enough for the
        // whole 4096-byte pak at once.
        cl->rate = 90000;
        cl->snapshotMsec = 50;
    }
    void TearDown() override
    {
        SV_ReleaseDownload(cl);
        GameTest::TearDown();
    }
    void Command(const std::string &line)
    {
        // The handlers receive only the client, so the line must be tokenized first for them to
        // find its arguments. Neither word is a prefix of the other, so at most one row runs.
        Cmd_Tokenize(line.c_str());
        static const struct
        {
            const char *word;
            void (*run)(server_client_t *);
        } table[] = {{"download", SV_DownloadCommand}, {"nextdl", SV_NextDownloadCommand}};
        for (const auto &row : table)
        {
            if (line.rfind(row.word, 0) == 0)
                row.run(cl);
        }
    }
    // The download part of one message; a refusal as block -1 with its text.
    std::vector<block_t> Message(std::string *refusal = nullptr)
    {
        static uint8_t data[MSG_BufferBytes(MAX_MSGLEN)];
        msg_t msg;
        MSG_SetBuffer(&msg, data, MAX_MSGLEN);
        SV_WriteDownloadBlocks(cl, &msg);
        // The written size is kept aside because setting the buffer again starts the message over
        // for reading. The bytes stay in data, and the size is put back afterwards.
        int size = msg.cursize;
        MSG_SetBuffer(&msg, data, MAX_MSGLEN);
        msg.cursize = size;
        std::vector<block_t> blocks;
        while (msg.readPos < size && MSG_Fetch8(&msg) == svc_download)
        {
            block_t b = {MSG_Fetch16(&msg) & 0xffff, -2, 0};
            if (b.number == 0)
                b.fileSize = MSG_Fetch32(&msg);
            // A refusal is a block 0 whose file size is -1, followed by text instead of a length
            // and data, so it must be handled before the length is read.
            if (b.fileSize == -1)
            {
                if (refusal)
                    *refusal = MSG_FetchString(&msg);
                blocks.push_back({-1, -1, 0});
                break;
            }
            b.length = MSG_Fetch16(&msg);
            std::vector<uint8_t> bytes(b.length);
            // The bytes are not compared, but they must be read so that the next command byte is
            // found in its place.
            MSG_FetchBlock(&msg, bytes.data(), b.length);
            blocks.push_back(b);
        }
        return blocks;
    }
    client_peer_t peer;
    server_client_t *cl = nullptr;
};

TEST_F(DownloadTest, AFileOfTwoBlocksEndsWithAnEmptyOne)
{
    Command("download kr3gv4/zextra.pk3");
    EXPECT_EQ(Message(), (std::vector<block_t>{{0, 4096, 2048}, {1, -2, 2048}, {2, -2, 0}}));
    Command("nextdl 0");
    Command("nextdl 1");
    TakeConsole();
    Command("nextdl 2");
    EXPECT_NE(TakeConsole().find("file \"kr3gv4/zextra.pk3\" completed"), std::string::npos);
    EXPECT_EQ(cl->download, 0);
    EXPECT_STREQ(cl->downloadName, "");
}

TEST_F(DownloadTest, BlocksPerMessageFollowTheRateAndSilenceResends)
{
    // Now 25000 * 50 / 1000 = 1250 bytes fit a message, and the blocks come one at a time.
    cl->rate = 25000;
    Command("download KR3GV4\\zextra.PK3"); // the file system's own name is opened
    EXPECT_EQ(Message(), (std::vector<block_t>{{0, 4096, 2048}}));
    EXPECT_EQ(Message(), (std::vector<block_t>{{1, -2, 2048}}));
    EXPECT_EQ(Message(), (std::vector<block_t>{{2, -2, 0}}));
    EXPECT_TRUE(Message().empty()); // the whole window is out
    // Exactly 1000 of silence is not enough, 1001 is. Nothing was acknowledged, so sending starts
    // again at block 0, and acknowledging block 1 first is then out of order.
    svs.time += 1000;
    EXPECT_TRUE(Message().empty());
    svs.time += 1;
    EXPECT_EQ(Message(), (std::vector<block_t>{{0, 4096, 2048}}));
    Command("nextdl 1");
    EXPECT_EQ(cl->state, CS_ZOMBIE); // "broken download"
}

TEST_F(DownloadTest, Refusals)
{
    struct
    {
        const char *name;
        const char *allow;
        const char *text;
    } cases[] = {
        {"maps/sample.bsp", "1", "File \"maps/sample.bsp\" is not referenced and cannot be downloaded."},
        {"kr3gv4/other.pk3", "1", "File \"kr3gv4/other.pk3\" is not referenced and cannot be downloaded."},
        {"../kr3gv4/zextra.pk3", "1",
         "File \"../kr3gv4/zextra.pk3\" is not referenced and cannot be downloaded."},
        {"kr3gv4/zextra.pk3", "0",
         "Could not download \"kr3gv4/zextra.pk3\" because autodownloading is disabled"},
        {"kr3gv4/zextra.pk3", "5",
         "Could not download \"kr3gv4/zextra.pk3\" because autodownloading is disabled"},
    };
    for (const auto &c : cases)
    {
        Cvar_ForceSet("sv_allowDownload", c.allow);
        Command(std::string("download ") + c.name);
        std::string refusal;
        EXPECT_EQ(Message(&refusal), (std::vector<block_t>{{-1, -1, 0}})) << c.name;
        EXPECT_EQ(refusal.rfind(c.text, 0), 0u) << refusal;
        EXPECT_EQ(cl->download, 0) << c.name;
        EXPECT_STREQ(cl->downloadName, "");
        // A refusal is sent once; the next message must hold nothing for this client.
        EXPECT_TRUE(Message().empty());
    }
}

} // namespace
