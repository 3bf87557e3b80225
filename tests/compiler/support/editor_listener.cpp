// Loopback editor and child-process runner for the compiler core tests.
#include "tests/compiler/support/editor_listener.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int BindLoopback(int socket)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof(address)) < 0 ||
        getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length) < 0)
        return -1;
    return ntohs(address.sin_port);
}

bool editor_listener_t::Start(int receiveBuffer)
{
    listenSocket = socket(AF_INET, SOCK_STREAM, 0);
    if (listenSocket < 0)
        return false;
    // Set before listen, because an accepted connection inherits the size from the listening
    // socket. A small buffer together with readDelayMs makes the sender block early.
    if (receiveBuffer)
        setsockopt(listenSocket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    port = BindLoopback(listenSocket);
    if (port < 0 || listen(listenSocket, 1) < 0)
        return false;
    reader = std::thread(
        [this]
        {
            pollfd waitAccept = {listenSocket, POLLIN, 0};
            waiting = true;
            // This wait and each wait for data end after 20 seconds, so a sender that never
            // connects or falls silent cannot hold up the join in Finish for good.
            if (poll(&waitAccept, 1, 20000) <= 0)
                return;
            int s = accept(listenSocket, nullptr, nullptr);
            if (s < 0)
                return;
            if (readDelayMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(readDelayMs));
            char buffer[65536];
            for (;;)
            {
                pollfd waitData = {s, POLLIN, 0};
                if (poll(&waitData, 1, 20000) <= 0)
                    break;
                ssize_t n = recv(s, buffer, sizeof(buffer), 0);
                if (n <= 0)
                    break;
                received.append(buffer, n);
            }
            close(s);
        });
    while (!waiting)
        std::this_thread::yield();
    return true;
}

std::vector<std::string> editor_listener_t::Finish(int)
{
    // received has no lock; it may be read only after the join.
    if (reader.joinable())
        reader.join();
    if (listenSocket >= 0)
        close(listenSocket);
    listenSocket = -1;
    std::vector<std::string> payloads;
    SplitLinkMessages(received, &payloads);
    return payloads;
}

std::string editor_listener_t::Address() const
{
    return "127.0.0.1:" + std::to_string(port);
}

bool SplitLinkMessages(const std::string &bytes, std::vector<std::string> *payloads)
{
    size_t at = 0;
    while (at + 4 <= bytes.size())
    {
        uint32_t length = 0;
        // The length comes low byte first: 05 01 00 00 is 5 + 256 = 261. Without the unsigned char
        // cast, a byte from 0x80 up could be sign-extended and spoil the higher bits.
        for (int i = 0; i < 4; i++)
            length |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
        // With 10 bytes and a length of 7, 11 are needed, so the answer is false; payloads found
        // earlier stay in the list.
        if (at + 4 + length > bytes.size())
            return false;
        payloads->push_back(bytes.substr(at + 4, length));
        at += 4 + length;
    }
    // One to three leftover bytes also count as malformed. Empty input is well formed and gives no
    // payloads.
    return at == bytes.size();
}

struct running_child_t
{
    pid_t pid;
    int out;
};

// Forks a child whose standard output and error go to one pipe; the child runs body and exits.
static running_child_t StartChild(const std::function<void()> &body)
{
    int pipes[2];
    if (pipe(pipes) < 0)
        return {-1, -1};
    // Text still buffered at the fork would be copied into the child and turn up in its captured
    // output.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0)
    {
        dup2(pipes[1], 1);
        dup2(pipes[1], 2);
        close(pipes[0]);
        close(pipes[1]);
        body();
        fflush(stdout);
        // _exit skips the exit handlers and static destructors inherited from the test program. It
        // does not flush stdio either, hence the fflush before it.
        _exit(0);
    }
    // While the parent holds a write end, read in CollectProgram would never see the end of the
    // output.
    close(pipes[1]);
    return {pid, pipes[0]};
}

static running_child_t StartProgram(const std::string &program, const std::vector<std::string> &args)
{
    return StartChild(
        [&]
        {
            std::vector<char *> argv;
            std::string name = program;
            argv.push_back(name.data());
            std::vector<std::string> copies = args;
            // The strings are all in place before their addresses are taken, so no later growth
            // moves them.
            for (std::string &a : copies)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            // Reached only when execv fails; the caller then sees exit code 127.
            _exit(127);
        });
}

static child_result_t CollectProgram(running_child_t child)
{
    child_result_t result;
    if (child.pid < 0)
        return result;
    char buffer[4096];
    ssize_t n;
    // Reading comes before waitpid, since a child that fills the pipe blocks until someone reads
    // it.
    while ((n = read(child.out, buffer, sizeof(buffer))) > 0)
        result.output.append(buffer, n);
    close(child.out);
    int status = 0;
    waitpid(child.pid, &status, 0);
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

child_result_t RunProgram(const std::string &program, const std::vector<std::string> &args)
{
    return CollectProgram(StartProgram(program, args));
}

std::vector<child_result_t> RunProgramBatch(const std::string &program,
                                            const std::vector<std::vector<std::string>> &runs)
{
    std::vector<running_child_t> children;
    for (const auto &args : runs)
        children.push_back(StartProgram(program, args));
    std::vector<child_result_t> results;
    // Collecting starts only after every child is running, so their run times overlap.
    for (running_child_t child : children)
        results.push_back(CollectProgram(child));
    return results;
}

child_result_t RunInChild(const std::function<void()> &body)
{
    return CollectProgram(StartChild(body));
}
