// Level start on the compiled sample map with the sample module: clocks, config strings,
// the client array resize, and the sample player walked through the world.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/cmd.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/core/zone.h"
#include "engine/server/server_local.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/client_peer.h"
#include "tests/engine/support/game_test_env.h"

namespace
{

class LevelTest : public GameTest
{
  protected:
    void SetUp() override
    {
        StartEngine();
        StartSampleLevel();
    }
    // The reliable commands queued for a client since sequence after.
    static std::vector<std::string> CommandsSince(const server_client_t *cl, int after)
    {
        std::vector<std::string> out;
        for (int s = after + 1; s <= cl->reliableSequence; s++)
            out.push_back(cl->reliableCommands[s & (MAX_RELIABLE_COMMANDS - 1)]);
        return out;
    }
};

TEST_F(LevelTest, AnEmptyLevelStartEndsAtLevelTime400)
{
    EXPECT_EQ(sv.time, 400);
    EXPECT_EQ(svs.time, 400);
    EXPECT_EQ(Cvar_IntValue("sv_running"), 1);
    EXPECT_STREQ(Cvar_StringValue("mapname"), "sample");
    EXPECT_EQ(Cvar_IntValue("sv_serverid"), sv.serverId);
    char text[64];
    SV_GetConfigstring(20, text, sizeof(text));
    EXPECT_STREQ(text, "kagame sample 1"); // set by the module
    SV_GetConfigstring(0, text, sizeof(text));
    EXPECT_EQ(text[0], '\\'); // the serverinfo string
    SV_GetConfigstring(777, text, sizeof(text));
    EXPECT_STREQ(text, "");
}

TEST_F(LevelTest, LongConfigStringsTravelInPieces)
{
    client_peer_t peer;
    peer.pump = [this] { Pump(); };
    ASSERT_EQ(peer.Handshake(), 0);
    const server_client_t *cl = &svs.clients[0];
    struct
    {
        int length;
        std::vector<std::string> expected; // word and piece length
    } cases[] = {
        {999, {"cs 999"}},
        {1000, {"bcs0 999", "bcs2 1"}},
        {2500, {"bcs0 999", "bcs1 999", "bcs2 502"}},
    };
    char fill = 'a';
    for (const auto &c : cases)
    {
        int before = cl->reliableSequence;
        std::string text(c.length, fill++);
        SV_SetConfigstring(40, text.c_str());
        std::vector<std::string> got;
        for (const std::string &command : CommandsSince(cl, before))
        {
            size_t open = command.find('"'), close = command.rfind('"');
            got.push_back(command.substr(0, command.find(' ')) + " " + std::to_string(close - open - 1));
            EXPECT_EQ(command.substr(command.find(' ') + 1, 3), "40 ");
        }
        EXPECT_EQ(got, c.expected) << c.length;
    }
    int before = cl->reliableSequence;
    SV_SetConfigstring(40, std::string(2500, 'c').c_str()); // unchanged: nothing is sent
    EXPECT_EQ(cl->reliableSequence, before);
}

TEST_F(LevelTest, PrimedClientsGetChangedStringsWhenTheyEnter)
{
    client_peer_t peer;
    peer.pump = [this] { Pump(); };
    peer.GetChallenge();
    ASSERT_EQ(peer.Connect("\\name\\p"), "connectResponse");
    peer.slot = 0;
    peer.serverIdOverride = 0;
    peer.SendMessage({}, {});
    peer.serverIdOverride = -1;
    ASSERT_EQ(svs.clients[0].state, CS_PRIMED);
    SV_SetConfigstring(41, "later");
    EXPECT_EQ(svs.clients[0].csUpdated[41], 1);
    int before = svs.clients[0].reliableSequence;
    peer.Receive();
    peer.SendMoves(1, sv.time);
    ASSERT_EQ(svs.clients[0].state, CS_ACTIVE);
    EXPECT_EQ(CommandsSince(&svs.clients[0], before), std::vector<std::string>{"cs 41 \"later\"\n"});
    EXPECT_EQ(svs.clients[0].csUpdated[41], 0);
}

TEST_F(LevelTest, LoweringMaxClientsKeepsConnectedSlots)
{
    int port = OpenUdp();
    std::vector<client_peer_t> peers;
    peers.reserve(3);
    for (int i = 0; i < 3; i++)
    {
        peers.emplace_back(port, 100 + i);
        peers.back().pump = [this] { Pump(true); };
        ASSERT_EQ(peers.back().Handshake(std::string("p").append(std::to_string(i))), i);
    }
    Cvar_SetAsUser("sv_maxclients", "2");
    Cbuf_AddText("map sample\n");
    Cbuf_RunBuffer();
    EXPECT_EQ(Cvar_IntValue("sv_maxclients"), 3);
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(svs.clients[i].state, CS_CONNECTED) << i;
        EXPECT_EQ(svs.clients[i].netchan.kport, 100 + i);
    }
}

// A forced sv_maxclients between level starts (a module's or an operator's) must not send the
// slot loops past the slots that exist: they follow the allocated array until the next level.
TEST_F(LevelTest, MaxClientsRaisedMidLevelLeavesTheSlotLoopsOnTheirArray)
{
    int slots = svs.clientCount;
    Cvar_Assign("sv_maxclients", "64", true);
    SV_SetConfigstring(41, "raised"); // walks every slot
    Pump();
    EXPECT_EQ(svs.clientCount, slots);
    Cbuf_AddText("map sample\n");
    Cbuf_RunBuffer();
    EXPECT_EQ(svs.clientCount, 64);
}

TEST_F(LevelTest, MapCommandsChooseCheatsAndRefuseMissingMaps)
{
    struct
    {
        const char *line;
        const char *cheats;
        const char *gametype;
    } cases[] = {
        {"devmap sample\n", "1", "0"}, {"map sample\n", "0", "0"}, {"spdevmap sample\n", "1", "2"},
        {"spmap sample\n", "0", "2"},  {"map sample\n", "0", "0"}, // single player is left again
    };
    for (const auto &c : cases)
    {
        Cbuf_AddText(c.line);
        Cbuf_RunBuffer();
        EXPECT_EQ(sv.state, SERVER_RUNNING) << c.line;
        EXPECT_STREQ(Cvar_StringValue("sv_cheats"), c.cheats) << c.line;
        Cvar_Get("g_gametype", "0", 0); // the latched value takes effect at registration
        EXPECT_STREQ(Cvar_StringValue("g_gametype"), c.gametype) << c.line;
    }
    int serverId = sv.serverId;
    TakeConsole();
    Cbuf_AddText("map nowhere\n");
    Cbuf_RunBuffer();
    EXPECT_NE(TakeConsole().find("Can't find map maps/nowhere.bsp\n"), std::string::npos);
    EXPECT_EQ(sv.serverId, serverId); // the level goes on
    Cbuf_AddText("killserver\n");
    Cbuf_RunBuffer();
    EXPECT_EQ(Cvar_IntValue("sv_running"), 0);
}

TEST_F(LevelTest, BadIndexesAreDropErrors)
{
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [] { SV_SetConfigstring(1024, "x"); }),
              "SV_SetConfigstring: bad index 1024\n");
    char buffer[8];
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [&] { SV_GetConfigstring(3, buffer, 0); }),
              "SV_GetConfigstring: bufferSize == 0");
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [] { SV_SetUserinfo(8, "x"); }), "SV_SetUserinfo: bad index 8\n");
}

// A string the full small zone cannot hold is fatal, and the old string stays in place for
// the shutdown that frees it.
TEST_F(LevelTest, AConfigStringTooLongForTheZoneKeepsTheOldOne)
{
    SV_SetConfigstring(41, "old");
    std::vector<void *> held;
    std::string error = CoreTest_ErrorText(ERR_FATAL,
                                           [&]
                                           {
                                               for (;;)
                                                   held.push_back(Z_SmallAlloc(4096));
                                           });
    ASSERT_EQ(error.rfind("Z_Malloc: failed", 0), 0u) << error;
    EXPECT_EQ(CoreTest_ErrorText(ERR_FATAL, [] { SV_SetConfigstring(41, std::string(8000, 'x').c_str()); })
                  .rfind("Z_Malloc: failed", 0),
              0u);
    EXPECT_STREQ(sv.configstrings[41], "old");
    for (void *block : held)
        Z_Free(block);
    SV_SetConfigstring(41, "new");
    EXPECT_STREQ(sv.configstrings[41], "new");
}

// The sample module spawns the player at the map's start and walks it with traces.
TEST_F(LevelTest, TheSamplePlayerWalksUntilAWallStopsIt)
{
    client_peer_t peer;
    peer.pump = [this] { Pump(); };
    ASSERT_EQ(peer.Handshake(), 0);
    const game_entity_t *player = SV_EntityAt(0);
    EXPECT_FLOAT_EQ(player->r.currentOrigin[0], 0);
    EXPECT_FLOAT_EQ(player->r.currentOrigin[1], 0);
    EXPECT_FLOAT_EQ(player->r.currentOrigin[2], 40);

    int time = sv.time;
    for (int i = 0; i < 20; i++, time += 320) // +y: yaw 90 degrees
        peer.SendMoves(32, time, 127, 0, 16384);
    EXPECT_GT(player->r.currentOrigin[1], 240);
    EXPECT_LT(player->r.currentOrigin[1], 241);

    // back to the room's middle line, then +x through the doorway and the corridor
    for (int i = 0; i < 200 && player->r.currentOrigin[1] > 1.6f; i++, time += 10)
        peer.SendMoves(1, time, 127, 0, -16384);
    for (int i = 0; i < 10; i++, time += 320)
        peer.SendMoves(32, time, 127, 0, 0);
    EXPECT_GT(player->r.currentOrigin[0], 512) << player->r.currentOrigin[1];
}

} // namespace
