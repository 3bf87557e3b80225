// The "getstatus" and "getinfo" replies that describe the server to anyone who asks.
#include "engine/server/server_local.h"

#include <cstdio>
#include <cstring>

#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/net/netchan.h"
#include "engine/shared/info.h"
#include "engine/shared/k_string.h"

// Answers two connectionless queries by sending text back to the address that asked. Both replies
// echo the challenge, read from the current command's first argument, so they must run while the
// request is still the tokenized command. SV_StatusReply sends the serverinfo string and a line
// for each connected client, while SV_InfoReply sends a short set of keys. Both stay silent when
// g_gametype is 2.
constexpr int STATUS_PLAYER_LIST_MAX = 16383;
constexpr int INFO_CHALLENGE_MAX = 128;

// Single-player servers stay quiet to outsiders.
static bool SV_SinglePlayerGame()
{
    return Cvar_IntValue("g_gametype") == 2;
}

void SV_StatusReply(net_address_t from)
{
    if (SV_SinglePlayerGame())
        return;
    char info[MAX_INFO_STRING];
    K_strncpyz(info, Cvar_BuildInfo(CVAR_SERVERINFO), sizeof(info));
    Info_SetValueForKey(info, "challenge", Cmd_ArgAt(1));
    if (Cvar_IntValue("fs_restrict"))
    {
        char keywords[MAX_INFO_STRING];
        snprintf(keywords, sizeof(keywords), "demo %s", Cvar_StringValue("sv_keywords"));
        // Set after the serverinfo copy, so it replaces any sv_keywords value that came with it.
        Info_SetValueForKey(info, "sv_keywords", keywords);
    }

    static char players[STATUS_PLAYER_LIST_MAX + 1];
    players[0] = 0;
    int length = 0;
    for (int i = 0; svs.clients && i < svs.clientCount; i++)
    {
        const server_client_t *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED)
            continue;
        char line[MAX_STRING_CHARS];
        int lineLength = snprintf(line, sizeof(line), "%i %i \"%s\"\n", SV_PlayerStateAt(i)->persistant[0],
                                  cl->ping, cl->name);
        // Stops at the first line that would not fit, so the list never ends in a cut line; later
        // clients are left out too.
        if (length + lineLength > STATUS_PLAYER_LIST_MAX)
            break;
        // The extra byte is the terminator. It is not counted in length, so the next line
        // overwrites it and the list stays a valid string throughout.
        memcpy(players + length, line, lineLength + 1);
        length += lineLength;
    }
    NET_SendConnectionlessText(NETSIDE_SERVER, from, "statusResponse\n%s\n%s", info, players);
}

static int SV_ConnectedPublicClients()
{
    int count = 0;
    // The first sv_privateClients slots are reserved and not counted. With 2 private slots of 8,
    // slots 2 to 7 are counted and SV_InfoReply reports a maximum of 6.
    for (int i = sv_privateClients->integer; svs.clients && i < svs.clientCount; i++)
    {
        if (svs.clients[i].state >= CS_CONNECTED)
            count++;
    }
    return count;
}

void SV_InfoReply(net_address_t from)
{
    if (SV_SinglePlayerGame() || Cvar_IntValue("ui_singlePlayerActive"))
        return;
    // A challenge of exactly 128 characters is still answered.
    if (strlen(Cmd_ArgAt(1)) > (size_t)INFO_CHALLENGE_MAX)
        return;
    char info[MAX_INFO_STRING] = "";
    char number[32];
    Info_SetValueForKey(info, "challenge", Cmd_ArgAt(1));
    snprintf(number, sizeof(number), "%i", GAME_PROTOCOL_VERSION);
    Info_SetValueForKey(info, "protocol", number);
    Info_SetValueForKey(info, "hostname", Cvar_StringValue("sv_hostname"));
    Info_SetValueForKey(info, "mapname", Cvar_StringValue("mapname"));
    snprintf(number, sizeof(number), "%i", SV_ConnectedPublicClients());
    Info_SetValueForKey(info, "clients", number);
    snprintf(number, sizeof(number), "%i", sv_maxclients->integer - sv_privateClients->integer);
    Info_SetValueForKey(info, "sv_maxclients", number);
    Info_SetValueForKey(info, "gametype", Cvar_StringValue("g_gametype"));
    Info_SetValueForKey(info, "pure", Cvar_StringValue("sv_pure"));
    // The optional keys below are left out when zero or empty.
    if (Cvar_IntValue("sv_minPing"))
        Info_SetValueForKey(info, "minPing", Cvar_StringValue("sv_minPing"));
    if (Cvar_IntValue("sv_maxPing"))
        Info_SetValueForKey(info, "maxPing", Cvar_StringValue("sv_maxPing"));
    if (Cvar_StringValue("fs_game")[0])
        Info_SetValueForKey(info, "game", Cvar_StringValue("fs_game"));
    NET_SendConnectionlessText(NETSIDE_SERVER, from, "infoResponse\n%s", info);
}
