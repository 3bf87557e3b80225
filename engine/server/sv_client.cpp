// Connected clients: packet routing by kport, client messages, reliable client commands,
// user moves, userinfo and dropping a client.
#include "engine/server/server.h"
#include "engine/server/server_local.h"

#include <cstdlib>
#include <cstring>

#include "engine/core/cmd.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/core/fs.h"
#include "engine/core/net/delta.h"
#include "engine/core/net/msg.h"
#include "engine/core/net/net.h"
#include "engine/core/net/netchan.h"
#include "engine/core/print.h"
#include "engine/core/vm/vm.h"
#include "engine/shared/info.h"
#include "engine/shared/k_string.h"

// Takes client packets from the network to the game module and keeps the slot's state in step.
// SV_PacketEvent finds the client, lets its channel accept the packet and passes the rest to
// SV_ReadClientMessage, which runs reliable commands first and user moves last. A gamestate puts a
// client in CS_PRIMED, its first accepted move puts it in CS_ACTIVE, and SV_RemoveClient leaves it
// in CS_ZOMBIE. Handlers read their arguments from the shared tokenizer, and they may remove the
// client, so callers check the state afterwards.
constexpr int RELIABLE_FLOOD_MSEC = 1000;
constexpr int USERINFO_FLOOD_MSEC = 5000;

void SV_HeartbeatSoon()
{
    // A due time far in the past makes the next heartbeat overdue at once.
    svs.nextHeartbeatTime = -9999999;
}

// Tells everyone, the game module and the client itself, then retires the slot as a zombie. The
// name and number are used for the messages before the userinfo is emptied. A second call for the
// same client returns at once, so error paths may overlap.
void SV_RemoveClient(server_client_t *drop, const char *reason)
{
    if (drop->state == CS_ZOMBIE)
        return;
    bool isBot = drop->netchan.remoteAddress.type == ADDR_BOT;
    if (!isBot)
    {
        // Clears the mark on the first challenge with this address. Bots skip the search because
        // they did not come in over the network.
        for (challenge_record_t &slot : svs.challenges)
        {
            if (NET_CompareAdr(drop->netchan.remoteAddress, slot.address))
            {
                slot.connected = 0;
                break;
            }
        }
    }
    SV_ReleaseDownload(drop);
    SV_ReliableToClients(nullptr, "print \"%s^7 %s\n\"", drop->name, reason);
    int number = SV_ClientNumber(drop);
    if (gvm)
        VM_Call(gvm, GAME_CLIENT_DISCONNECT, number);
    SV_QueueReliableCommand(drop, "disconnect \"%s\"", reason);
    if (isBot)
        SV_BotFreeClient(number);
    SV_SetUserinfo(number, "");
    Com_PrintDeveloperMessage("Going to CS_ZOMBIE for %s\n", drop->name);
    drop->state = CS_ZOMBIE;

    // The dropped client is already a zombie and does not count here. If no other slot is
    // connected, the heartbeat is brought forward so the empty server is reported promptly.
    for (int i = 0; i < svs.clientCount; i++)
    {
        if (svs.clients[i].state >= CS_CONNECTED)
            return;
    }
    SV_HeartbeatSoon();
}

// Derives the name, rate and snapshot interval from the userinfo text and writes the address back
// into it. It can remove the client when the text is too long, so the caller must check for
// CS_ZOMBIE before using it further.
void SV_ApplyUserinfo(server_client_t *cl)
{
    K_strncpyz(cl->name, Info_ValueForKey(cl->userinfo, "name"), sizeof(cl->name));
    net_address_t address = cl->netchan.remoteAddress;
    if (NET_OnLocalNetwork(address) && com_dedicated->integer != 2 && sv_lanForceRate->integer == 1)
    {
        cl->rate = 99999;
    }
    else
    {
        const char *rate = Info_ValueForKey(cl->userinfo, "rate");
        // A missing rate becomes 3000; a given one is held between 1000 and 90000, so "500" gives
        // 1000 and text that is no number also ends at 1000.
        cl->rate = rate[0] ? atoi(rate) : 3000;
        if (cl->rate < 1000)
            cl->rate = 1000;
        else if (cl->rate > 90000)
            cl->rate = 90000;
    }
    const char *handicap = Info_ValueForKey(cl->userinfo, "handicap");
    if (handicap[0])
    {
        int value = atoi(handicap);
        // The length test also rejects padded numbers such as "00050", which the range test would
        // let through.
        if (value < 1 || value > 100 || strlen(handicap) > 4)
            Info_SetValueForKey(cl->userinfo, "handicap", "100");
    }
    const char *snaps = Info_ValueForKey(cl->userinfo, "snaps");
    if (!snaps[0])
    {
        cl->snapshotMsec = 50;
    }
    else
    {
        int value = atoi(snaps);
        if (value <= 0)
        {
            cl->snapshotMsec = 1000;
        }
        else
        {
            int fps = sv_fps->integer < 1 ? 1 : sv_fps->integer; // the frame corrects it later
            // A client gets no more snapshots than the server runs frames: asking for 40 at 20
            // frames per second gives 1000 / 20 = 50 msec, while asking for 10 gives 100.
            cl->snapshotMsec = 1000 / (value < fps ? value : fps);
        }
    }
    const char *ip = NET_IsLoopback(address) ? "localhost" : NET_FormatAddress(address);
    char updated[MAX_INFO_STRING];
    K_strncpyz(updated, cl->userinfo, sizeof(updated));
    // The old address is taken out of a copy so it is not counted twice. The 4 in the test below
    // stands for the characters of "\ip\" that go in with the new value.
    Info_RemoveKey(updated, "ip");
    if ((int)(strlen(updated) + strlen(ip)) + 4 >= MAX_INFO_STRING)
    {
        SV_RemoveClient(cl, "userinfo string length exceeded");
        return;
    }
    Info_SetValueForKey(cl->userinfo, "ip", ip);
}

static void SV_UserinfoCommand(server_client_t *cl)
{
    if (sv_floodProtect->integer && cl->state >= CS_ACTIVE && svs.time < cl->nextUserinfoTime)
    {
        // A newer request overwrites the one already waiting, so just the latest is applied when
        // the delay ends.
        K_strncpyz(cl->pendingUserinfo, Cmd_ArgAt(1), sizeof(cl->pendingUserinfo));
        SV_QueueReliableCommand(cl, "print \"^7Command ^1delayed^7 due to sv_floodprotect.\"");
        return;
    }
    cl->pendingUserinfo[0] = 0;
    // The pending text is cleared and the next 5000 msec window starts before the change is
    // applied, so an older held text cannot later undo this one.
    cl->nextUserinfoTime = svs.time + USERINFO_FLOOD_MSEC;
    K_strncpyz(cl->userinfo, Cmd_ArgAt(1), sizeof(cl->userinfo));
    SV_ApplyUserinfo(cl);
    // SV_ApplyUserinfo may have removed the client, in which case the module has already been told
    // of the disconnect.
    if (gvm && cl->state != CS_ZOMBIE)
        VM_Call(gvm, GAME_CLIENT_USERINFO_CHANGED, SV_ClientNumber(cl));
}

void SV_ApplyHeldUserinfo()
{
    if (!sv_floodProtect->integer)
        return;
    for (int i = 0; i < svs.clientCount; i++)
    {
        server_client_t *cl = &svs.clients[i];
        // Waiting until the window has passed matters: SV_UserinfoCommand would otherwise put the
        // same text back on hold.
        if (cl->state != CS_ACTIVE || svs.time < cl->nextUserinfoTime || !cl->pendingUserinfo[0])
            continue;
        // the held text runs as this client's own userinfo command, never through the console
        char line[MAX_INFO_STRING + 16];
        Com_sprintf(line, sizeof(line), "userinfo \"%s\"", cl->pendingUserinfo);
        SV_RunClientCommand(cl, line, true);
    }
}

static void SV_DisconnectCommand(server_client_t *cl)
{
    SV_RemoveClient(cl, "disconnected");
}

// Both flags go together: gotCP says a pack list has arrived, pureAuthentic that it passed.
// Afterwards the client counts as not having answered yet.
static void SV_ResetPureState(server_client_t *cl)
{
    cl->pureAuthentic = 0;
    cl->gotCP = 0;
}

// True when the "cp" arguments match the server's packs and the checksum feed.
static bool SV_PureListMatches()
{
    int cgameSum = 0, uiSum = 0;
    if (FS_FindInPacks("vm/cgame.kvm", &cgameSum) != 1 || FS_FindInPacks("vm/ui.kvm", &uiSum) != 1)
        return false;
    int argc = Cmd_ArgCount();
    if (argc < 6)
        return false;
    // The '@' tests are needed beside atoi, which turns the marker into 0 and could match a
    // checksum of 0. The fourth argument must be that marker, dividing the two module sums from
    // the pack list.
    if (atoi(Cmd_ArgAt(2)) != cgameSum || Cmd_ArgAt(2)[0] == '@' || atoi(Cmd_ArgAt(3)) != uiSum ||
        Cmd_ArgAt(3)[0] == '@' || Cmd_ArgAt(4)[0] != '@')
        return false;
    // Six arguments are not pack sums: the command, the server id, two module sums, the marker and
    // the closing check value. With nine arguments, three sums stand at 5 to 7 and the check value
    // at 8.
    int count = argc - 6;
    int sums[MAX_STRING_TOKENS];
    for (int i = 0; i < count; i++)
        sums[i] = atoi(Cmd_ArgAt(5 + i));
    int serverSums[1024];
    int serverCount = 0;
    char list[BIG_INFO_STRING];
    // strtok writes into the text it splits, so it works on a copy.
    K_strncpyz(list, FS_ListLoadedPakPureSums(), sizeof(list));
    for (char *word = strtok(list, " "); word && serverCount < 1024; word = strtok(nullptr, " "))
        serverSums[serverCount++] = atoi(word);
    int encoded = sv.checksumFeed;
    for (int i = 0; i < count; i++)
    {
        for (int j = 0; j < i; j++)
        {
            // A repeated sum is refused, since XOR-ing it in twice would cancel it out of the
            // check value.
            if (sums[j] == sums[i])
                return false;
        }
        bool known = false;
        for (int j = 0; j < serverCount && !known; j++)
            known = serverSums[j] == sums[i];
        if (!known)
            return false;
        encoded ^= sums[i];
    }
    // The client must arrive at the same number. With feed 9, sums 5 and 3 and a count of 2: 9 ^ 5
    // = 12, 12 ^ 3 = 15, 15 ^ 2 = 13.
    encoded ^= count;
    return encoded == atoi(Cmd_ArgAt(argc - 1));
}

static void SV_PureCheckCommand(server_client_t *cl)
{
    if (!sv_pure->integer)
        return;
    // An answer to an earlier checksum feed says nothing about the present one, so it neither
    // passes nor fails the client.
    if (atoi(Cmd_ArgAt(1)) < sv.checksumFeedServerId)
    {
        Com_PrintDeveloperMessage("ignoring outdated cp command from client %s\n", cl->name);
        return;
    }
    bool good = SV_PureListMatches();
    // Set for a failed list as well, so SV_ReadUserMoves can tell a wrong answer from none at all.
    cl->gotCP = 1;
    if (good)
    {
        cl->pureAuthentic = 1;
        return;
    }
    cl->pureAuthentic = 0;
    cl->nextSnapshotTime = -1;
    cl->state = CS_ACTIVE;
    // The message goes out before the removal, because SV_RemoveClient turns the state into
    // CS_ZOMBIE.
    SV_BuildAndSendMessage(cl);
    SV_RemoveClient(cl, "Unpure client detected. Invalid .PK3 files referenced!");
}

struct client_command_row_t
{
    const char *name;
    void (*handler)(server_client_t *cl);
};

// Names are compared exactly, case included. These commands are handled here and do not reach the
// game module.
static const client_command_row_t sv_clientCommands[] = {
    {"userinfo", SV_UserinfoCommand},   {"disconnect", SV_DisconnectCommand},
    {"cp", SV_PureCheckCommand},        {"vdr", SV_ResetPureState},
    {"download", SV_DownloadCommand},   {"nextdl", SV_NextDownloadCommand},
    {"stopdl", SV_StopDownloadCommand}, {"donedl", SV_DoneDownloadCommand},
};

// Table commands run even when allowed is false; the flag holds back just the text meant for the
// game module. Tokenizing replaces the previous command's arguments, so a caller must not rely on
// them after this returns.
void SV_RunClientCommand(server_client_t *cl, const char *text, bool allowed)
{
    Cmd_Tokenize(text);
    for (const client_command_row_t &row : sv_clientCommands)
    {
        if (!strcmp(Cmd_ArgAt(0), row.name))
        {
            row.handler(cl);
            return;
        }
    }
    if (allowed && sv.state == SERVER_RUNNING && gvm)
        VM_Call(gvm, GAME_CLIENT_COMMAND, SV_ClientNumber(cl));
    else
        Com_PrintDeveloperMessage("client text ignored for %s: %s\n", cl->name, Cmd_ArgAt(0));
}

// One reliable command of a client message; false ends the parse.
static bool SV_ReadClientCommand(server_client_t *cl, msg_t *msg)
{
    int sequence = MSG_Fetch32(msg);
    char text[MAX_STRING_CHARS];
    K_strncpyz(text, MSG_FetchString(msg), sizeof(text));
    // Clients repeat commands until they are acknowledged, so one already run is skipped. Its text
    // has been read by then, which leaves the message at the next item.
    if (sequence <= cl->lastClientCommand)
        return true;
    Com_PrintDeveloperMessage("clientCommand: %s : %i : %s\n", cl->name, sequence, text);
    // A gap cannot be filled later: with 10 run last, 12 means 11 is gone, and the client is
    // removed.
    if (sequence > cl->lastClientCommand + 1)
    {
        Com_PrintMessage("Client %s lost %i clientCommands\n", cl->name,
                         sequence - cl->lastClientCommand - 1);
        SV_RemoveClient(cl, "Lost reliable commands");
        return false;
    }
    // flood protection holds on servers without a local client
    bool allowed = !(!com_clRunning->integer && cl->state == CS_ACTIVE && sv_floodProtect->integer &&
                     svs.time < cl->nextReliableTime);
    // The window moves for refused commands too. A command at 5000 sets it to 6000; one at 5500 is
    // refused and sets it to 6500, so steady sending stays blocked.
    cl->nextReliableTime = svs.time + RELIABLE_FLOOD_MSEC;
    SV_RunClientCommand(cl, text, allowed);
    // A refused command also counts as received, so a repeat of it is not run later.
    cl->lastClientCommand = sequence;
    K_strncpyz(cl->lastClientCommandString, text, sizeof(cl->lastClientCommandString));
    return true;
}

// Makes a primed client active with its first move. The entity and the move are stored before
// GAME_CLIENT_BEGIN, so they are in place when the module runs. Setting deltaMessage to -1 asks
// for a full snapshot first.
void SV_EnterWorld(server_client_t *cl, const user_command_t *cmd)
{
    Com_PrintDeveloperMessage("Going from CS_PRIMED to CS_ACTIVE for %s\n", cl->name);
    cl->state = CS_ACTIVE;
    SV_FlushConfigstringUpdates(cl);
    int number = SV_ClientNumber(cl);
    cl->gentity = SV_EntityAt(number);
    cl->gentity->s.number = number;
    cl->deltaMessage = -1;
    cl->nextSnapshotTime = svs.time;
    cl->lastUsercmd = *cmd;
    VM_Call(gvm, GAME_CLIENT_BEGIN, number);
}

void SV_RunUserCommand(server_client_t *cl, const user_command_t *cmd)
{
    cl->lastUsercmd = *cmd;
    if (cl->state == CS_ACTIVE)
        VM_Call(gvm, GAME_CLIENT_THINK, SV_ClientNumber(cl));
}

static void SV_ReadUserMoves(server_client_t *cl, msg_t *msg, bool delta)
{
    cl->deltaMessage = delta ? cl->messageAcknowledge : -1;
    int count = MSG_Fetch8(msg);
    if (count < 1)
    {
        Com_PrintMessage("cmdCount < 1\n");
        return;
    }
    if (count > MAX_PACKET_USERCMDS)
    {
        Com_PrintMessage("cmdCount > MAX_PACKET_USERCMDS\n");
        return;
    }
    // The key must equal the one the client used to pack its moves. It mixes the checksum feed,
    // the acknowledged message and the last acknowledged reliable command, so the acknowledge
    // fields must be read before this.
    int key = sv.checksumFeed ^ cl->messageAcknowledge ^
              Com_StringKey(cl->reliableCommands[cl->reliableAcknowledge & (MAX_RELIABLE_COMMANDS - 1)], 32);
    user_command_t cmds[MAX_PACKET_USERCMDS];
    user_command_t nullcmd = {};
    // The first move is packed against an all-zero one and each later one against the move before
    // it, so the whole batch has to be unpacked in order.
    const user_command_t *from = &nullcmd;
    for (int i = 0; i < count; i++)
    {
        MSG_UnpackUsercmd(msg, key, from, &cmds[i]);
        from = &cmds[i];
    }
    snap_frame_t *acknowledged = &cl->frames[cl->messageAcknowledge & PACKET_MASK];
    // Records how long the acknowledged snapshot took, from when it was sent until now.
    SV_SetFrameTimes(cl, acknowledged, acknowledged->messageSent, svs.time);

    if (!sv_pure->integer || cl->pureAuthentic || cl->gotCP)
    {
        // SV_EnterWorld stores this first move as the last one, so the loop below skips it and
        // goes on with the newer ones.
        if (cl->state == CS_PRIMED)
            SV_EnterWorld(cl, &cmds[0]);
        // The list has arrived but did not pass; without any list the code below resends the
        // gamestate.
        if (sv_pure->integer && !cl->pureAuthentic)
        {
            SV_RemoveClient(cl, "Cannot validate pure client!");
            return;
        }
        if (cl->state != CS_ACTIVE)
        {
            cl->deltaMessage = -1;
            return;
        }
        for (int i = 0; i < count; i++)
        {
            // Moves later than the batch's last one are skipped as out of order. Of the rest,
            // those not newer than the last one run are repeats: after 1000, a batch of 950, 1000
            // and 1050 runs just 1050.
            if (cmds[i].serverTime > cmds[count - 1].serverTime)
                continue;
            if (cmds[i].serverTime <= cl->lastUsercmd.serverTime)
                continue;
            SV_RunUserCommand(cl, &cmds[i]);
        }
        return;
    }
    if (cl->state == CS_ACTIVE)
    {
        Com_PrintDeveloperMessage("%s: didn't get cp command, resending gamestate\n", cl->name);
        SV_SendClientGameState(cl);
    }
}

void SV_SendClientGameState(server_client_t *cl)
{
    Com_PrintDeveloperMessage("SV_SendClientGameState() for %s\n", cl->name);
    Com_PrintDeveloperMessage("Going from CS_CONNECTED to CS_PRIMED for %s\n", cl->name);
    cl->state = CS_PRIMED;
    cl->pureAuthentic = 0;
    cl->gotCP = 0;
    // Noted before sending, while outgoingSeq is still the number this message will carry;
    // SV_ReadClientMessage compares it to tell whether the gamestate was lost.
    cl->gamestateMessageNum = cl->netchan.outgoingSeq;
    SV_SendGamestateMessage(cl);
}

static void SV_ReadClientMessage(server_client_t *cl, msg_t *msg)
{
    MSG_EnableHuffman(msg);
    int serverId = MSG_Fetch32(msg);
    cl->messageAcknowledge = MSG_Fetch32(msg);
    if (cl->messageAcknowledge < 0)
        return;
    cl->reliableAcknowledge = MSG_Fetch32(msg);
    // An acknowledge further back than the command ring reaches refers to overwritten entries, so
    // it is moved up to the newest command.
    if (cl->reliableAcknowledge < cl->reliableSequence - MAX_RELIABLE_COMMANDS)
        cl->reliableAcknowledge = cl->reliableSequence;

    // A different server id is let through during a download, or after "nextdl", so that download
    // commands are still read and not met with another gamestate.
    if (serverId == sv.serverId || cl->download || strstr(cl->lastClientCommandString, "nextdl"))
    {
        if (cl->oldServerTime && serverId == sv.serverId)
        {
            Com_PrintDeveloperMessage("%s acknowledged gamestate\n", cl->name);
            cl->oldServerTime = 0;
        }
        int op;
        do
        {
            op = MSG_Fetch8(msg);
            // Commands are read until some other op appears; that op ends the message or starts
            // its single block of moves.
            if (op != clc_reliableCommand)
                break;
            if (!SV_ReadClientCommand(cl, msg) || cl->state == CS_ZOMBIE)
                return;
        } while (true);
        if (op == clc_usercmds)
            SV_ReadUserMoves(cl, msg, true);
        else if (op == clc_usercmdsNoDelta)
            SV_ReadUserMoves(cl, msg, false);
        else if (op != clc_end)
            Com_PrintMessage("WARNING: bad command byte for client %i\n", SV_ClientNumber(cl));
        return;
    }
    // With restartedServerId 100 and serverId 103, an id of 101 comes from before a restart of the
    // same level and is dropped. An id of 99 goes on to the gamestate check.
    if (serverId >= sv.restartedServerId && serverId < sv.serverId)
    {
        Com_PrintDeveloperMessage("%s : ignoring pre map_restart / outdated client message\n", cl->name);
        return;
    }
    // The client has acknowledged a message sent after the gamestate but still uses the old id, so
    // the gamestate was lost. With it sent as 40, an acknowledge of 41 resends it; 40 waits.
    if (cl->gamestateMessageNum < cl->messageAcknowledge)
    {
        Com_PrintDeveloperMessage("%s : dropped gamestate, resending\n", cl->name);
        SV_SendClientGameState(cl);
    }
}

void SV_PacketEvent(net_address_t from, msg_t *msg)
{
    if (!svs.clients || !gvm) // no level: nothing can answer, not even a connect
        return;
    // Four bytes of all ones mark a packet outside any channel, such as a connect request.
    if (msg->cursize >= 4 && *(const int32_t *)msg->data == -1)
    {
        SV_HandleConnectionless(from, msg);
        return;
    }
    MSG_RewindRaw(msg);
    MSG_Fetch32(msg); // sequence
    // The mask makes the 16-bit value unsigned, so numbers above 32767 match the stored kport.
    int kport = MSG_Fetch16(msg) & 0xffff;
    for (int i = 0; i < svs.clientCount; i++)
    {
        server_client_t *cl = &svs.clients[i];
        // the port number first: it tells most clients apart at the cost of one compare
        if (cl->state == CS_FREE || cl->netchan.kport != kport ||
            !NET_CompareBaseAdr(from, cl->netchan.remoteAddress))
            continue;
        // The channel checks the packet against the stored port's stream first; a port change
        // is taken only from a packet the channel accepted, so a forged one moves nothing.
        net_address_t stored = cl->netchan.remoteAddress;
        // A refused packet ends the handling here without touching the stored port or the timeout.
        if (!SV_ChannelReceive(cl, msg))
            return;
        if (stored.port != from.port)
        {
            Com_PrintMessage("SV_PacketEvent: fixing up a translated port\n");
            cl->netchan.remoteAddress.port = from.port;
        }
        // A zombie's packet still passes its channel but is not read, and does not renew the
        // timeout.
        if (cl->state != CS_ZOMBIE)
        {
            cl->lastPacketTime = svs.time;
            SV_ReadClientMessage(cl, msg);
        }
        return;
    }
    // No slot matched, so the sender believes in a connection this server does not have and is
    // told to end it.
    NET_SendConnectionlessText(NETSIDE_SERVER, from, "disconnect");
}
