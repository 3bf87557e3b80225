// The connection state machine: connect, reconnect, disconnect, resends, timeout, userinfo
// and the connection commands.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/client/cinematic.h"
#include "engine/client/client.h"
#include "engine/client/client_local.h"
#include "engine/client/console.h"
#include "engine/client/keys.h"
#include "engine/client/sound/sound.h"
#include "engine/core/cmd.h"
#include "engine/core/error.h"
#include "engine/core/common.h"
#include "engine/core/fs.h"
#include "engine/core/net/net.h"
#include "engine/core/net/netchan.h"
#include "engine/core/print.h"
#include "engine/shared/info.h"
#include "engine/shared/k_string.h"

// Moves the client between the disconnected, connecting, challenging and connected states.
// CL_ConnectCommand and CL_PrepareLocalMapLoad tear down the old connection, store the new address
// and pick a state; CL_CheckForResend then sends the packet that state calls for, repeating it
// while the state lasts. CL_DropConnection is the shared teardown and wipes cl and clc, so
// whatever a new connection needs in them has to be set after it. Values in cls, such as the
// server name, outlive it.
constexpr int CL_DEFAULT_PORT = 27960;
constexpr int CL_RESEND_MSEC = 3000;

static const char *CL_AddressText(net_address_t a)
{
    // The port is held in network byte order, hence ntohs here and htons wherever the default is
    // filled in.
    return Com_FormatTemp("%i.%i.%i.%i:%i", a.ip[0], a.ip[1], a.ip[2], a.ip[3], ntohs(a.port));
}

// The pointers may be null, so each caller tests the one it needs before calling through it.
client_local_server_calls_t cl_localServer;

static void CL_ShutdownLocalServer(const char *finalMessage)
{
    if (cl_localServer.ShutdownWithMessage)
        cl_localServer.ShutdownWithMessage(finalMessage);
}

botlib_interface_t *CL_LocalServerBotLib()
{
    return cl_localServer.BotLibInterface ? cl_localServer.BotLibInterface() : nullptr;
}

void CL_ConnectCommand()
{
    if (Cmd_ArgCount() != 2)
    {
        Com_PrintMessage("usage: connect [server]\n");
        return;
    }
    Cvar_ForceSet("ui_singlePlayerActive", "0");
    clc.serverMessage[0] = 0;
    // Copied out of the command arguments first, because a server shutdown, a server frame and the
    // teardown all run before the name is used.
    char server[256];
    K_strncpyz(server, Cmd_ArgAt(1), sizeof(server));
    if (com_svRunning->integer && !strcmp(server, "localhost"))
        CL_ShutdownLocalServer("Server quit");
    Cvar_ForceSet("sv_killserver", "1");
    // A frame of zero msec runs here, so the server sees sv_killserver before the client goes on
    // to connect.
    if (cl_localServer.RunFrame)
        cl_localServer.RunFrame(0);
    CL_DropConnection(1);
    Con_Dismiss();
    K_strncpyz(cls.servername, server, sizeof(cls.servername));
    // Has to follow CL_DropConnection, which would wipe the parsed address along with the rest of
    // clc.
    if (!NET_ParseAddress(cls.servername, &clc.serverAddress))
    {
        Com_PrintMessage("Bad server address\n");
        cls.state = CLS_DISCONNECTED;
        return;
    }
    if (clc.serverAddress.port == 0)
        clc.serverAddress.port = htons(CL_DEFAULT_PORT);
    const char *address = CL_AddressText(clc.serverAddress);
    Com_PrintMessage("%s resolved to %s\n", cls.servername, address);
    // The address text includes the port, so two servers on one host give CL_RefreshGuid different
    // input.
    if (cl_guidServerUniq->integer)
        CL_RefreshGuid(address, (int)strlen(address));
    else
        CL_RefreshGuid(nullptr, 0);
    // A loopback server needs no challenge: starting in CLS_CHALLENGING makes CL_CheckForResend
    // send "connect" straight away instead of "getchallenge".
    cls.state = NET_IsLoopback(clc.serverAddress) ? CLS_CHALLENGING : CLS_CONNECTING;
    Key_SetCatcher(0);
    // Far enough in the past that the first CL_CheckForResend sends at once rather than waiting
    // out CL_RESEND_MSEC.
    clc.connectTime = -99999;
    clc.connectPacketCount = 0;
    Cvar_ForceSet("cl_currentServerAddress", server);
}

void CL_ReconnectCommand()
{
    if (!cls.servername[0] || !strcmp(cls.servername, "localhost"))
    {
        Com_PrintMessage("Can't reconnect to localhost.\n");
        return;
    }
    Cvar_ForceSet("ui_singlePlayerActive", "0");
    Cbuf_AddText(Com_FormatTemp("connect %s\n", cls.servername));
}

void CL_DisconnectCommand()
{
    CIN_StopAll();
    Cvar_ForceSet("ui_singlePlayerActive", "0");
    // The teardown is not called here; raising ERR_DISCONNECT leaves the current work and hands
    // control to the error handling.
    if (cls.state != CLS_DISCONNECTED && cls.state != CLS_CINEMATIC)
        Com_RaiseError(ERR_DISCONNECT, "Disconnected from server");
}

void CL_DropConnection(int showMainMenu)
{
    if (!com_clRunning || !com_clRunning->integer)
        return;
    Cvar_ForceSet("r_uiFullScreen", "1");
    // Must come before the demofile check below: stopping writes the end marker, closes the file
    // and zeroes the handle, so that check is left with playback files.
    if (clc.demorecording)
        CL_StopRecordCommand();
    clc.downloadTempName[0] = clc.downloadName[0] = 0;
    Cvar_ForceSet("cl_downloadName", "");
    if (clc.demofile)
    {
        FS_CloseHandle(clc.demofile);
        clc.demofile = 0;
    }
    if (cls.uiStarted && showMainMenu)
        CL_UIMainMenu(0);
    CIN_StopAll();
    S_ClearSoundOutput();
    if (cls.state >= CLS_CONNECTED)
    {
        // after a ring overflow there is no room, and queuing would raise the overflow again
        if (clc.reliableSequence - clc.reliableAcknowledge < CL_MAX_RELIABLE_COMMANDS)
            CL_QueueReliableCommand("disconnect");
        // Sent three times because a datagram can be lost and nothing will be resent once clc is
        // wiped below.
        CL_BuildAndSendPacket();
        CL_BuildAndSendPacket();
        CL_BuildAndSendPacket();
    }
    memset(&cl, 0, sizeof(cl));
    memset(&clc, 0, sizeof(clc));
    cls.state = CLS_DISCONNECTED;
    Cvar_ForceSet("sv_cheats", "1");
    if (CL_AviIsRecording())
    {
        SCR_UpdateScreen();
        CL_CloseAviFile();
    }
    CL_RefreshGuid(nullptr, 0);
}

// Meant to be called repeatedly: it does nothing until 3000 msec have passed since the last
// attempt, then sends "getchallenge" or "connect" according to the state.
void CL_CheckForResend()
{
    if (clc.demoplaying)
        return;
    if (cls.state != CLS_CONNECTING && cls.state != CLS_CHALLENGING)
        return;
    if (cls.realtime - clc.connectTime < CL_RESEND_MSEC)
        return;
    clc.connectTime = cls.realtime;
    clc.connectPacketCount++;
    if (cls.state == CLS_CONNECTING)
    {
        NET_SendConnectionlessText(NETSIDE_CLIENT, clc.serverAddress, "getchallenge");
        return;
    }
    char info[MAX_INFO_STRING];
    // Works on a copy, as the keys added below belong to this packet and not to the userinfo
    // cvars.
    K_strncpyz(info, Cvar_BuildInfo(CVAR_USERINFO), sizeof(info));
    Info_SetValueForKey(info, "protocol", Com_FormatTemp("%i", CL_PROTOCOL_VERSION));
    Info_SetValueForKey(info, "kport", Cvar_StringValue("net_kport"));
    Info_SetValueForKey(info, "challenge", Com_FormatTemp("%i", clc.challenge));
    // The command word, space and quotes take 10 characters and the terminator one, so a full info
    // string still fits within the extra 16. The terminator is sent too, hence length + 1.
    char data[MAX_INFO_STRING + 16];
    int length = snprintf(data, sizeof(data), "connect \"%s\"", info);
    NET_SendConnectionlessData(NETSIDE_CLIENT, clc.serverAddress, (const uint8_t *)data, length + 1);
    // The connect packet has just carried the userinfo; leaving the flag set would make
    // CL_ResendUserinfo send it again.
    cvar_changedFlags &= ~CVAR_USERINFO;
}

// A modified flag counts as paused, so a pause change that has not been handled yet is covered.
// Gives 0 while the cvar pointer is still null.
int CL_PausedOrChanging()
{
    cvar_record_t *paused = com_clPaused;
    return paused && (paused->integer || paused->modified) ? 1 : 0;
}

// Silence has to be seen on six calls in a row before the connection is dropped, so one long stall
// is not enough. cl_timeout is in seconds: 200 means 200000 msec. Time does not count while client
// and server are both paused.
void CL_WatchServerSilence()
{
    if ((!CL_PausedOrChanging() || !com_svPaused->integer) && cls.state >= CLS_CONNECTED &&
        cls.state != CLS_CINEMATIC && cls.realtime - clc.lastPacketTime > cl_timeout->value * 1000)
    {
        if (++cl.timeoutcount > 5)
        {
            Com_PrintMessage("\nServer connection timed out.\n");
            CL_DropConnection(1);
        }
        return;
    }
    cl.timeoutcount = 0;
}

// While paused the change flag stays set, so the update goes out after the pause ends.
void CL_ResendUserinfo()
{
    if (cls.state < CLS_CHALLENGING || CL_PausedOrChanging())
        return;
    if (!(cvar_changedFlags & CVAR_USERINFO))
        return;
    cvar_changedFlags &= ~CVAR_USERINFO;
    CL_QueueReliableCommand(Com_FormatTemp("userinfo \"%s\"", Cvar_BuildInfo(CVAR_USERINFO)));
}

void CL_PrepareLocalMapLoad()
{
    if (!com_clRunning || !com_clRunning->integer)
        return;
    Con_Dismiss();
    Key_SetCatcher(0);
    // Already on the local server: the connection is kept and drops back to CLS_CONNECTED with an
    // empty gamestate, ready for the new map's.
    if (cls.state >= CLS_CONNECTED && !K_CompareNoCase(cls.servername, "localhost"))
    {
        cls.state = CLS_CONNECTED;
        cls.updateInfoString[0] = 0;
        clc.serverMessage[0] = 0;
        memset(&cl.gameState, 0, sizeof(cl.gameState));
        clc.lastPacketSentTime = -9999;
        SCR_UpdateScreen();
        return;
    }
    Cvar_ForceSet("nextmap", "");
    CL_DropConnection(1);
    K_strncpyz(cls.servername, "localhost", sizeof(cls.servername));
    cls.state = CLS_CHALLENGING;
    SCR_UpdateScreen();
    // Set after the teardown has zeroed it. At realtime 0 the difference is exactly 3000, so the
    // call below sends immediately.
    clc.connectTime = -CL_RESEND_MSEC;
    NET_ParseAddress("localhost", &clc.serverAddress);
    CL_CheckForResend();
}

void CL_PassCommandToServer(const char *line)
{
    const char *word = Cmd_ArgAt(0);
    // An unhandled key release is ignored silently; the matching '+' command reports the problem,
    // so one key press gives one message.
    if (word[0] == '-')
        return;
    if (clc.demoplaying || cls.state < CLS_CONNECTED || word[0] == '+')
    {
        Com_PrintMessage("Unknown command \"%s\"\n", word);
        return;
    }
    if (Cmd_ArgCount() > 1)
        CL_QueueReliableCommand(line);
    else
        CL_QueueReliableCommand(word);
}

void CL_SendToServerCommandEntry()
{
    if (cls.state != CLS_ACTIVE || clc.demoplaying)
    {
        Com_PrintMessage("Not connected to a server.\n");
        return;
    }
    // The command's own name is stripped, so its arguments "say hi" reach the server as "say hi".
    if (Cmd_ArgCount() > 1)
        CL_QueueReliableCommand(Cmd_ArgsAfterName());
}

void CL_RemoteConsoleCommand()
{
    if (!rconPassword->string[0])
    {
        Com_PrintMessage("You must set 'rconpassword' before\nissuing an rcon command.\n");
        return;
    }
    char message[MAX_STRING_CHARS];
    memset(message, 0xff, 4);
    const char *line = Cmd_WholeLine();
    // Skips four letters and a space: "rcon status" leaves "status".
    const char *rest = strlen(line) > 5 ? line + 5 : "";
    int length = snprintf(message + 4, sizeof(message) - 4, "rcon %s %s", rconPassword->string, rest);
    if (length < 0)
        return;
    // snprintf returns the length it wanted, not what fitted. With this limit, the 4 header bytes,
    // the text and its terminator exactly fill the buffer.
    if (length > (int)sizeof(message) - 5)
        length = (int)sizeof(message) - 5;
    net_address_t to;
    if (cls.state >= CLS_CONNECTED)
        to = clc.netchan.remoteAddress;
    else
    {
        if (!rconAddress->string[0])
        {
            Com_PrintMessage(
                "You must either be connected,\nor set the 'rconAddress' cvar\nto issue rcon commands\n");
            return;
        }
        NET_ParseAddress(rconAddress->string, &to);
        if (to.port == 0)
            to.port = htons(CL_DEFAULT_PORT);
    }
    cls.rconAddress = to;
    NET_DeliverPacket(NETSIDE_CLIENT, 4 + length + 1, message, to);
}

void CL_SendPureList()
{
    // the pure-check command word, assembled from its parts where it is sent
    static const char word[] = {'c', 'p', 0};
    // CL_DownloadsDone calls this after CL_InitCGame, so paks referenced while the cgame starts
    // can be in the list.
    CL_QueueReliableCommand(Com_FormatTemp("%s %d %s", word, cl.serverId, FS_ListReferencedPakPureSums()));
}

void CL_SetEnvironmentCommand()
{
    int argc = Cmd_ArgCount();
    if (argc >= 3)
    {
        // Arguments from the third on are joined, so a value may contain spaces; the final 1
        // replaces an existing value.
        setenv(Cmd_ArgAt(1), Cmd_JoinArgsFrom(2), 1);
        return;
    }
    if (argc == 2)
    {
        const char *value = getenv(Cmd_ArgAt(1));
        if (value)
            Com_PrintMessage("%s=%s\n", Cmd_ArgAt(1), value);
        else
            Com_PrintMessage("%s undefined\n", Cmd_ArgAt(1));
    }
}

void CL_OpenedPaksCommand()
{
    Com_PrintMessage("Opened PK3 Names: %s\n", FS_ListLoadedPakNames());
}

void CL_ReferencedPaksCommand()
{
    Com_PrintMessage("Referenced PK3 Names: %s\n", FS_ListReferencedPakNames());
}

void CL_ModelCommand()
{
    if (Cmd_ArgCount() < 2)
    {
        Com_PrintMessage("model is set to %s\n", Cvar_StringValue("model"));
        return;
    }
    // One argument sets body and head together, replacing a head model chosen separately.
    Cvar_SetAsUser("model", Cmd_ArgAt(1));
    Cvar_SetAsUser("headmodel", Cmd_ArgAt(1));
}
