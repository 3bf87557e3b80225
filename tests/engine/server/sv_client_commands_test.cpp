// Reliable client commands the engine runs itself: userinfo with flood protection, the pure
// check, and the game's server commands to every client.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/cvar.h"
#include "engine/server/server_local.h"
#include "engine/shared/vm_call.h"
#include "engine/core/fs.h"
#include "tests/engine/platform/scratch_dir.h"
#include "tests/engine/support/client_peer.h"
#include "tests/engine/support/pk3_builder.h"
#include "tests/engine/support/game_test_env.h"

namespace
{

class ClientCommandTest : public GameTest
{
  protected:
    void SetUp() override
    {
        StartEngine();
        StartSampleLevel();
        peer.pump = [this] { Pump(); };
        ASSERT_EQ(peer.Handshake("first"), 0);
    }
    client_peer_t peer;
};

// A userinfo held back by flood protection runs later as this client's own userinfo
// command: its text never reaches the console, so a ';' in it is just part of a name.
TEST_F(ClientCommandTest, HeldUserinfoRunsAsTheClientsOwnCommand)
{
    server_client_t *cl = &svs.clients[0];
    peer.SendMessage({"userinfo \"\\name\\second\""}, {});
    EXPECT_STREQ(cl->name, "second");
    peer.SendMessage({"userinfo \"\\name\\third;killserver\""}, {});
    EXPECT_STREQ(cl->name, "second");
    EXPECT_STREQ(cl->pendingUserinfo, "\\name\\third;killserver");
    EXPECT_STREQ(cl->reliableCommands[cl->reliableSequence & (MAX_RELIABLE_COMMANDS - 1)],
                 "print \"^7Command ^1delayed^7 due to sv_floodprotect.\"");

    Frame(1000); // still within the five seconds
    EXPECT_STREQ(cl->name, "second");
    svs.time += 5000;
    Frame(50);
    EXPECT_STREQ(cl->name, "third;killserver");
    EXPECT_STREQ(cl->pendingUserinfo, "");
    EXPECT_EQ(sv.state, SERVER_RUNNING);
}

TEST_F(ClientCommandTest, OutdatedPureChecksAreIgnoredAndFailedOnesDrop)
{
    Cvar_Assign("sv_pure", "1", true);
    peer.SendMessage({"cp " + std::to_string(sv.checksumFeedServerId - 1) + " 1 2 @ 3 4"}, {});
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    EXPECT_EQ(svs.clients[0].gotCP, 0);
    // no pure packs hold the client modules here, so no list can pass
    peer.SendMessage({"cp " + std::to_string(sv.checksumFeedServerId) + " 1 2 @ 3 4"}, {});
    EXPECT_EQ(svs.clients[0].state, CS_ZOMBIE);
    EXPECT_EQ(svs.clients[0].gotCP, 1);
    Cvar_Assign("sv_pure", "0", true);
}

// A pure server whose pack holds the client modules: the client's list must name that pack's
// checksums and close with the feed's XOR.
class PureCheckTest : public GameTest
{
  protected:
    void SetUp() override
    {
        StartEngine();
        ASSERT_TRUE(Pk3_Write(TestScratch_Path("home") + "/kr3gv4/pak0.pk3",
                              {{"vm/cgame.kvm", "cgame"}, {"vm/ui.kvm", "ui"}}));
        StartSampleLevel();
        peer.pump = [this] { Pump(); };
        ASSERT_EQ(peer.Handshake(), 0);
        Cvar_Assign("sv_pure", "1", true);
    }
    void TearDown() override
    {
        Cvar_Assign("sv_pure", "0", true);
        GameTest::TearDown();
    }
    client_peer_t peer;
};

TEST_F(PureCheckTest, OnlyTheServersPacksWithTheRightSumPass)
{
    int cgame = 0, ui = 0;
    ASSERT_EQ(FS_FindInPacks("vm/cgame.kvm", &cgame), 1);
    ASSERT_EQ(FS_FindInPacks("vm/ui.kvm", &ui), 1);
    int pack = atoi(FS_ListLoadedPakPureSums());
    auto line = [&](const char *marker, std::vector<int> sums, int adjust)
    {
        int encoded = sv.checksumFeed ^ (int)sums.size();
        std::string text = "cp " + std::to_string(sv.serverId) + " " + std::to_string(cgame) + " " +
                           std::to_string(ui) + " " + marker;
        for (int sum : sums)
        {
            encoded ^= sum;
            text.append(" ").append(std::to_string(sum));
        }
        return text + " " + std::to_string(encoded + adjust);
    };
    struct
    {
        const char *what;
        std::string command;
        bool passes;
    } cases[] = {
        {"the server's pack", line("@", {pack}, 0), true},
        {"a pack twice", line("@", {pack, pack}, 0), false},
        {"a pack the server lacks", line("@", {pack + 1}, 0), false},
        {"no '@' word", line("x", {pack}, 0), false},
        {"a wrong closing sum", line("@", {pack}, 1), false},
    };
    server_client_t *cl = &svs.clients[0];
    for (const auto &c : cases)
    {
        cl->state = CS_ACTIVE;
        cl->pureAuthentic = cl->gotCP = 0;
        peer.SendMessage({c.command}, {});
        EXPECT_EQ(cl->gotCP, 1) << c.what;
        EXPECT_EQ(cl->pureAuthentic, c.passes ? 1 : 0) << c.what;
        EXPECT_EQ(cl->state, c.passes ? CS_ACTIVE : CS_ZOMBIE) << c.what;
    }
}

TEST_F(ClientCommandTest, ServerCommandsReachOneOrEveryClient)
{
    server_client_t *cl = &svs.clients[0];
    auto command = [](intptr_t client, const char *text)
    {
        intptr_t args[MAX_VMSYSCALL_ARGS] = {G_SEND_SERVER_COMMAND, client, (intptr_t)text};
        SV_GameTrapDispatch(args); // the native module's addresses are its own pointers
    };
    int before = cl->reliableSequence;
    command(-1, "everyone");
    command(0, "you");
    command(8, "nobody");
    command(-2, "nobody");
    ASSERT_EQ(cl->reliableSequence, before + 2);
    EXPECT_STREQ(cl->reliableCommands[(before + 1) & (MAX_RELIABLE_COMMANDS - 1)], "everyone");
    EXPECT_STREQ(cl->reliableCommands[(before + 2) & (MAX_RELIABLE_COMMANDS - 1)], "you");
}

TEST_F(ClientCommandTest, DisconnectLeavesAZombieAndTellsEveryone)
{
    peer.SendMessage({"disconnect"}, {});
    const server_client_t *cl = &svs.clients[0];
    EXPECT_EQ(cl->state, CS_ZOMBIE);
    EXPECT_STREQ(cl->reliableCommands[cl->reliableSequence & (MAX_RELIABLE_COMMANDS - 1)],
                 "disconnect \"disconnected\"");
    EXPECT_FALSE(SV_EntityAt(0)->r.linked); // the module let the player go
}

} // namespace
