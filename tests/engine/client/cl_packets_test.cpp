// Connectionless replies on the client: the master list format, replies only from the peers
// that may send them, and the installation key behind cl_guid.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/client/client_local.h"
#include "engine/core/cvar.h"
#include "engine/core/net/msg.h"
#include "engine/core/net/net.h"
#include "engine/core/net/netchan.h"
#include "tests/engine/support/client_test_env.h"

// Hands connectionless packets with a chosen sender address to the client and judges by their
// effects which were taken: the connection state, stored text, console lines or an answer on the
// loopback. The master list parser is also called directly, on byte strings made by MasterEntries.
// The last test works on a real key file under fs_homepath and recomputes the expected cl_guid
// outside the engine with md5sum.
class ClientPackets : public ClientTest
{
};

// n entries of 10.0.x.y:27960, each '\' + 4 address bytes + big-endian port.
static std::string MasterEntries(int n)
{
    std::string data;
    for (int i = 0; i < n; i++)
    {
        data += '\\';
        // The index becomes the last two address bytes, so i = 257 gives 10.0.1.1. The port 27960
        // is 0x6d38 and goes out as 0x6d, 0x38.
        data += {10, 0, (char)(i >> 8), (char)(i & 0xff), (char)(27960 >> 8), (char)(27960 & 0xff)};
    }
    return data;
}

TEST_F(ClientPackets, MasterListEntriesEndAtTheirMarkers)
{
    struct master_case_t
    {
        const char *what;
        std::string data;
        int entries;
    };
    // The long list is cut at 256. Its entry 92 has an address byte equal to '\\', which must not
    // be taken for the start of another entry. The truncated entry passes its length of 4, as its
    // zero bytes would otherwise end the string early.
    const master_case_t cases[] = {
        {"300 entries", MasterEntries(300) + "\\EOT", 256},
        {"ended by EOT", MasterEntries(3) + "\\EOT" + MasterEntries(2), 3},
        {"ended by the data", MasterEntries(4), 4},
        {"last entry truncated", MasterEntries(2) + std::string("\\\x0a\x00\x00", 4), 2},
        {"entry not followed by a backslash", MasterEntries(1) + "x" + MasterEntries(1), 1},
        {"text before the first entry", "junk" + MasterEntries(2), 2},
        {"empty list", "\\EOT", 0},
    };
    for (const master_case_t &c : cases)
    {
        net_address_t out[CL_MAX_MASTER_ENTRIES];
        // The length is passed along because the addresses contain zero bytes, so the data cannot
        // be handled as a C string.
        int n = CL_ParseMasterEntries((const uint8_t *)c.data.data(), (int)c.data.size(), out,
                                      CL_MAX_MASTER_ENTRIES);
        EXPECT_EQ(n, c.entries) << c.what;
        // Entry 1 was built from i = 1, hence 10.0.0.1. Shorter lists leave out[1] unset.
        if (n > 1)
        {
            EXPECT_EQ(std::string(NET_FormatAddress(out[1])), "10.0.0.1:27960") << c.what;
        }
    }
}

// True when the server side of the loopback got a packet since the last call.
static bool LoopbackGotPacket()
{
    static uint8_t data[MSG_BufferBytes(MAX_MSGLEN)];
    msg_t msg;
    net_address_t from;
    MSG_SetBufferRaw(&msg, data, MAX_MSGLEN);
    bool got = false;
    // Drains the whole queue, so a packet seen by one call cannot satisfy the next.
    while (NET_TakeLoopbackMessage(NETSIDE_SERVER, &from, &msg))
        got = true;
    return got;
}

TEST_F(ClientPackets, RepliesAreTakenOnlyFromThePeerThatMaySendThem)
{
    cls.state = CLS_CONNECTING;
    NET_ParseAddress("127.0.0.1:27960", &clc.serverAddress);
    Connectionless("challengeResponse 99", "127.0.0.2:27960");
    EXPECT_EQ(cls.state, CLS_CONNECTING);
    // A refused print must leave the stored message empty, since this text is what the user would
    // be shown.
    Connectionless("print\nspoofed\n", "127.0.0.2:27960");
    EXPECT_STREQ(clc.serverMessage, "");
    Connectionless("challengeResponse 99", "127.0.0.1:27961"); // the same host answers
    EXPECT_EQ(cls.state, CLS_CHALLENGING);
    EXPECT_EQ(clc.challenge, 99);
    // What is kept is the text after the "print" line, without the command word.
    Connectionless("print\nserver full\n", "127.0.0.1:27961");
    EXPECT_STREQ(clc.serverMessage, "server full\n");

    // echo answers only the server itself
    NET_ClearLoopback();
    Connectionless("echo hello", "localhost");
    EXPECT_FALSE(LoopbackGotPacket());
    NET_ParseAddress("localhost", &clc.serverAddress);
    Connectionless("echo hello", "localhost");
    EXPECT_TRUE(LoopbackGotPacket());

    // a connectionless disconnect never ends a connection
    cls.state = CLS_CONNECTED;
    Connectionless("disconnect", "localhost");
    EXPECT_EQ(cls.state, CLS_CONNECTED);

    // master lists only from cl_master
    Cvar_ForceSet("cl_master", "127.0.0.1:27950");
    TakeConsole();
    // The same port on another host is not enough; the sender has to match cl_master.
    Connectionless("getserversResponse" + MasterEntries(2) + "\\EOT", "127.0.0.3:27950");
    EXPECT_EQ(TakeConsole().find("CL_ServersResponsePacket"), std::string::npos);
    Connectionless("getserversResponse" + MasterEntries(2) + "\\EOT", "127.0.0.1:27950");
    EXPECT_NE(TakeConsole().find("2 servers parsed"), std::string::npos);
}

// MD5 of prefix followed by the file's bytes. md5sum prints 32 lower-case hex digits and then a
// name, so the first 32 characters are kept and raised to upper case to match cl_guid. Both
// arguments stand in single quotes in the shell command, so neither may contain one.
static std::string Md5Upper(const std::string &path, const std::string &prefix)
{
    std::string command = "(printf '%s' '" + prefix + "'; cat '" + path + "') | md5sum";
    FILE *pipe = popen(command.c_str(), "r");
    char line[64] = {0};
    EXPECT_NE(fgets(line, sizeof(line), pipe), nullptr);
    pclose(pipe);
    std::string digest(line, 32);
    std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
    return digest;
}

TEST_F(ClientPackets, AShortKeyFileIsRebuiltAndTheGuidIsItsDigest)
{
    std::string path = std::string(Cvar_StringValue("fs_homepath")) + "/kkey";
    // The temporary stream closes at the end of this statement, so all 100 bytes are on disk
    // before the client looks at the file.
    std::ofstream(path, std::ios::binary) << std::string(100, 'k');
    TakeConsole();
    CL_CreateKeyFile();
    std::string console = TakeConsole();
    EXPECT_NE(console.find("KKEY file size != 2048, regenerating\n"), std::string::npos);
    EXPECT_NE(console.find("KKEY generated\n"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 2048);
    // The mask drops the file-type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // With a null prefix of length 0 the digest covers the key file alone.
    CL_RefreshGuid(nullptr, 0);
    EXPECT_EQ(Cvar_StringValue("cl_guid"), Md5Upper(path, ""));
    CL_RefreshGuid("127.0.0.1:27960", 15);
    EXPECT_EQ(Cvar_StringValue("cl_guid"), Md5Upper(path, "127.0.0.1:27960"));
    // Both bits must be set; other flags are left open.
    EXPECT_EQ(Cvar_FlagsOf("cl_guid") & 0x42, 0x42);

    // The file now has its 2048 bytes, so it is kept and not generated again.
    CL_CreateKeyFile();
    EXPECT_NE(TakeConsole().find("KKEY found.\n"), std::string::npos);
}
