// Operator commands on the running sample level: the status table, kicks, the userinfo
// dump, map restarts, single-player maps and console chat.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/cmd.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/server/server_local.h"
#include "engine/shared/k_string.h"
#include "tests/engine/core/net/net_test_env.h"
#include "tests/engine/support/client_peer.h"
#include "tests/engine/support/game_test_env.h"

namespace
{

// Drives console commands against a live sample level and checks three results: the text printed,
// the client slots in svs, and the reliable commands queued for clients. The fixture connects one
// peer, which takes slot 0 and counts as the host, so added bots start at slot 1. Tests then edit
// slots by hand to set up a case, run a line and compare. Values such as reliableSequence, the
// level time or the server id have to be read before the command whose effect is measured.
class OperatorTest : public GameTest
{
  protected:
    void SetUp() override
    {
        StartEngine();
        StartSampleLevel();
        host.pump = [this] { Pump(); };
        ASSERT_EQ(host.Handshake("host"), 0);
    }
    // The first TakeConsole throws away earlier output, so the result holds only what this line
    // printed. A newline inside line separates commands that run in the same buffer pass.
    std::string Run(const std::string &line)
    {
        TakeConsole();
        Cbuf_AddText((line + "\n").c_str());
        Cbuf_RunBuffer();
        return TakeConsole();
    }
    int AddBot(const char *name)
    {
        int slot = SV_AllocBotSlot();
        EXPECT_GE(slot, 0);
        K_strncpyz(svs.clients[slot].name, name, MAX_NAME_LENGTH);
        return slot;
    }
    // The reliable commands queued for a client after sequence after.
    static std::vector<std::string> CommandsSince(const server_client_t *cl, int after)
    {
        std::vector<std::string> out;
        // The commands sit in a ring indexed by the low bits of the sequence. With after at 5 and
        // reliableSequence at 7 this yields commands 6 and 7. The result is complete only while no
        // more than MAX_RELIABLE_COMMANDS were queued since.
        for (int s = after + 1; s <= cl->reliableSequence; s++)
            out.push_back(cl->reliableCommands[s & (MAX_RELIABLE_COMMANDS - 1)]);
        return out;
    }
    client_peer_t host;
};

TEST_F(OperatorTest, StatusTable)
{
    server_client_t *cl = svs.clients;
    // Ping, rate and packet time are pinned because the table is compared character by character.
    cl[0].ping = 50;
    cl[0].rate = 25000;
    cl[0].lastPacketTime = svs.time;
    AddBot("botty");
    cl[2].state = CS_ZOMBIE;
    K_strncpyz(cl[2].name, "AVeryLongPlayer^1Name", MAX_NAME_LENGTH);
    cl[2].netchan.remoteAddress = NetTest_Loopback4(27961);
    cl[2].netchan.kport = 7;
    cl[2].rate = 3000;
    // The lastmsg column is svs.time minus this value, hence 1234 in the zombie's row and 0 in the
    // host's.
    cl[2].lastPacketTime = svs.time - 1234;
    std::string console = Run("status"); // the test console shows names without colours
    // The third name shows 19 letters in a 15-wide column. It is not cut, so the rest of its row
    // shifts right.
    const std::string expected =
        "map: sample\n"
        "num score ping name            lastmsg address               kport rate\n"
        "--- ----- ---- --------------- ------- --------------------- ----- -----\n"
        "  0     0   50 host                  0 loopback               4321 25000\n"
        "  1     0    0 botty                 0 bot                       0 16384\n"
        "  2     0 ZMBI AVeryLongPlayerName   1234 127.0.0.1:27961           7  3000\n"
        "\n";
    EXPECT_EQ(console.substr(console.find("map: ")), expected);
}

TEST_F(OperatorTest, KicksSpareTheHostAndStartTheZombieTime)
{
    int bob = AddBot("^1Bob");
    int other = AddBot("other");
    int seen = svs.clients[0].reliableSequence;

    // Moving the clock first makes the kick's time stamp differ from the one the slot got when the
    // bot was added.
    svs.time += 300;
    // The name matches without its colour code and regardless of case.
    Run("kick bob");
    EXPECT_EQ(svs.clients[bob].state, CS_ZOMBIE);
    EXPECT_EQ(svs.clients[bob].lastPacketTime, svs.time);
    EXPECT_EQ(svs.clients[other].state, CS_ACTIVE);
    Run("kick host");
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    std::vector<std::string> told = CommandsSince(&svs.clients[0], seen);
    EXPECT_NE(std::find(told.begin(), told.end(), "print \"Cannot kick host player\n\""), told.end());

    int third = AddBot("third");
    svs.time += 100;
    Run("kick ALL");
    EXPECT_EQ(svs.clients[other].state, CS_ZOMBIE);
    EXPECT_EQ(svs.clients[third].state, CS_ZOMBIE);
    EXPECT_EQ(svs.clients[third].lastPacketTime, svs.time);
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    EXPECT_NE(Run("kick nobody").find("Player nobody is not on the server\n"), std::string::npos);
    EXPECT_NE(Run("kick").find("Usage: kick <player name>\n"), std::string::npos);
}

TEST_F(OperatorTest, KickAllBotsLeavesOtherPlayers)
{
    int bot = AddBot("bot");
    // Slot 2 is filled in by hand with a network address, which sets it apart from the bot in slot
    // 1.
    svs.clients[2].state = CS_ACTIVE; // a player from the network
    svs.clients[2].netchan.remoteAddress = NetTest_Loopback4(27962);
    svs.clients[2].gentity = SV_EntityAt(2);
    Run("kick allbots");
    EXPECT_EQ(svs.clients[bot].state, CS_ZOMBIE);
    EXPECT_EQ(svs.clients[2].state, CS_ACTIVE);
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    // No real connection stands behind this client, so its slot is freed before the fixture is
    // torn down.
    svs.clients[2].state = CS_FREE;
}

TEST_F(OperatorTest, ClientKickChecksTheSlot)
{
    int bot = AddBot("botty");
    struct
    {
        const char *line;
        const char *printed;
    } cases[] = {
        {"clientkick", "Usage: kicknum <client number>\n"},
        {"clientkick 1x", "Bad slot number: 1x\n"},
        {"clientkick 99", "Bad client slot: 99\n"},
        {"clientkick 5", "Client 5 is not active\n"},
    };
    for (const auto &c : cases)
        EXPECT_NE(Run(c.line).find(c.printed), std::string::npos) << c.line;
    EXPECT_EQ(svs.clients[bot].state, CS_ACTIVE);
    Run("clientkick 0");
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    Run("clientkick 1");
    EXPECT_EQ(svs.clients[bot].state, CS_ZOMBIE);
}

TEST_F(OperatorTest, DumpUserFindsAColouredNameWithoutItsColours)
{
    // Only the slot's name changes. The userinfo still says "host", so finding that word shows
    // that the userinfo itself was printed.
    K_strncpyz(svs.clients[0].name, "^1Bob", MAX_NAME_LENGTH);
    std::string console = Run("dumpuser bob");
    EXPECT_NE(console.find("userinfo\n--------\n"), std::string::npos) << console;
    EXPECT_NE(console.find("host"), std::string::npos) << console; // the userinfo's own name
    EXPECT_NE(Run("dumpuser 0").find("userinfo\n"), std::string::npos);
    EXPECT_NE(Run("dumpuser carl").find("Player carl is not on the server\n"), std::string::npos);
}

TEST_F(OperatorTest, MapRestartWaitsOrRestartsOncePerFrame)
{
    // The restart takes its server id from this clock, so the clock must move for a new id to
    // show.
    com_frameClock += 1000;
    int seen = svs.clients[0].reliableSequence;
    int levelTime = sv.time;
    // Both commands run at the same clock value, and only the first restarts the level.
    Run("map_restart 0\nmap_restart 0");
    EXPECT_EQ(sv.serverId, com_frameClock);
    EXPECT_EQ(Cvar_IntValue("sv_serverid"), com_frameClock);
    EXPECT_EQ(sv.time, levelTime + 400); // one restart: four module frames
    EXPECT_EQ(sv.state, SERVER_RUNNING);
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    std::vector<std::string> told = CommandsSince(&svs.clients[0], seen);
    EXPECT_EQ(std::count(told.begin(), told.end(), "map_restart\n"), 1);

    com_frameClock += 1000;
    Run("map_restart");
    char text[32];
    SV_GetConfigstring(CS_WARMUP, text, sizeof(text));
    EXPECT_EQ(atoi(text), sv.time + 5000);
    EXPECT_EQ(sv.restartTime, sv.time + 5000);
    int serverId = sv.serverId;
    // The id still dates from the first restart, 1000 behind the clock, so a restart here would
    // change it.
    Run("map_restart 0"); // the delayed one is pending
    EXPECT_EQ(sv.serverId, serverId);
}

TEST_F(OperatorTest, SinglePlayerMapsForceEightSlots)
{
    // Twelve differs from the forced eight, so the test can tell devmap keeping the setting from
    // spmap replacing it.
    Cvar_SetAsUser("sv_maxclients", "12");
    Run("devmap sample");
    EXPECT_EQ(sv_maxclients->integer, 12);
    Run("spmap sample");
    EXPECT_EQ(sv_maxclients->integer, 8);
}

TEST_F(OperatorTest, ConsoleChatReachesEveryoneOrOneClient)
{
    int bot = AddBot("botty");
    int hostSeen = svs.clients[0].reliableSequence;
    int botSeen = svs.clients[bot].reliableSequence;
    // The handlers read the tokenized arguments directly, without the command buffer. The text is
    // joined from tokens, so three spaces become one.
    Cmd_Tokenize("say hello   there");
    SV_ConsoleSayCommand();
    Cmd_Tokenize("tell 1 psst");
    SV_ConsoleTellCommand();
    // Comparing the whole list also proves that the host did not receive the tell meant for slot
    // 1.
    EXPECT_EQ(CommandsSince(&svs.clients[0], hostSeen),
              std::vector<std::string>{"chat \"console: hello there\n\""});
    EXPECT_EQ(CommandsSince(&svs.clients[bot], botSeen),
              (std::vector<std::string>{"chat \"console: hello there\n\"", "chat \"console_tell: psst\n\""}));
}

} // namespace
