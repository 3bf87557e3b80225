// The server browser: its cache file, list operations, ping slots over UDP on 127.0.0.1, info
// and status answers, the master request and the master's addresses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "engine/client/cl_browser.h"
#include "engine/client/client_local.h"
#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/fs.h"
#include "engine/core/net/msg.h"
#include "engine/core/net/net.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/core/net/net_test_env.h"
#include "tests/engine/platform/scratch_dir.h"
#include "tests/engine/support/fs_fixture.h"
#include "tests/engine/support/server_process.h"

namespace
{

// A failed parse is only reported, not fatal: the caller still gets the address back and runs on,
// with the offending text in the failure message.
net_address_t Address(const char *text)
{
    net_address_t address;
    EXPECT_TRUE(NET_ParseAddress(text, &address)) << text;
    return address;
}

// Zeroing sets each list count and the clock in `cls` to 0. Server entries become all zero bytes,
// which the whole-array comparison in the cache round trip relies on.
void ResetBrowser()
{
    memset(&cl_browser, 0, sizeof(cl_browser));
    memset(&cls, 0, sizeof(cls));
}

// A connectionless payload after its command line, as the connection layer hands it over.
struct packet_t
{
    // The body is followed by zero bytes, but `cursize` covers the body alone, so readers stop at
    // its end. `msg` points into `bytes`, so the packet must outlive every use of `msg`, and a
    // copied packet would still refer to the first one's storage.
    explicit packet_t(const std::string &body)
    {
        bytes.assign(body.begin(), body.end());
        bytes.resize(bytes.size() + MSG_SPARE_BYTES + 1);
        MSG_SetBufferRaw(&msg, bytes.data(), (int)body.size() + 1);
        msg.cursize = (int)body.size();
    }
    std::vector<uint8_t> bytes;
    msg_t msg;
};

} // namespace

// ---- The cache file ----

class ServerCache : public FsTest
{
  protected:
    // The reset comes last, so each test starts from zero counts whatever the start-up before it
    // left in the browser.
    void SetUp() override
    {
        FsTest::SetUp();
        Start();
        ResetBrowser();
    }
    std::string CachePath()
    {
        return home + "/" + SERVER_CACHE_FILE;
    }
    // Writes raw bytes past the saving code, so a test can present headers that CL_SaveServerCache
    // would not produce. The assertion leaves only this helper; the calling test runs on after a
    // failed open.
    void WriteCache(const std::vector<uint8_t> &bytes)
    {
        FILE *file = fopen(CachePath().c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), file);
        fclose(file);
    }
};

TEST_F(ServerCache, RoundTripWritesEveryEntryAndKeepsThreeLists)
{
    // The counts are smaller than the arrays on purpose: they must come back as set, while the
    // file still carries the full arrays.
    cl_browser.numGlobalServers = 2;
    cl_browser.numMplayerServers = 1;
    cl_browser.numFavoriteServers = 1;
    cl_browser.numLocalServers = 5; // never cached
    strcpy(cl_browser.globalServers[1].hostName, "second");
    cl_browser.globalServers[1].adr = Address("10.1.2.3:27961");
    cl_browser.globalServers[4095].ping = 77; // beyond the count, still written
    strcpy(cl_browser.mplayerServers[0].mapName, "q");
    strcpy(cl_browser.favoriteServers[0].game, "fav");
    CL_SaveServerCache();
    // A 16-byte header (three counts and a size word) plus 4096 + 128 + 128 = 4352 entries of 144
    // bytes: 16 + 626688 = 626704. A change to the entry layout or a list size changes this figure
    // and the size word 0x99000 used in the header test.
    ASSERT_EQ(std::filesystem::file_size(CachePath()), 626704u);

    // The copy must be taken before the reset, since it is what the reloaded arrays are compared
    // with.
    client_browser_t saved = cl_browser;
    ResetBrowser();
    CL_LoadServerCache();
    EXPECT_EQ(cl_browser.numGlobalServers, 2);
    EXPECT_EQ(cl_browser.numMplayerServers, 1);
    EXPECT_EQ(cl_browser.numFavoriteServers, 1);
    EXPECT_EQ(cl_browser.numLocalServers, 0);
    // Comparing whole arrays rather than the counted entries is what checks global entry 4095,
    // whose ping of 77 lies far beyond the count of 2.
    EXPECT_EQ(memcmp(cl_browser.globalServers, saved.globalServers, sizeof(saved.globalServers)), 0);
    EXPECT_EQ(memcmp(cl_browser.mplayerServers, saved.mplayerServers, sizeof(saved.mplayerServers)), 0);
    EXPECT_EQ(memcmp(cl_browser.favoriteServers, saved.favoriteServers, sizeof(saved.favoriteServers)), 0);
    char text[64];
    CL_ServerAddressText(AS_GLOBAL, 1, text, sizeof(text));
    EXPECT_STREQ(text, "10.1.2.3:27961");
}

// Header variants: the size word must be exact, counts are cut to their lists, names end
// inside their fields whatever the file holds.
TEST_F(ServerCache, HeaderVariantsAndUnterminatedNames)
{
    // `counts` and `expected` follow the header order: global, mplayer, favorites. `length` is the
    // size of the whole file, header included.
    struct header_case_t
    {
        uint32_t counts[3];
        uint32_t sizeWord;
        size_t length;
        int expected[3];
    };
    // 0x99000 is 626688, the bytes of entries after the header; being off by one rejects the file
    // and leaves all counts at 0. Counts are cut one by one: 5000 becomes 4096, while 0xffffffff,
    // negative as a signed int, becomes 0 and its neighbours keep their 1. The last case has a
    // good header but only 984 bytes behind it.
    const header_case_t cases[] = {
        {{3, 2, 1}, 0x99000, 626704, {3, 2, 1}},
        {{3, 2, 1}, 0, 626704, {0, 0, 0}},
        {{3, 2, 1}, 0x99001, 626704, {0, 0, 0}},
        {{5000, 200, 129}, 0x99000, 626704, {4096, 128, 128}},
        {{0xffffffffu, 1, 1}, 0x99000, 626704, {0, 1, 1}},
        {{3, 2, 1}, 0x99000, 1000, {0, 0, 0}}, // cut short
    };
    for (const header_case_t &c : cases)
    {
        std::vector<uint8_t> bytes(c.length, 'x'); // names with no terminator anywhere
        for (int i = 0; i < 3; i++)
            LE_Write32(bytes.data() + 4 * i, c.counts[i]);
        // The header is laid over the first 16 bytes of the fill, so everything after it stays
        // 'x'.
        LE_Write32(bytes.data() + 12, c.sizeWord);
        WriteCache(bytes);
        // Without this reset a rejected file could pass or fail on the counts left by the case
        // before it.
        ResetBrowser();
        CL_LoadServerCache();
        EXPECT_EQ(cl_browser.numGlobalServers, c.expected[0]) << c.sizeWord << " " << c.counts[0];
        EXPECT_EQ(cl_browser.numMplayerServers, c.expected[1]);
        EXPECT_EQ(cl_browser.numFavoriteServers, c.expected[2]);
        // The second count is nonzero exactly in the cases where the file is accepted. The first
        // would not do: it is 0 in the accepted case with 0xffffffff, where the names must be
        // ended too.
        if (c.expected[1])
        {
            // The fill has no zero byte, so a length of 31 shows that the loader put the
            // terminator in the last byte of a 32-byte field. Entries 127 and 4095 lie beyond some
            // of the counts, so uncounted entries must be treated as well.
            EXPECT_EQ(strlen(cl_browser.mplayerServers[127].hostName), 31u);
            EXPECT_EQ(strlen(cl_browser.favoriteServers[0].game), 31u);
            EXPECT_EQ(strlen(cl_browser.globalServers[4095].mapName), 31u);
        }
    }
}

// ---- Lists ----

class ServerLists : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        CoreTest_ResetCommandsAndCvars();
        ResetBrowser();
    }
};

TEST_F(ServerLists, AddRemoveAndInfoText)
{
    // Results are 1 for added, 0 for an address already listed and -1 for a bad source or a full
    // list. The second call differs in name only, so duplicates are found by address.
    EXPECT_EQ(CL_AddServerToList(AS_FAVORITES, "first name that is longer than thirty-one", "10.0.0.1:5"), 1);
    EXPECT_EQ(CL_AddServerToList(AS_FAVORITES, "again", "10.0.0.1:5"), 0);
    EXPECT_EQ(CL_AddServerToList(AS_FAVORITES, "second", "10.0.0.2"), 1);
    EXPECT_EQ(CL_AddServerToList(7, "bad source", "10.0.0.3"), -1);
    EXPECT_EQ(CL_ServerCountOfSource(AS_FAVORITES), 2);
    // The name is cut to 31 characters, which here ends on the space after "than".
    EXPECT_STREQ(cl_browser.favoriteServers[0].hostName, "first name that is longer than ");
    // A new entry is visible without a call to CL_MarkServerVisible; the ping test on favorites
    // depends on this.
    EXPECT_EQ(CL_ServerIsVisible(AS_FAVORITES, 1), 1);

    char info[MAX_STRING_CHARS];
    CL_ServerInfoText(AS_FAVORITES, 1, info, sizeof(info));
    // each key goes to the front; empty values leave their key out
    EXPECT_STREQ(info, "\\anticheat\\0\\addr\\10.0.0.2:27960\\nettype\\0\\gametype\\0\\maxping\\0"
                       "\\minping\\0\\ping\\0\\sv_maxclients\\0\\clients\\0\\hostname\\second");
    // Index 128 is one past the end of the array, not merely past the count. `info` still holds
    // the previous text, so an empty result proves the buffer was written.
    CL_ServerInfoText(AS_FAVORITES, 128, info, sizeof(info));
    EXPECT_STREQ(info, "");

    // Removal closes the gap: "second" moves from index 1 to 0, so an index kept across a removal
    // may name another server.
    CL_RemoveServerFromList(AS_FAVORITES, "10.0.0.1:5");
    EXPECT_EQ(CL_ServerCountOfSource(AS_FAVORITES), 1);
    EXPECT_STREQ(cl_browser.favoriteServers[0].hostName, "second");

    // Raising the count alone reaches the full-list path without 128 separate adds.
    cl_browser.numFavoriteServers = MAX_OTHER_SERVERS;
    EXPECT_EQ(CL_AddServerToList(AS_FAVORITES, "full", "10.0.0.9"), -1);
}

// Names compare without regard to case: in plain byte order "BETA" would sort before "alpha", yet
// -1 is expected, and "same" equals "SAME". Reverse flips the sign. An unknown key (9) or an index
// past the list (4096) gives 0, the same as a tie.
TEST_F(ServerLists, CompareServersByEveryKey)
{
    server_entry_t *a = &cl_browser.globalServers[0];
    server_entry_t *b = &cl_browser.globalServers[1];
    strcpy(a->hostName, "alpha");
    strcpy(b->hostName, "BETA");
    strcpy(a->mapName, "same");
    strcpy(b->mapName, "SAME");
    a->clients = 2, b->clients = 5;
    a->gameType = 4, b->gameType = 1;
    a->ping = 50, b->ping = 50;
    struct compare_case_t
    {
        int key, reverse, n1, n2, expected;
    };
    const compare_case_t cases[] = {
        {SORT_HOST, 0, 0, 1, -1},   {SORT_HOST, 1, 0, 1, 1},
        {SORT_MAP, 0, 0, 1, 0},     {SORT_CLIENTS, 0, 0, 1, -1},
        {SORT_CLIENTS, 1, 0, 1, 1}, {SORT_GAME, 0, 0, 1, 1},
        {SORT_PING, 0, 0, 1, 0},    {9, 0, 0, 1, 0},
        {SORT_HOST, 0, 0, 4096, 0},
    };
    for (const compare_case_t &c : cases)
        EXPECT_EQ(CL_CompareServers(AS_GLOBAL, c.key, c.reverse, c.n1, c.n2), c.expected)
            << c.key << " " << c.reverse;
}

TEST_F(ServerLists, MasterEntriesFillTheAskedListAndKeepSpares)
{
    std::vector<net_address_t> addresses(300);
    for (int i = 0; i < 300; i++)
        addresses[i] = Address(("10.0." + std::to_string(i / 200) + "." + std::to_string(i % 200)).c_str());
    // -1 is the count a list has while a master request is outstanding, so storing must start at
    // entry 0 and not add to the -1. Of the 300 addresses 128 fit and the other 172 are dropped,
    // since only the global list keeps spares.
    cl_browser.numMplayerServers = -1;
    EXPECT_EQ(CL_StoreMasterEntries(1, addresses.data(), 300), 128);
    EXPECT_EQ(cl_browser.numMplayerServers, 128);
    EXPECT_EQ(cl_browser.mplayerServers[127].ping, -1);
    EXPECT_EQ(cl_browser.numGlobalServerAddresses, 0);

    // Only 100 places are left, so addresses 0 to 99 enter the list and 100 to 299 become spares.
    // The result counts both: 4096 + 200 = 4296.
    cl_browser.numGlobalServers = MAX_GLOBAL_SERVERS - 100;
    EXPECT_EQ(CL_StoreMasterEntries(0, addresses.data(), 300), MAX_GLOBAL_SERVERS + 200);
    EXPECT_EQ(cl_browser.numGlobalServers, MAX_GLOBAL_SERVERS);
    EXPECT_EQ(cl_browser.numGlobalServerAddresses, 200);
    EXPECT_TRUE(NET_CompareAdr(cl_browser.globalServerAddresses[0], addresses[100]));
}

// ---- Over UDP ----

class BrowserNet : public ::testing::Test
{
  protected:
    // The cvars the browser reads are registered here because no client start-up runs. The
    // assertion on the bound port is fatal in SetUp, so a test body never runs without a socket;
    // TearDown still does.
    void SetUp() override
    {
        NetTest_Reset();
        ResetBrowser();
        Cvar_Get("cl_maxPing", "800", 0);
        Cvar_Get("cl_serverStatusResendTime", "750", 0);
        Cvar_Get("cl_master", "", 0);
        Cvar_Get("fs_restrict", "0", 0);
        NetTest_UseLocalPort(NetTest_FreePortRun(NET_PORT_TRIES));
        NET_Startup();
        ASSERT_NE(NET_BoundPort(), 0);
    }
    void TearDown() override
    {
        NET_Shutdown();
    }
    // Calls the handler directly on the tokenized line, so the command need not be registered.
    static void Run(const char *line, void (*handler)())
    {
        Cmd_Tokenize(line);
        handler();
    }
    // Keeps every byte, zeros included, so the exact comparisons would also catch a stray
    // terminator at the end of a datagram.
    static std::string Text(const std::vector<uint8_t> &datagram)
    {
        return std::string(datagram.begin(), datagram.end());
    }
    static std::string PeerText(const udp_peer_t &peer)
    {
        return "127.0.0.1:" + std::to_string(peer.Port());
    }
};

TEST_F(BrowserNet, PingSlotWaitsAtLeastAHundredMillisecondsThenCompletes)
{
    udp_peer_t server;
    // A limit below 100 ms, so the floor of 100 decides and not the cvar: at ages 50 and 99 the
    // slot still reports 0, and at 100 it gives up and reports 100.
    Cvar_ForceSet("cl_maxPing", "50");
    cls.realtime = 1000;
    Run(("ping " + PeerText(server)).c_str(), CL_PingCommand);
    EXPECT_EQ(Text(server.Receive(1000)), "\xff\xff\xff\xffgetinfo xxx");
    EXPECT_EQ(CL_PendingPingCount(), 1);

    // The test doesn't assume which slot the command picks; a nonzero port marks the one in use,
    // and only one ping is pending.
    int slot = -1;
    for (int i = 0; i < MAX_PINGREQUESTS; i++)
        if (cl_browser.pingList[i].adr.port)
            slot = i;
    ASSERT_GE(slot, 0);
    char text[MAX_STRING_CHARS];
    // A start value the call would not return, so the 0 read below must have been written by it.
    int ping = -5;
    for (int age : {50, 99})
    {
        cls.realtime = 1000 + age;
        CL_PingSlotResult(slot, text, sizeof(text), &ping);
        EXPECT_EQ(ping, 0) << age;
    }
    EXPECT_EQ(std::string(text), PeerText(server));
    cls.realtime = 1100;
    CL_PingSlotResult(slot, text, sizeof(text), &ping);
    EXPECT_EQ(ping, 100);

    // an answer completes the slot with the time it took and the sender's net type
    cls.realtime = 1040;
    packet_t reply("\\protocol\\68\\hostname\\far\\clients\\3");
    CL_BrowserInfoResponse(Address(PeerText(server).c_str()), &reply.msg);
    CL_PingSlotResult(slot, text, sizeof(text), &ping);
    EXPECT_EQ(ping, 41);
    CL_PingSlotInfo(slot, text, sizeof(text));
    EXPECT_STREQ(text, "\\nettype\\1\\protocol\\68\\hostname\\far\\clients\\3");

    // slot numbers from outside the pool give nothing
    for (int n : {-1, MAX_PINGREQUESTS, 1 << 30})
    {
        ping = 9;
        strcpy(text, "stale");
        CL_PingSlotResult(n, text, sizeof(text), &ping);
        EXPECT_EQ(ping, 0) << n;
        EXPECT_STREQ(text, "") << n;
        strcpy(text, "stale");
        CL_PingSlotInfo(n, text, sizeof(text));
        EXPECT_STREQ(text, "") << n;
    }
}

TEST_F(BrowserNet, VisiblePingsPumpTheListAndFreeAnsweredSlots)
{
    udp_peer_t first, second;
    // Pointers are used because a braced list of the peers themselves would copy them, sockets
    // included.
    for (const udp_peer_t *peer : {&first, &second})
        CL_AddServerToList(AS_FAVORITES, "fav", PeerText(*peer).c_str());
    CL_ResetServerPings(AS_FAVORITES);
    cls.realtime = 500;
    EXPECT_TRUE(CL_UpdateVisiblePings(AS_FAVORITES));
    EXPECT_EQ(CL_PendingPingCount(), 2);
    EXPECT_EQ(Text(first.Receive(1000)), "\xff\xff\xff\xffgetinfo xxx");
    EXPECT_EQ(Text(second.Receive(1000)), "\xff\xff\xff\xffgetinfo xxx");

    // 520 - 500 + 1 gives the ping of 21 expected below.
    cls.realtime = 520;
    packet_t reply("\\protocol\\68\\hostname\\one\\mapname\\m1\\sv_maxclients\\8");
    CL_BrowserInfoResponse(Address(PeerText(first).c_str()), &reply.msg);
    EXPECT_TRUE(CL_UpdateVisiblePings(AS_FAVORITES));
    EXPECT_EQ(CL_PendingPingCount(), 1); // the answered slot is free again
    EXPECT_EQ(CL_ServerPingOfSource(AS_FAVORITES, 0), 21);
    EXPECT_STREQ(cl_browser.favoriteServers[0].hostName, "one");
    EXPECT_EQ(cl_browser.favoriteServers[0].maxClients, 8);
    EXPECT_EQ(second.Receive(50).size(), 0u); // no second request while one waits
}

TEST_F(BrowserNet, InfoResponsesFillTheLocalListOnlyAfterALocalScan)
{
    net_address_t lan = Address("127.0.0.1:27960");
    // Both entries lie beyond their lists' counts of 0, and the ping answer at the end must update
    // them all the same.
    cl_browser.globalServers[3].adr = lan;
    cl_browser.favoriteServers[0].adr = lan;
    // The query only marks the list outstanding: it goes where no test's master listens
    // (the master-port test binds 127.0.0.1:27950 while tests run side by side).
    Cvar_ForceSet("cl_master", "127.0.0.2");
    Run("globalservers 1 68", CL_GlobalServersCommand);
    packet_t reply("\\protocol\\68\\hostname\\lan");
    CL_BrowserInfoResponse(lan, &reply.msg);
    EXPECT_EQ(cl_browser.numLocalServers, 0);

    Run("localservers", CL_LocalServersCommand);
    // The scan is now active, but an answer with protocol 67 must still be left out of the list.
    packet_t other("\\protocol\\67\\hostname\\old");
    CL_BrowserInfoResponse(Address("127.0.0.1:27961"), &other.msg);
    EXPECT_EQ(cl_browser.numLocalServers, 0);
    packet_t again("\\protocol\\68\\hostname\\lan");
    print_capture_t printed;
    CL_BrowserInfoResponse(lan, &again.msg);
    CL_BrowserInfoResponse(lan, &again.msg);
    EXPECT_EQ(cl_browser.numLocalServers, 1);
    EXPECT_EQ(cl_browser.localServers[0].ping, -1);
    EXPECT_EQ(cl_browser.localServers[0].netType, ADDR_IP);

    // an answer to a ping updates every list that holds the server
    Run("ping 127.0.0.1:27960", CL_PingCommand);
    packet_t answer("\\protocol\\68\\hostname\\pinged");
    CL_BrowserInfoResponse(lan, &answer.msg);
    EXPECT_STREQ(cl_browser.globalServers[3].hostName, "pinged");
    EXPECT_STREQ(cl_browser.favoriteServers[0].hostName, "pinged");
    EXPECT_STREQ(cl_browser.localServers[0].hostName, "pinged");
}

TEST_F(BrowserNet, GlobalServersAsksTheMasterOnItsPort)
{
    udp_peer_t master(PORT_MASTER);
    if (master.fd < 0 || master.Port() != PORT_MASTER)
        GTEST_SKIP() << "port 27950 is taken";
    Cvar_ForceSet("cl_master", "");                     // an earlier test of this program may have saved one
    Run("globalservers 0 68", CL_GlobalServersCommand); // no master set: nothing goes out
    EXPECT_EQ(master.Receive(50).size(), 0u);

    // The port given here is ignored: the request must arrive at PORT_MASTER, where the test
    // listens, not at 1234.
    Cvar_ForceSet("cl_master", "127.0.0.1:1234");
    {
        // The inner block ends this capture before the next one begins further down.
        print_capture_t printed;
        Run("globalservers 0 68 full empty", CL_GlobalServersCommand);
        EXPECT_EQ(printed.Text(), "Requesting servers from the master...\n");
    }
    EXPECT_EQ(Text(master.Receive(1000)), "\xff\xff\xff\xffgetservers 68 full empty");
    // -1 marks the list as waiting for the master, as opposed to 0 for an empty answer.
    EXPECT_EQ(cl_browser.numGlobalServers, -1);
    EXPECT_EQ(cls.lastGlobalMaster, 0);

    // With fs_restrict set, "demo" is added to the request although the command line has no
    // keywords.
    Cvar_ForceSet("fs_restrict", "1");
    Run("globalservers 1 67", CL_GlobalServersCommand);
    EXPECT_EQ(Text(master.Receive(1000)), "\xff\xff\xff\xffgetservers 67 demo");
    EXPECT_EQ(cl_browser.numMplayerServers, -1);
    EXPECT_EQ(cls.lastGlobalMaster, 1);

    print_capture_t printed;
    Run("globalservers 0", CL_GlobalServersCommand);
    EXPECT_EQ(printed.Text(), "usage: globalservers <master# 0-1> <protocol> [keywords]\n");
}

TEST_F(BrowserNet, StatusQueriesAndPrintedStatus)
{
    udp_peer_t server;
    std::string address = PeerText(server);
    char text[SERVER_STATUS_CHARS];
    cls.realtime = 100;
    EXPECT_EQ(CL_QueryServerStatus(address.c_str(), text, sizeof(text)), 0); // all slots start used
    // A null address frees the status slots. The query before it found none free and sent nothing:
    // two queries, yet one datagram is received and the later 50 ms wait finds no other.
    CL_QueryServerStatus(nullptr, nullptr, 0);
    EXPECT_EQ(CL_QueryServerStatus(address.c_str(), text, sizeof(text)), 0);
    EXPECT_EQ(Text(server.Receive(1000)), "\xff\xff\xff\xffgetstatus");
    // The first request went out at 100 and the resend time is 750, so 800 is too early (700 ms)
    // and 851 is due (751 ms).
    cls.realtime = 800; // not yet due for a resend
    EXPECT_EQ(CL_QueryServerStatus(address.c_str(), text, sizeof(text)), 0);
    EXPECT_EQ(server.Receive(50).size(), 0u);
    cls.realtime = 851;
    EXPECT_EQ(CL_QueryServerStatus(address.c_str(), text, sizeof(text)), 0);
    EXPECT_EQ(Text(server.Receive(1000)), "\xff\xff\xff\xffgetstatus");

    packet_t reply("\\sv_hostname\\box\\g_gametype\\0\n5 40 \"Pat\"\n7 12\n");
    CL_BrowserStatusResponse(Address(address.c_str()), &reply.msg);
    EXPECT_EQ(CL_QueryServerStatus(address.c_str(), text, sizeof(text)), 1);
    // Each newline becomes a backslash, and one more separates the settings from the players, so
    // the double backslash marks where the player lines begin.
    EXPECT_STREQ(text, "\\sv_hostname\\box\\g_gametype\\0\\\\5 40 \"Pat\"\\7 12\\");

    // "serverstatus" prints the answer
    Run(("serverstatus " + address).c_str(), CL_ServerStatusCommand);
    EXPECT_EQ(Text(server.Receive(1000)), "\xff\xff\xff\xffgetstatus");
    // The capture starts after the command, so it holds just what the answer prints. Setting names
    // are padded to 24 columns, and a player line without a name prints "unknown".
    print_capture_t printed;
    packet_t again("\\sv_hostname\\box\n5 40 \"Pat\"\n7 12\n");
    CL_BrowserStatusResponse(Address(address.c_str()), &again.msg);
    EXPECT_EQ(printed.Text(), "Server settings:\n"
                              "sv_hostname             box\n"
                              "\nPlayers:\n"
                              "num: score: ping: name:\n"
                              "0    5      40    \"Pat\"\n"
                              "1    7      12    unknown\n");
}

TEST_F(BrowserNet, ServerStatusWithoutAServerNeedsAConnection)
{
    print_capture_t printed;
    // CLS_CONNECTED is not far enough along for the command to fall back on the current server.
    cls.state = CLS_CONNECTED;
    Run("serverstatus", CL_ServerStatusCommand);
    EXPECT_EQ(printed.Text(), "Not connected to a server.\nUsage: serverstatus [server]\n");
}

// A server on the local network: bound to every address, so it hears broadcasts.
struct lan_server_t
{
    // Binding to port 0 lets the system pick a free port, and getsockname writes it back into
    // `any`. A port of 0 afterwards means some step failed, which the test asserts on.
    lan_server_t()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in any = {};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof(any);
        if (fd < 0 || bind(fd, (sockaddr *)&any, sizeof(any)) < 0 ||
            getsockname(fd, (sockaddr *)&any, &length) < 0)
            port = 0;
        else
            port = ntohs(any.sin_port);
    }
    ~lan_server_t()
    {
        if (fd >= 0)
            close(fd);
    }
    // One datagram within timeoutMs (a bound, not a measurement); empty when none.
    std::string Receive(int timeoutMs, sockaddr_in *from)
    {
        pollfd wait = {fd, POLLIN, 0};
        if (poll(&wait, 1, timeoutMs) <= 0)
            return "";
        char data[2048];
        socklen_t length = sizeof(*from);
        ssize_t got = recvfrom(fd, data, sizeof(data), 0, (sockaddr *)from, &length);
        return got > 0 ? std::string(data, (size_t)got) : "";
    }
    void Reply(const sockaddr_in &to, const std::string &text)
    {
        sendto(fd, text.data(), text.size(), 0, (const sockaddr *)&to, sizeof(to));
    }
    int fd, port;
};

// Hands the next datagram for the client to the browser as the connection layer does: the
// command line read, the rest for the handler.
static void DeliverInfoResponse()
{
    // The buffer is larger than the MAX_MSGLEN given to the message, by the room MSG_BufferBytes
    // adds.
    static uint8_t buffer[MSG_BufferBytes(MAX_MSGLEN)];
    msg_t msg;
    MSG_SetBufferRaw(&msg, buffer, MAX_MSGLEN);
    net_address_t from;
    ASSERT_EQ(NetTest_WaitPacket(&from, &msg), 1);
    // These two reads are needed, not just checks: they move the read position past the four 0xff
    // bytes and the command line, so the handler starts at the info string.
    EXPECT_EQ(MSG_Fetch32(&msg), -1);
    EXPECT_STREQ(MSG_FetchLine(&msg), "infoResponse");
    CL_BrowserInfoResponse(from, &msg);
}

TEST_F(BrowserNet, LocalServersFindsAServerByBroadcastAndPingsIt)
{
    lan_server_t server;
    ASSERT_NE(server.port, 0);
    // The loopback broadcast address keeps the scan on this machine while still taking the
    // broadcast path. The first scanned port is moved to the one the system gave the server.
    const uint8_t loopbackBroadcast[4] = {127, 255, 255, 255};
    memcpy(net_broadcastIp, loopbackBroadcast, 4);
    cl_lanFirstPort = server.port;
    Run("localservers", CL_LocalServersCommand);
    // ResetBrowser doesn't touch these two globals, so they are put back here, before any
    // assertion can end the test early.
    memcpy(net_broadcastIp, "\xff\xff\xff\xff", 4);
    cl_lanFirstPort = PORT_SERVER;

    sockaddr_in client;
    EXPECT_EQ(server.Receive(1000, &client), "\xff\xff\xff\xffgetinfo xxx");
    EXPECT_EQ(server.Receive(1000, &client), "\xff\xff\xff\xffgetinfo xxx"); // sent twice
    // The request must leave from the client's own bound socket, or the server's reply would not
    // reach the port the client reads.
    EXPECT_EQ(ntohs(client.sin_port), NET_BoundPort());
    server.Reply(client, "\xff\xff\xff\xffinfoResponse\n\\protocol\\68\\hostname\\lan box");
    DeliverInfoResponse();
    ASSERT_EQ(CL_ServerCountOfSource(AS_LOCAL), 1);
    char text[64];
    CL_ServerAddressText(AS_LOCAL, 0, text, sizeof(text));
    EXPECT_EQ(std::string(text), "127.0.0.1:" + std::to_string(server.port));

    // the ui shows the list and pumps its pings
    CL_MarkServerVisible(AS_LOCAL, -1, 1);
    cls.realtime = 200;
    EXPECT_TRUE(CL_UpdateVisiblePings(AS_LOCAL));
    EXPECT_EQ(server.Receive(1000, &client), "\xff\xff\xff\xffgetinfo xxx");
    // 230 - 200 + 1 gives the ping of 31 expected below.
    cls.realtime = 230;
    server.Reply(client, "\xff\xff\xff\xffinfoResponse\n\\protocol\\68\\hostname\\lan box\\clients\\2");
    DeliverInfoResponse();
    EXPECT_TRUE(CL_UpdateVisiblePings(AS_LOCAL));
    EXPECT_EQ(CL_PendingPingCount(), 0);
    EXPECT_EQ(CL_ServerPingOfSource(AS_LOCAL, 0), 31);
    EXPECT_STREQ(cl_browser.localServers[0].hostName, "lan box");
    EXPECT_EQ(cl_browser.localServers[0].clients, 2);
}

// A dedicated server in its own process, listening on every address, answers the scan and
// then the ping.
TEST_F(BrowserNet, LocalServersFindsARunningServerAndPingsIt)
{
    int port = NetTest_FreePortRun(NET_PORT_TRIES);
    ASSERT_NE(port, 0);
    server_process_t server;
    server.Start(ServerProcess_DedicatedSample(TestScratch_Path("lan_home"), "localhost", port));
    ASSERT_TRUE(server.WaitFor("kagame: level ready")) << server.text;
    ASSERT_NE(server.text.find("Opening IP socket: localhost:"), std::string::npos) << server.text;
    // The port is read from the server's own output, since it may have bound a different one from
    // the port asked for.
    int serverPort = ServerProcess_BoundPort(server.text);

    const uint8_t loopbackBroadcast[4] = {127, 255, 255, 255};
    memcpy(net_broadcastIp, loopbackBroadcast, 4);
    cl_lanFirstPort = serverPort;
    Run("localservers", CL_LocalServersCommand);
    memcpy(net_broadcastIp, "\xff\xff\xff\xff", 4);
    cl_lanFirstPort = PORT_SERVER;
    DeliverInfoResponse(); // one answer for each of the two scans
    // Both scan answers must be drained before the ping goes out; one left in the socket would be
    // taken for the ping's answer. The second must not add the server again.
    DeliverInfoResponse();
    ASSERT_EQ(CL_ServerCountOfSource(AS_LOCAL), 1);
    EXPECT_EQ(ntohs(cl_browser.localServers[0].adr.port), serverPort);

    CL_MarkServerVisible(AS_LOCAL, -1, 1);
    cls.realtime = 100;
    EXPECT_TRUE(CL_UpdateVisiblePings(AS_LOCAL));
    // The test sets the clock, so the result is 105 - 100 + 1 = 6 however long the real server
    // takes to answer.
    cls.realtime = 105;
    DeliverInfoResponse();
    EXPECT_TRUE(CL_UpdateVisiblePings(AS_LOCAL));
    EXPECT_EQ(CL_ServerPingOfSource(AS_LOCAL, 0), 6);
    EXPECT_STREQ(cl_browser.localServers[0].mapName, "sample");

    server.Type("quit\n");
    server.Finish();
}
