// The remote console: an operator's command line sent with the rcon password, its printed
// output captured and sent back in "print" pieces.
#include "engine/server/server_local.h"

#include <cstring>

#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/net/net.h"
#include "engine/core/net/netchan.h"
#include "engine/core/print.h"
#include "engine/platform/sys_public.h"
#include "engine/shared/k_string.h"

constexpr int RCON_THROTTLE_MSEC = 500;
constexpr int RCON_PIECE_CHARS = 1008;
constexpr int RCON_COMMAND_CHARS = 1024;

static net_address_t rconReplyAddress;
static int rconLastTime;
static bool rconSeenOne;

bool SV_SecretMatches(const char *given, const char *secret)
{
    size_t givenLength = strlen(given);
    size_t secretLength = strlen(secret);
    if (!secretLength)
        return false;
    // Every character of the guess is looked at, so the time taken tells nothing of where
    // the first wrong character is.
    unsigned difference = givenLength != secretLength;
    for (size_t i = 0; i < givenLength; i++)
        difference |= (unsigned char)given[i] ^ (unsigned char)secret[i % secretLength];
    return difference == 0;
}

static void SV_FlushRemoteOutput(const char *text)
{
    NET_SendConnectionlessText(NETSIDE_SERVER, rconReplyAddress, "print\n%s", text);
}

// The line after "rcon", its blanks and the password word (quoted or not) with the blanks
// after it.
static const char *SV_RemoteCommandText(const char *line)
{
    const char *cursor = line + strlen("rcon");
    while (*cursor == ' ')
        cursor++;
    if (*cursor == '"')
    {
        const char *close = strchr(cursor + 1, '"');
        cursor = close ? close + 1 : cursor + strlen(cursor);
    }
    else
    {
        while (*cursor && *cursor != ' ')
            cursor++;
    }
    while (*cursor == ' ')
        cursor++;
    return cursor;
}

void SV_RunRemoteConsole(net_address_t from, const char *line)
{
    int now = Sys_MsecClock();
    if (rconSeenOne && (unsigned)(now - rconLastTime) < (unsigned)RCON_THROTTLE_MSEC)
        return;
    rconSeenOne = true;
    rconLastTime = now;

    const char *password = Cvar_StringValue("rconPassword");
    bool valid = SV_SecretMatches(Cmd_ArgAt(1), password);
    Com_PrintMessage(valid ? "Rcon from %s:\n%s\n" : "Bad rcon from %s:\n%s\n", NET_FormatAddress(from),
                     Cmd_ArgAt(2));

    char command[RCON_COMMAND_CHARS];
    if (valid)
        K_strncpyz(command, SV_RemoteCommandText(line), sizeof(command));

    static char captured[RCON_PIECE_CHARS + 1];
    rconReplyAddress = from;
    Com_StartPrintCapture(captured, sizeof(captured), SV_FlushRemoteOutput);
    if (!password[0])
        Com_PrintMessage("No rconpassword set on the server.\n");
    else if (!valid)
        Com_PrintMessage("Bad rconpassword.\n");
    else
        Cmd_RunLine(command);
    Com_StopPrintCapture();
}
