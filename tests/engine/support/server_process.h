// A gravlund process a test starts and talks to: its console on a pipe, its output read
// back, ended by "quit" or, after a bound, by its own pid.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

struct server_process_t
{
    pid_t pid = -1;
    int input = -1;  // the server's console
    int output = -1; // its stdout and stderr
    std::string text;

    // Forks and runs args[0] with the arguments.
    void Start(const std::vector<std::string> &args);
    // Reads output until it holds the piece or the bound passes.
    bool WaitFor(const std::string &piece, int boundMs = 20000);
    // Writes a line to the console.
    void Type(const std::string &line);
    // Exit status, ending the process by its pid when it does not quit in time (-1 then).
    int Finish(int boundMs = 10000);
    ~server_process_t();
};

// The command line of a dedicated server on the compiled sample level (copied into home's
// maps folder), listening on netIp ("127.0.0.1", or "localhost" for every address) from port.
std::vector<std::string> ServerProcess_DedicatedSample(const std::string &home, const std::string &netIp,
                                                       int port);
// The port of the last "Opening IP socket: ...:%i" line in text; 0 when there is none.
int ServerProcess_BoundPort(const std::string &text);
