// The headless host: the POSIX clock and random source (engine/platform/os), the terminal
// console and the process services.
#include "engine/platform/sys_host.h"
#include "engine/platform/sys_host_posix.h"
#include "engine/platform/os/sys_os.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <pwd.h>
#include <unistd.h>

// Supplies the host table for running without a window, and keeps the pointer through which the
// platform finds its current host. That pointer starts at the headless table, and Sys_SetHost
// moves it before passing the new host's clock and random source on and binding the core again.
// Console input gathers in a static buffer across calls, so a line may arrive in pieces and is
// handed out once its line feed is there.
void Posix_Sleep(int msec)
{
    if (msec <= 0)
        return;
    // tv_nsec must stay below one billion, so whole seconds are split off: 1500 ms becomes 1 s and
    // 500000000 ns.
    timespec want = {msec / 1000, (long)(msec % 1000) * 1000000L};
    // nanosleep writes the unslept time back into want, so a signal leads to sleeping the rest,
    // not the full time again.
    while (nanosleep(&want, &want) != 0 && errno == EINTR)
    {
    }
}

const char *Posix_OsName()
{
    return "linux";
}

static void Posix_Nothing() {}

static bool Posix_NeverMinimised()
{
    return false;
}

void Posix_ConsoleWrite(const char *text)
{
    fputs(text, stdout);
    fflush(stdout);
}

// Bytes read from standard input that do not yet end a line.
static char posix_inputPending[1024];
static int posix_inputLength;
static bool posix_inputClosed;

bool Posix_ConsoleReadLine(char *buffer, int size)
{
    for (;;)
    {
        // The pending bytes have no terminator, so the search is bounded by their count.
        char *end = (char *)memchr(posix_inputPending, '\n', posix_inputLength);
        if (end)
        {
            int lineLength = (int)(end - posix_inputPending) + 1;
            // A line too long for the caller is cut, yet removed whole below: with size 8, an
            // 11-byte line yields 7 characters without its line feed.
            int copy = lineLength < size - 1 ? lineLength : size - 1;
            memcpy(buffer, posix_inputPending, copy);
            buffer[copy] = 0;
            posix_inputLength -= lineLength;
            memmove(posix_inputPending, posix_inputPending + lineLength, posix_inputLength);
            return true;
        }
        // Tested after the search, so complete lines already buffered still come out once input
        // has ended.
        if (posix_inputClosed)
            return false;
        if (posix_inputLength == (int)sizeof(posix_inputPending))
        {
            posix_inputLength = 0; // a line longer than the buffer is discarded
        }
        pollfd in = {STDIN_FILENO, POLLIN, 0};
        // The zero timeout keeps the caller from blocking. A hang-up passes too, so that read can
        // report the end.
        if (poll(&in, 1, 0) <= 0 || !(in.revents & (POLLIN | POLLHUP)))
            return false;
        ssize_t got = read(STDIN_FILENO, posix_inputPending + posix_inputLength,
                           sizeof(posix_inputPending) - posix_inputLength);
        if (got <= 0)
        {
            posix_inputClosed = true; // end of input: the console simply stops reading
            return false;
        }
        posix_inputLength += (int)got;
    }
}

// The console (standard output) already shows the text; a redirected run also gets it
// on standard error.
void Posix_ShowFatal(const char *text)
{
    fflush(stdout);
    if (isatty(STDOUT_FILENO) && isatty(STDERR_FILENO))
        return;
    fprintf(stderr, "%s\n", text);
    fflush(stderr);
}

static char *Posix_NoClipboard()
{
    return nullptr;
}

static void Posix_FreeText(char *text)
{
    free(text);
}

uint64_t Posix_PhysicalMemory()
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGE_SIZE);
    // sysconf gives -1 for an unknown value, which the unsigned cast would turn into a huge size.
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return (uint64_t)pages * (uint64_t)pageSize;
}

bool Posix_UserName(char *buffer, int size)
{
    passwd entry;
    passwd *found = nullptr;
    char scratch[4096];
    // A user without an entry gives result 0 with found null. The name points into scratch, so it
    // is copied out before returning.
    if (getpwuid_r(getuid(), &entry, scratch, sizeof(scratch), &found) == 0 && found && found->pw_name &&
        found->pw_name[0])
    {
        snprintf(buffer, size, "%s", found->pw_name);
        return true;
    }
    const char *env = getenv("USER");
    if (env && env[0])
    {
        snprintf(buffer, size, "%s", env);
        return true;
    }
    return false;
}

// Without a window nobody can answer: a question is always declined.
static bool Posix_Decline(const char *, const char *)
{
    return false;
}

[[noreturn]] void Posix_Exit(int code)
{
    fflush(stdout);
    fflush(stderr);
    exit(code);
}

static const sys_host_t posix_headlessHost = {
    "headless",
    Posix_Msec,
    Posix_Sleep,
    Posix_OsName,
    Posix_Nothing,
    Posix_NeverMinimised,
    Posix_ConsoleWrite,
    Posix_ConsoleReadLine,
    Posix_ShowFatal,
    Posix_SecureRandom,
    Posix_NoClipboard,
    Posix_FreeText,
    Posix_PhysicalMemory,
    Posix_UserName,
    Posix_Decline,
    Posix_Nothing,
    Posix_Nothing,
    Posix_Nothing,
    Posix_Exit,
    nullptr, // no sound device
};

const sys_host_t *Sys_HeadlessHost()
{
    return &posix_headlessHost;
}

static const sys_host_t *sys_currentHost = &posix_headlessHost;

const sys_host_t *Sys_Host()
{
    return sys_currentHost;
}

void Sys_SetHost(const sys_host_t *host)
{
    sys_currentHost = host ? host : &posix_headlessHost;
    // Both sources come from sys_currentHost, already replaced, so a null argument hands over the
    // headless ones.
    Sys_SetClockSource(sys_currentHost->msec);
    Sys_SetRandomSource(sys_currentHost->secureRandom);
    Sys_BindCore();
}
