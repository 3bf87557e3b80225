// Reliable client commands the engine runs itself: userinfo with flood protection, the pure
// check, and the game's server commands to every client.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/cvar.h"
#include "engine/server/server_local.h"
#include "engine/shared/vm_call.h"
#include "tests/engine/support/client_peer.h"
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
