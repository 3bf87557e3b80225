// A gravlund process a test starts and talks to (see server_process.h).
#include "tests/engine/support/server_process.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "tests/engine/support/game_test_env.h"

// Runs a server as a child process and talks to it through two pipes. Start launches it, WaitFor
// gathers its output in `text` until a piece appears, Type sends console input, and Finish waits
// for the exit or forces it. The destructor closes the pipes but does not end the process, so a
// started server needs Finish. The free functions build a command line for Start and pick the port
// out of the gathered output.
void server_process_t::Start(const std::vector<std::string> &args)
{
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        // Standard output and error share one pipe, so WaitFor sees both in the order written.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        // If the child kept this write end, it would never see end of file on its own input.
        close(in[1]);
        close(out[0]);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output copied
        // from the test process.
        _exit(127);
    }
    close(in[0]);
    // With this end left open here, reads would not report end of file after the server exits.
    close(out[1]);
    input = in[1];
    output = out[0];
}

bool server_process_t::WaitFor(const std::string &piece, int boundMs)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    // Searches everything received so far, so a piece split between two reads is found, and one
    // that arrived earlier matches at once.
    while (text.find(piece) == std::string::npos)
    {
        // Recomputed on each pass, so steady output without the piece cannot stretch the wait
        // beyond boundMs.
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

void server_process_t::Type(const std::string &line)
{
    // Nothing is appended, so the line must bring its own newline.
    ASSERT_EQ(write(input, line.data(), line.size()), (ssize_t)line.size());
}

int server_process_t::Finish(int boundMs)
{
    int status = 0;
    // Checks every 20 ms. The result is the raw wait status, not the exit code: on Linux, exit
    // code 1 comes back as 256.
    for (int waited = 0; waited < boundMs; waited += 20)
    {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        usleep(20000);
    }
    // A server still running gets half a second to obey SIGTERM. SIGKILL cannot be ignored, so the
    // blocking wait after it ends and reaps the child.
    kill(pid, SIGTERM);
    usleep(500000);
    if (waitpid(pid, &status, WNOHANG) != pid)
    {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return -1;
}

server_process_t::~server_process_t()
{
    if (input >= 0)
        close(input);
    if (output >= 0)
        close(output);
}

std::vector<std::string> ServerProcess_DedicatedSample(const std::string &home, const std::string &netIp,
                                                       int port)
{
    namespace fs = std::filesystem;
    fs::create_directories(home + "/kr3gv4/maps");
    fs::copy_file(GameTest_CompiledSampleMap(), home + "/kr3gv4/maps/sample.bsp",
                  fs::copy_options::overwrite_existing);
    return {KR_BINARY_DIR "/bin/gravlund",
            "+set",
            "dedicated",
            "1",
            "+set",
            "net_ip",
            netIp,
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
            "sample"};
}

int ServerProcess_BoundPort(const std::string &text)
{
    const std::string opening = "Opening IP socket: ";
    // The last such line counts, in case several ports were tried. The search for the colon starts
    // behind the phrase, which has one itself: "localhost:27961" gives 27961, and 0 means no port
    // was found.
    size_t at = text.rfind(opening);
    if (at == std::string::npos)
        return 0;
    size_t colon = text.find(':', at + opening.size());
    return colon == std::string::npos ? 0 : atoi(text.c_str() + colon + 1);
}
