// Server messages on the client: server commands, the gamestate, snapshots and systeminfo.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/client/client_local.h"
#include "engine/client/console.h"
#include "engine/core/common.h"
#include "engine/core/error.h"
#include "engine/core/fs.h"
#include "engine/core/fs_local.h"
#include "engine/core/net/delta.h"
#include "engine/core/net/msg.h"
#include "engine/core/print.h"
#include "engine/shared/info.h"
#include "engine/shared/k_string.h"

// Reads the body of a server message as a run of operations ended by svc_end, each with its own
// parser. A gamestate clears cl, rebuilds the config strings and baselines and applies the
// server's settings; snapshots are then decoded against an earlier snapshot or, for entities new
// to it, the baselines. Entities go into one ring shared by the snapshots, and accepted snapshots
// into another indexed by message number, so an old one can be a base only until its slots are
// reused. Reads have to stay in step with the data, even for a snapshot that is dropped.
static const char *const cl_serverOpNames[] = {
    "svc_bad",      "svc_nop",           "svc_gamestate", "svc_configstring",
    "svc_baseline", "svc_serverCommand", "svc_download",  "svc_snapshot",
};

// Keeps 128 entries of slack, because a new snapshot writes its entities into the same ring while
// its base is still being read.
constexpr int CL_MAX_DELTA_PARSE_AGE = CL_MAX_PARSE_ENTITIES - 128; // older entity lists are gone

static void CL_ShowNet(const msg_t *msg, const char *text)
{
    // The op byte has been read by now, so one less than readPos is the op's own position.
    if (cl_shownet->integer >= 2)
        Com_PrintMessage("%3i:%s\n", msg->readPos - 1, text);
}

static const char *CL_ConfigString(int index)
{
    if (index < 0 || index >= MAX_CONFIGSTRINGS)
        return "";
    return cl.gameState.stringData + cl.gameState.stringOffsets[index];
}

// Takes the snapshots, entity ring, baselines and server cvar count with it; the channel and
// command sequences live in clc and carry on.
static void CL_ClearClientState()
{
    memset(&cl, 0, sizeof(cl));
}

static void CL_ReadServerInfo()
{
    const char *info = CL_ConfigString(CS_SERVERINFO);
    clc.serverAllowDownload = atoi(Info_ValueForKey(info, "sv_allowDownload"));
    K_strncpyz(clc.serverDownloadUrl, Info_ValueForKey(info, "sv_dlURL"), sizeof(clc.serverDownloadUrl));
    K_strncpyz(cl.mapname, Info_ValueForKey(info, "mapname"), sizeof(cl.mapname));
}

// One key the server's systeminfo sets on this client.
static void CL_ApplyServerCvar(const char *key, const char *value)
{
    // A result of -1 means there is no such cvar yet. The one created here is marked as
    // server-created, which lets a later systeminfo change it through the branch below.
    int flags = Cvar_FlagsOf(key);
    if (flags == -1)
    {
        // a bounded number, so a server cannot exhaust the cvar table and stop the client
        if (cl.serverCvarCount >= CL_MAX_SERVER_CVARS)
        {
            Com_PrintMessage("^3WARNING: server created too many cvars, %s ignored\n", key);
            return;
        }
        cl.serverCvarCount++;
        Cvar_Get(key, value, CVAR_SERVER_CREATED | CVAR_ROM);
        return;
    }
    if (flags & (CVAR_SYSTEMINFO | CVAR_SERVER_CREATED))
        Cvar_ForceSet(key, value);
    else
        Com_PrintMessage("^3WARNING: server is not allowed to set %s=%s\n", key, value);
}

// Demo playback stops after the server id, so a recording changes neither the local cvars nor the
// pak lists.
void CL_ApplySystemInfo()
{
    const char *systemInfo = CL_ConfigString(CS_SYSTEMINFO);
    cl.serverId = atoi(Info_ValueForKey(systemInfo, "sv_serverid"));
    if (clc.demoplaying)
        return;
    cl.serverCheats = atoi(Info_ValueForKey(systemInfo, "sv_cheats"));
    if (!cl.serverCheats)
        Cvar_ResetCheatVars();
    FS_ApplyServerPakList(Info_ValueForKey(systemInfo, "sv_paks"),
                          Info_ValueForKey(systemInfo, "sv_pakNames"));
    FS_ApplyServerReferencedList(Info_ValueForKey(systemInfo, "sv_referencedPaks"),
                                 Info_ValueForKey(systemInfo, "sv_referencedPakNames"));
    bool gameSet = false;
    // Static, which keeps the large buffers off the stack but means this function must not be
    // entered again while the loop runs.
    static char key[BIG_INFO_KEY], value[BIG_INFO_VALUE];
    const char *cursor = systemInfo;
    while (*cursor)
    {
        Info_TakePair(&cursor, key, value);
        if (!key[0])
            break;
        if (!K_CompareNoCase(key, "fs_game"))
        {
            // A refused path leaves gameSet false, so an fs_game left from before is cleared below
            // and not kept.
            if (FS_PathClimbsUp(value))
            {
                Com_PrintMessage("^3WARNING: Server sent invalid fs_game value %s\n", value);
                continue;
            }
            gameSet = true;
        }
        CL_ApplyServerCvar(key, value);
    }
    if (!gameSet && fs_game->string[0])
        Cvar_ForceSet("fs_game", "");
    // Read last, as sv_pure may be among the keys just applied.
    cl.pureServer = Cvar_IntValue("sv_pure");
}

static void CL_ParseConfigString(msg_t *msg)
{
    int index = MSG_Fetch16(msg);
    if (index < 0 || index >= MAX_CONFIGSTRINGS)
        Com_RaiseError(ERR_DROP, "configstring > MAX_CONFIGSTRINGS");
    const char *text = MSG_FetchHugeString(msg);
    int length = (int)strlen(text);
    // The extra one is the terminator: with dataCount at 1, "abc" fills bytes 1 to 4 and the next
    // string starts at 5.
    if (cl.gameState.dataCount + length + 1 > MAX_GAMESTATE_CHARS)
        Com_RaiseError(ERR_DROP, "MAX_GAMESTATE_CHARS exceeded");
    cl.gameState.stringOffsets[index] = cl.gameState.dataCount;
    memcpy(cl.gameState.stringData + cl.gameState.dataCount, text, length + 1);
    cl.gameState.dataCount += length + 1;
}

static void CL_ParseBaseline(msg_t *msg)
{
    int number = MSG_FetchBits(msg, GENTITYNUM_BITS);
    if (number < 0 || number >= MAX_GENTITIES)
        Com_RaiseError(ERR_DROP, "Baseline number out of range: %i", number);
    // Baselines are deltas from an all-zero entity, so the starting state has to be cleared in
    // full.
    ent_state_t nullstate;
    memset(&nullstate, 0, sizeof(nullstate));
    MSG_UnpackEntity(msg, &nullstate, &cl.entityBaselines[number], number);
}

static void CL_ParseGamestate(msg_t *msg)
{
    Con_Dismiss();
    clc.connectPacketCount = 0;
    CL_ClearClientState();
    // Commands up to this number now count as received, so CL_ParseCommandString skips them if
    // they come again.
    clc.serverCommandSequence = MSG_Fetch32(msg);
    // Byte 0 stays zero, so CL_ConfigString gives an empty string for an index that was never set
    // and still has offset 0.
    cl.gameState.dataCount = 1;
    for (;;)
    {
        int op = MSG_Fetch8(msg);
        if (op == svc_end)
            break;
        if (op == svc_configstring)
            CL_ParseConfigString(msg);
        else if (op == svc_baseline)
            CL_ParseBaseline(msg);
        else
            Com_RaiseError(ERR_DROP, "CL_ParseGamestate: bad command byte");
    }
    clc.clientNum = MSG_Fetch32(msg);
    clc.checksumFeed = MSG_Fetch32(msg);
    CL_ReadServerInfo();
    CL_ApplySystemInfo();
    // With automatic recording on, the current demo is closed before the file system may restart.
    if (cl_autoRecordDemo->integer && clc.demorecording)
        CL_StopRecordCommand();
    // Has to follow CL_ApplySystemInfo, which sets fs_game and the pak lists, and the read of the
    // checksum feed.
    FS_RestartIfChanged(clc.checksumFeed);
    CL_CheckMissingPaks();
    Cvar_ForceSet("cl_paused", "0");
}

static void CL_CopyUnchanged(msg_t *msg, const ent_state_t *old, client_snap_t *frame)
{
    if (cl_shownet->integer == 3)
        Com_PrintMessage("%3i:  unchanged: %i\n", msg->readPos, old->number);
    // The count keeps growing and the mask wraps it into the ring, which needs
    // CL_MAX_PARSE_ENTITIES to be a power of two.
    cl.parseEntities[cl.parseEntitiesNum & (CL_MAX_PARSE_ENTITIES - 1)] = *old;
    cl.parseEntitiesNum++;
    frame->numEntities++;
}

static void CL_DeltaEntity(msg_t *msg, client_snap_t *frame, int number, const ent_state_t *old)
{
    ent_state_t *state = &cl.parseEntities[cl.parseEntitiesNum & (CL_MAX_PARSE_ENTITIES - 1)];
    MSG_UnpackEntity(msg, old, state, number);
    // The removed entity was unpacked into the next free slot, but the count does not advance, so
    // the next entity overwrites it.
    if (state->number == ENTITYNUM_NONE)
        return; // removed
    cl.parseEntitiesNum++;
    frame->numEntities++;
}

// Merges two lists in ascending entity order. With 1, 3 and 7 in the old snapshot and 3 and 5
// sent, 1 is copied, 3 is a delta from its old state, 5 starts from its baseline, and 7 is copied
// after the end mark.
static void CL_ParsePacketEntities(msg_t *msg, const client_snap_t *oldframe, client_snap_t *newframe)
{
    newframe->parseEntitiesNum = cl.parseEntitiesNum;
    newframe->numEntities = 0;
    int oldindex = 0;
    int oldCount = oldframe ? oldframe->numEntities : 0;
    const ent_state_t *oldstate = nullptr;
    // Stands for no old entity left. It must exceed every entity number, so that the comparisons
    // below need no separate end test.
    int oldnum = 99999;
    auto nextOld = [&]()
    {
        if (oldindex >= oldCount)
        {
            oldnum = 99999;
            return;
        }
        oldstate = &cl.parseEntities[(oldframe->parseEntitiesNum + oldindex) & (CL_MAX_PARSE_ENTITIES - 1)];
        oldnum = oldstate->number;
    };
    nextOld();
    for (;;)
    {
        int newnum = MSG_FetchBits(msg, GENTITYNUM_BITS);
        if (newnum == ENTITYNUM_NONE)
            break;
        if (msg->readPos > msg->cursize)
            Com_RaiseError(ERR_DROP, "CL_ParsePacketEntities: end of message");
        while (oldnum < newnum)
        {
            CL_CopyUnchanged(msg, oldstate, newframe);
            oldindex++;
            nextOld();
        }
        if (oldnum == newnum)
        {
            if (cl_shownet->integer == 3)
                Com_PrintMessage("%3i:  delta: %i\n", msg->readPos, newnum);
            CL_DeltaEntity(msg, newframe, newnum, oldstate);
            oldindex++;
            nextOld();
        }
        else
        {
            if (cl_shownet->integer == 3)
                Com_PrintMessage("%3i:  baseline: %i\n", msg->readPos, newnum);
            CL_DeltaEntity(msg, newframe, newnum, &cl.entityBaselines[newnum]);
        }
    }
    while (oldnum != 99999)
    {
        CL_CopyUnchanged(msg, oldstate, newframe);
        oldindex++;
        nextOld();
    }
}

// Decodes into a local snapshot and stores it in cl only if its base was usable. The entity ring
// advances either way.
static void CL_ParseSnapshot(msg_t *msg)
{
    client_snap_t newSnap;
    memset(&newSnap, 0, sizeof(newSnap));
    newSnap.serverCommandNum = clc.serverCommandSequence;
    newSnap.serverTime = MSG_Fetch32(msg);
    if (com_clPaused)
        com_clPaused->modified = false;
    newSnap.messageNum = clc.serverMessageSequence;
    // Counts back from this message to its base: message 500 with a 3 builds on 497, and 0 means a
    // full snapshot.
    int deltaNum = MSG_Fetch8(msg);
    // the sequence is the server's number, any int: a base below the range is no base
    int64_t from = (int64_t)newSnap.messageNum - deltaNum;
    newSnap.deltaNum = deltaNum && from > 0 ? (int)from : -1;
    newSnap.snapFlags = MSG_Fetch8(msg);
    const client_snap_t *old = nullptr;
    if (newSnap.deltaNum <= 0)
    {
        newSnap.valid = 1;
        clc.demowaiting = 0;
    }
    else
    {
        // Messages CL_PACKET_BACKUP apart share a slot, so the message number has to match as well
        // as the valid flag.
        old = &cl.snapshots[newSnap.deltaNum & CL_PACKET_MASK];
        if (!old->valid)
            Com_PrintMessage("Delta from invalid frame (not supposed to happen!).\n");
        else if (old->messageNum != newSnap.deltaNum)
            Com_PrintMessage("Delta frame too old.\n");
        else if (cl.parseEntitiesNum - old->parseEntitiesNum > CL_MAX_DELTA_PARSE_AGE)
            Com_PrintMessage("Delta parseEntitiesNum too old.\n");
        else
            newSnap.valid = 1;
    }
    int len = MSG_Fetch8(msg);
    // The length comes from the message, so it is checked before the block is copied into the
    // fixed-size areamask.
    if (len > CL_MAX_MAP_AREA_BYTES)
        Com_RaiseError(ERR_DROP, "CL_ParseSnapshot: Invalid size %d for areamask.", len);
    MSG_FetchBlock(msg, newSnap.areamask, len);
    CL_ShowNet(msg, "playerstate");
    // an unusable base still has its data read, so the message stays in step
    const client_snap_t *base = old && old->valid ? old : nullptr;
    MSG_UnpackPlayerState(msg, base ? &base->ps : nullptr, &newSnap.ps);
    CL_ShowNet(msg, "packet entities");
    CL_ParsePacketEntities(msg, base, &newSnap);
    if (!newSnap.valid)
        return;
    // Slots between the last accepted snapshot and this one are marked invalid, so a later delta
    // cannot build on what they held before: going from 10 to 14 clears 11, 12 and 13. The wider
    // type keeps the added one from overflowing.
    int64_t oldMessageNum = (int64_t)cl.snap.messageNum + 1;
    // A longer gap is cut to the CL_PACKET_BACKUP - 1 messages before this one; going further back
    // would only reach the same slots again.
    if (newSnap.messageNum - oldMessageNum >= CL_PACKET_BACKUP)
        oldMessageNum = newSnap.messageNum - (CL_PACKET_BACKUP - 1);
    for (; oldMessageNum < newSnap.messageNum; oldMessageNum++)
        cl.snapshots[oldMessageNum & CL_PACKET_MASK].valid = 0;
    cl.snap = newSnap;
    cl.snap.ping = 999;
    // Looks back from the newest packet sent for the first whose server time the player state has
    // reached. With packets sent at 1000 and 1050 for server times 500 and 550, a commandTime of
    // 520 picks the first, and at realtime 1080 the ping is 80. If none fits, 999 stays.
    for (int i = 0; i < CL_PACKET_BACKUP; i++)
    {
        int packetNum = (clc.netchan.outgoingSeq - 1 - i) & CL_PACKET_MASK;
        if (cl.snap.ps.commandTime >= cl.outPackets[packetNum].p_serverTime)
        {
            cl.snap.ping = cls.realtime - cl.outPackets[packetNum].p_realtime;
            break;
        }
    }
    // Stored after the ping is known, so the ring's copy carries it too.
    cl.snapshots[cl.snap.messageNum & CL_PACKET_MASK] = cl.snap;
    if (cl_shownet->integer == 3)
        Com_PrintMessage("   snapshot:%i  delta:%i  ping:%i\n", cl.snap.messageNum, cl.snap.deltaNum,
                         cl.snap.ping);
    cl.newSnapshots = 1;
}

static void CL_ParseCommandString(msg_t *msg)
{
    int seq = MSG_Fetch32(msg);
    // Read before the sequence test, so a repeated command is still stepped over in the message.
    const char *s = MSG_FetchString(msg);
    if (clc.serverCommandSequence >= seq)
        return; // a resent message: the command arrived already
    clc.serverCommandSequence = seq;
    K_strncpyz(clc.serverCommands[seq & CL_RELIABLE_MASK], s, MAX_STRING_CHARS);
}

void CL_ParseServerMessage(msg_t *msg)
{
    if (cl_shownet->integer == 1)
        Com_PrintMessage("%i ", msg->cursize);
    else if (cl_shownet->integer >= 2)
        Com_PrintMessage("------------------\n");
    // Has to come before the first read, as the body is Huffman-coded while the sequence number
    // ahead of it was read directly.
    MSG_EnableHuffman(msg);
    clc.reliableAcknowledge = MSG_Fetch32(msg);
    // An acknowledgement further back than the kept commands reach is of no use, so everything
    // sent so far is taken as acknowledged.
    if (clc.reliableAcknowledge < clc.reliableSequence - CL_MAX_RELIABLE_COMMANDS)
        clc.reliableAcknowledge = clc.reliableSequence;
    for (;;)
    {
        int op = MSG_Fetch8(msg);
        // Checked before the op is acted on, so a value read past the end never picks a parser.
        if (msg->readPos > msg->cursize)
            Com_RaiseError(ERR_DROP, "CL_ParseServerMessage: read past end of server message");
        if (op == svc_end)
        {
            CL_ShowNet(msg, "END OF MESSAGE");
            break;
        }
        if (cl_shownet->integer >= 2)
        {
            // The names are indexed by op value, so the table's order has to follow the svc_
            // values.
            if (op >= 0 && op < (int)(sizeof(cl_serverOpNames) / sizeof(cl_serverOpNames[0])))
                CL_ShowNet(msg, cl_serverOpNames[op]);
            else
                Com_PrintMessage("%3i:BAD CMD %i\n", msg->readPos - 1, op);
        }
        switch (op)
        {
        case svc_nop:
            break;
        case svc_serverCommand:
            CL_ParseCommandString(msg);
            break;
        case svc_gamestate:
            CL_ParseGamestate(msg);
            break;
        case svc_snapshot:
            CL_ParseSnapshot(msg);
            break;
        case svc_download:
            CL_ParseDownload(msg);
            break;
        // An unknown op has no known length, so nothing after it could be read in step. Config
        // strings and baselines outside a gamestate end here too.
        default:
            Com_RaiseError(ERR_DROP, "CL_ParseServerMessage: Illegible server message\n");
        }
    }
}
