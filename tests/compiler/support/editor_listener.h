// Test fixtures of the compiler core: a loopback editor that collects link messages, and a child-process
// runner.
#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Binds the socket to 127.0.0.1 on an ephemeral port; returns the port, or -1 on failure.
int BindLoopback(int socket);

// Listens on 127.0.0.1 (ephemeral port), accepts one connection and reads it to its end on a thread.
struct editor_listener_t
{
    int listenSocket = -1;
    int port = 0;
    std::thread reader;
    std::string received; // every byte the compiler sent
    int readDelayMs = 0;  // wait before reading (to make the sender block)
    // Set by the reader once it waits in poll: Start returns only then, so no thread of ours is
    // starting up (and allocating) while a test forks its child.
    std::atomic<bool> waiting{false};

    bool Start(int receiveBuffer = 0);
    // Waits for the sender to close (at most timeoutMs) and returns the payloads in order.
    std::vector<std::string> Finish(int timeoutMs = 10000);
    std::string Address() const;
};

// Splits length-prefixed messages; a trailing partial message is reported as malformed.
bool SplitLinkMessages(const std::string &bytes, std::vector<std::string> *payloads);

struct child_result_t
{
    int exitCode = -1;  // -1 when it did not exit normally
    std::string output; // standard output and standard error together
};

// Runs a program with the arguments (no shell).
child_result_t RunProgram(const std::string &program, const std::vector<std::string> &args);
// Starts several runs at once and collects them in order (fatal runs wait one second each).
std::vector<child_result_t> RunProgramBatch(const std::string &program,
                                            const std::vector<std::vector<std::string>> &runs);

// Runs body in a forked child (standard output and error captured); the child exits 0 when body returns.
child_result_t RunInChild(const std::function<void()> &body);

#ifdef KR_BINARY_DIR
inline child_result_t RunCompiler(const std::vector<std::string> &args)
{
    return RunProgram(KR_BINARY_DIR "/bin/kr3map", args);
}
inline std::vector<child_result_t> RunCompilerBatch(const std::vector<std::vector<std::string>> &runs)
{
    return RunProgramBatch(KR_BINARY_DIR "/bin/kr3map", runs);
}
#endif
