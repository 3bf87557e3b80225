// Address parsing, printing, comparison, the local-network test and error names.
#include <arpa/inet.h>
#include <cerrno>
#include <gtest/gtest.h>

#include "engine/core/net/net.h"
#include "engine/core/net/net_internal.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/core/net/net_test_env.h"

// Checks how text becomes an address, how addresses print and compare, which count as local, and
// how a socket error gets its name. Expected addresses are built by hand with Ip, so the compare
// and local-network tests don't depend on the parser. The fixture resets the network state before
// each test, because registered local addresses and the noted error outlive a single call.
static net_address_t Ip(int a, int b, int c, int d, int port = 0)
{
    net_address_t r = {};
    r.type = ADDR_IP;
    r.ip[0] = (uint8_t)a;
    r.ip[1] = (uint8_t)b;
    r.ip[2] = (uint8_t)c;
    r.ip[3] = (uint8_t)d;
    // The port is held in network byte order; the parse test turns it back with ntohs.
    r.port = htons((uint16_t)port);
    return r;
}

class NetAddress : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The local-network test needs an empty address list at its start: it expects exactly the
        // three addresses it adds to be printed.
        NetTest_Reset();
    }
};

TEST_F(NetAddress, ParseTable)
{
    struct row_t
    {
        const char *text;
        bool ok;
        int type;
        uint8_t ip[4];
        int port;
    };
    // Without a colon the port is 27960, while a colon with nothing after it gives 0. Too large a
    // port keeps its low 16 bits: 70000 becomes 4464. The broadcast address is refused with or
    // without a port.
    const row_t rows[] = {
        {"localhost", true, ADDR_LOOPBACK, {0, 0, 0, 0}, 0},
        {"LOCALHOST", true, ADDR_IP, {127, 0, 0, 1}, 27960}, // only the exact word is loopback
        {"10.0.0.1", true, ADDR_IP, {10, 0, 0, 1}, 27960},
        {"10.0.0.1:28000", true, ADDR_IP, {10, 0, 0, 1}, 28000},
        {"192.168.7.9:70000", true, ADDR_IP, {192, 168, 7, 9}, 70000 & 0xFFFF},
        {"1.2.3.4:", true, ADDR_IP, {1, 2, 3, 4}, 0},
        {"255.255.255.255", false, ADDR_BAD, {0, 0, 0, 0}, 0},
        {"255.255.255.255:27960", false, ADDR_BAD, {0, 0, 0, 0}, 0},
        {"1.2.3.999", false, ADDR_BAD, {0, 0, 0, 0}, 0},
        {"1.2.3.4x", false, ADDR_BAD, {0, 0, 0, 0}, 0},
    };
    for (const row_t &row : rows)
    {
        SCOPED_TRACE(row.text);
        net_address_t a;
        EXPECT_EQ(NET_ParseAddress(row.text, &a), row.ok);
        EXPECT_EQ(a.type, row.type);
        // For loopback and refused rows only the type is compared, so their zero ip and port
        // columns are fillers.
        if (row.ok && row.type == ADDR_IP)
        {
            EXPECT_EQ(0, memcmp(a.ip, row.ip, 4));
            EXPECT_EQ(ntohs(a.port), row.port);
        }
        // The address starts uninitialised, so this zero must come from the parser, for refused
        // text too.
        EXPECT_EQ(a.pad, 0);
    }
}

TEST_F(NetAddress, OverlongTextIsCutNotOverrun)
{
    std::string text = "10.1.2.3:" + std::string(3000, '7');
    net_address_t a;
    EXPECT_TRUE(NET_ParseAddress(text.c_str(), &a));
    EXPECT_EQ(a.ip[0], 10);
}

TEST_F(NetAddress, SysStringToAdrHasNoPort)
{
    net_address_t a;
    ASSERT_TRUE(Sys_StringToAdr("127.0.0.1", &a));
    EXPECT_EQ(a.type, ADDR_IP);
    // Unlike NET_ParseAddress, no default port is filled in here.
    EXPECT_EQ(a.port, 0);
    EXPECT_FALSE(Sys_StringToAdr("300.1.1.1", &a));
}

TEST_F(NetAddress, FormatAndCompare)
{
    net_address_t loop = {};
    loop.type = ADDR_LOOPBACK;
    // A zeroed address has the bot type, which prints but can't be compared: even against itself
    // the result is false, with a message.
    net_address_t bot = {};
    EXPECT_STREQ(NET_FormatAddress(loop), "loopback");
    EXPECT_STREQ(NET_FormatAddress(bot), "bot");
    EXPECT_STREQ(NET_FormatAddress(Ip(192, 168, 1, 200, 65535)), "192.168.1.200:65535");

    EXPECT_TRUE(NET_CompareAdr(Ip(1, 2, 3, 4, 5), Ip(1, 2, 3, 4, 5)));
    EXPECT_FALSE(NET_CompareAdr(Ip(1, 2, 3, 4, 5), Ip(1, 2, 3, 4, 6)));
    // The base comparison ignores the port, here 5 against 6.
    EXPECT_TRUE(NET_CompareBaseAdr(Ip(1, 2, 3, 4, 5), Ip(1, 2, 3, 4, 6)));
    EXPECT_FALSE(NET_CompareBaseAdr(Ip(1, 2, 3, 4), Ip(1, 2, 3, 5)));
    EXPECT_TRUE(NET_CompareAdr(loop, loop));
    EXPECT_FALSE(NET_CompareAdr(loop, Ip(127, 0, 0, 1)));
    EXPECT_TRUE(NET_IsLoopback(loop));

    print_capture_t capture;
    EXPECT_FALSE(NET_CompareAdr(bot, bot));
    EXPECT_FALSE(NET_CompareBaseAdr(bot, bot));
    EXPECT_EQ(capture.Text(), "NET_CompareAdr: bad address type\nNET_CompareBaseAdr: bad address type\n");
}

TEST_F(NetAddress, LocalNetworkByRangeAndClass)
{
    net_address_t loop = {};
    loop.type = ADDR_LOOPBACK;
    net_address_t bad = {};
    bad.type = ADDR_BAD;
    EXPECT_TRUE(NET_OnLocalNetwork(loop));
    EXPECT_FALSE(NET_OnLocalNetwork(bad));

    struct row_t
    {
        net_address_t a;
        bool local;
    };
    // These run before any local address is added, so only the fixed ranges decide. The rows
    // 172.15 and 172.32 sit just outside 172.16 to 172.31.
    const row_t byRange[] = {
        {Ip(10, 200, 1, 1), true},   {Ip(172, 15, 0, 1), false}, {Ip(172, 16, 0, 1), true},
        {Ip(172, 31, 255, 1), true}, {Ip(172, 32, 0, 1), false}, {Ip(192, 168, 0, 1), true},
        {Ip(192, 169, 0, 1), false}, {Ip(127, 0, 0, 1), true},   {Ip(127, 0, 0, 2), false},
        {Ip(8, 8, 8, 8), false},
    };
    for (const row_t &row : byRange)
    {
        SCOPED_TRACE(NET_FormatAddress(row.a));
        EXPECT_EQ(NET_OnLocalNetwork(row.a), row.local);
    }

    const uint8_t classA[4] = {44, 1, 2, 3}, classB[4] = {150, 7, 1, 1}, classC[4] = {200, 9, 9, 1};
    NET_AddLocalAddress(classA);
    NET_AddLocalAddress(classB);
    NET_AddLocalAddress(classC);
    const row_t byClass[] = {
        {Ip(44, 99, 99, 99), true}, {Ip(45, 1, 2, 3), false},   {Ip(150, 7, 200, 1), true},
        {Ip(150, 8, 1, 1), false},  {Ip(200, 9, 9, 250), true}, {Ip(200, 9, 8, 1), false},
    };
    for (const row_t &row : byClass)
    {
        SCOPED_TRACE(NET_FormatAddress(row.a));
        EXPECT_EQ(NET_OnLocalNetwork(row.a), row.local);
    }

    print_capture_t capture; // "showip"
    NET_PrintLocalAddresses();
    EXPECT_EQ(capture.Text(), "IP: 44.1.2.3\nIP: 150.7.1.1\nIP: 200.9.9.1\n");
}

TEST_F(NetAddress, ErrorNames)
{
    // NET_ErrorText takes no argument and names the code last noted from errno, so errno is set
    // directly before each note.
    errno = EWOULDBLOCK;
    NET_NoteSocketError();
    EXPECT_STREQ(NET_ErrorText(), "EWOULDBLOCK");
    errno = ECONNABORTED; // a plain name, like every other code
    NET_NoteSocketError();
    EXPECT_STREQ(NET_ErrorText(), "ECONNABORTED");
    // A code outside the known names reads as "NO ERROR", even though errno is nonzero.
    errno = ECHILD;
    NET_NoteSocketError();
    EXPECT_STREQ(NET_ErrorText(), "NO ERROR");
}
