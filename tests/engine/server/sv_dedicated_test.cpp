// The dedicated server as its own process on 127.0.0.1: it loads the compiled sample map
// with the sample module, answers a real UDP challenge and connect, lists the client in
// "status" and quits when told on its console.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>

#include "engine/core/net/net.h"
#include "tests/engine/core/net/net_test_env.h"
#include "tests/engine/platform/scratch_dir.h"
#include "tests/engine/support/client_peer.h"
#include "tests/engine/support/game_test_env.h"
#include "tests/engine/support/server_process.h"

namespace
{

TEST(DedicatedServer, LoadsTheSampleAnswersAUdpClientAndQuits)
{
    const std::string home = TestScratch_Path("home");
    int port = NetTest_FreePortRun(NET_PORT_TRIES);
    ASSERT_NE(port, 0);
    server_process_t server;
    server.Start(ServerProcess_DedicatedSample(home, "127.0.0.1", port));
    ASSERT_TRUE(server.WaitFor("kagame: level ready, spawn at 0 0 40\n-----------------------------------\n"))
        << server.text;
    ASSERT_NE(server.text.find("Opening IP socket: 127.0.0.1:"), std::string::npos) << server.text;
    int boundPort = ServerProcess_BoundPort(server.text);

    client_peer_t peer(boundPort);
    peer.GetChallenge();
    ASSERT_FALSE(peer.texts.empty()) << "no challengeResponse";
    EXPECT_EQ(peer.Connect("\\name\\remote"), "connectResponse");

    server.Type("status\n");
    EXPECT_TRUE(server.WaitFor("  0     0 CNCT remote")) << server.text;
    EXPECT_TRUE(server.WaitFor(" 4321 99999\n")) << server.text; // kport, and the local network's rate
    server.Type("quit\n");
    int status = server.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << server.text;
}

} // namespace
