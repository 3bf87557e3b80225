// The dedicated server as its own process on 127.0.0.1: it loads the compiled sample map
// with the sample module, answers a real UDP challenge and connect, lists the client in
// "status" and quits when told on its console.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "engine/core/net/net.h"
#include "tests/engine/core/net/net_test_env.h"
#include "tests/engine/platform/scratch_dir.h"
#include "tests/engine/support/client_peer.h"
#include "tests/engine/support/game_test_env.h"

namespace
{

namespace fs = std::filesystem;

struct server_process_t
{
    pid_t pid = -1;
    int input = -1;  // the server's console
    int output = -1; // its stdout and stderr
    std::string text;

    void Start(const std::vector<std::string> &args)
    {
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            close(in[1]);
            close(out[0]);
            std::vector<char *> argv;
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        input = in[1];
        output = out[0];
    }
    // Reads output until it holds the piece or the bound passes.
    bool WaitFor(const std::string &piece, int boundMs = 20000)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        while (text.find(piece) == std::string::npos)
        {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                           until - std::chrono::steady_clock::now())
                           .count();
            if (left <= 0)
                return false;
            pollfd p = {output, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                return false;
            char buffer[4096];
            ssize_t n = read(output, buffer, sizeof(buffer));
            if (n <= 0)
                return text.find(piece) != std::string::npos;
            text.append(buffer, n);
        }
        return true;
    }
    void Type(const std::string &line)
    {
        ASSERT_EQ(write(input, line.data(), line.size()), (ssize_t)line.size());
    }
    // Exit status, ending the process by its pid when it does not quit in time.
    int Finish(int boundMs = 10000)
    {
        int status = 0;
        for (int waited = 0; waited < boundMs; waited += 20)
        {
            if (waitpid(pid, &status, WNOHANG) == pid)
                return status;
            usleep(20000);
        }
        kill(pid, SIGTERM);
        usleep(500000);
        if (waitpid(pid, &status, WNOHANG) != pid)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        return -1;
    }
    ~server_process_t()
    {
        if (input >= 0)
            close(input);
        if (output >= 0)
            close(output);
    }
};

TEST(DedicatedServer, LoadsTheSampleAnswersAUdpClientAndQuits)
{
    const std::string home = TestScratch_Path("home");
    fs::create_directories(home + "/kr3gv4/maps");
    fs::copy_file(GameTest_CompiledSampleMap(), home + "/kr3gv4/maps/sample.bsp",
                  fs::copy_options::overwrite_existing);
    int port = NetTest_FreePortRun(NET_PORT_TRIES);
    ASSERT_NE(port, 0);
    server_process_t server;
    server.Start({KR_BINARY_DIR "/bin/gravlund",
                  "+set",
                  "dedicated",
                  "1",
                  "+set",
                  "net_ip",
                  "127.0.0.1",
                  "+set",
                  "net_port",
                  std::to_string(port),
                  "+set",
                  "fs_basepath",
                  KR_SOURCE_DIR "/samples/base",
                  "+set",
                  "fs_homepath",
                  home,
                  "+set",
                  "fs_cdpath",
                  KR_BINARY_DIR "/content",
                  "+set",
                  "vm_game",
                  "0",
                  "+set",
                  "sv_pure",
                  "0",
                  "+map",
                  "sample"});
    ASSERT_TRUE(server.WaitFor("kagame: level ready, spawn at 0 0 40\n-----------------------------------\n"))
        << server.text;
    const std::string opening = "Opening IP socket: 127.0.0.1:";
    size_t at = server.text.rfind(opening);
    ASSERT_NE(at, std::string::npos) << server.text;
    int boundPort = std::stoi(server.text.substr(at + opening.size()));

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
