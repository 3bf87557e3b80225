// The messages the server sends a client: the reliable-command ring, the gamestate, and the
// regular message with reliable commands, the delta-coded snapshot and download data.
#include "engine/server/server_local.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/core/net/delta.h"
#include "engine/core/net/msg.h"
#include "engine/core/print.h"
#include "engine/shared/k_string.h"

// Builds what goes to a client and keeps reliable commands until they are acknowledged. Commands
// are formatted, checked for length and stored in a per-client ring, and both the gamestate and
// the regular message begin by writing the unacknowledged part of it. The regular path builds a
// snapshot, picks an older frame as delta base, and merges the two entity lists from the shared
// snapshot ring. Finished messages go to SV_DispatchClientMessage.
constexpr int MAX_RELIABLE_TEXT = 1022;
constexpr int RELIABLE_FORMAT_BUFFER = 16384;
constexpr int BROADCAST_TEXT_CHARS = 1021;
// Stands in for the number of an exhausted list. It must stay above any real entity number, so
// that the merge keeps drawing from the other list.
constexpr int ENTITY_LIST_END = 9999;
// The margin of three refuses a frame shortly before its slot in the client's frame ring is
// reused.
constexpr int DELTA_FRAMES_USABLE = PACKET_BACKUP - 3;

// Adds a command to the client's ring under the next sequence number. Clients below CS_PRIMED get
// nothing, and a client with a full ring is dropped.
static void SV_StoreReliable(server_client_t *cl, const char *text)
{
    if (cl->state < CS_PRIMED)
        return;
    cl->reliableSequence++;
    // The ring holds MAX_RELIABLE_COMMANDS unacknowledged texts; one more would overwrite the
    // oldest that the client may still need. Testing for equality means a further command queued
    // while the client is being removed does not enter this branch again.
    if (cl->reliableSequence - cl->reliableAcknowledge == MAX_RELIABLE_COMMANDS + 1)
    {
        Com_PrintMessage("===== pending server commands =====\n");
        int i;
        for (i = cl->reliableAcknowledge + 1; i < cl->reliableSequence; i++)
            Com_PrintMessage("cmd %5d: %s\n", i, cl->reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
        // The loop leaves i at the new sequence number, whose text is printed from the argument
        // because it was not put in the ring.
        Com_PrintMessage("cmd %5d: %s\n", i, text);
        SV_RemoveClient(cl, "Server command overflow");
        return;
    }
    // The mask picks the slot, which works only while MAX_RELIABLE_COMMANDS is a power of two.
    K_strncpyz(cl->reliableCommands[cl->reliableSequence & (MAX_RELIABLE_COMMANDS - 1)], text,
               MAX_STRING_CHARS);
}

// The text for the console: newlines shown as the two characters \ and n.
static void SV_FormatBroadcastText(char *out, int size, const char *text)
{
    int length = 0;
    for (const char *p = text; *p && length < size - 1 && length < BROADCAST_TEXT_CHARS; p++)
    {
        if (*p == '\n')
        {
            // The two characters go in together or not at all: at length 1020 they would reach
            // 1022, over the limit of 1021, so the text ends there.
            if (length + 2 > size - 1 || length + 2 > BROADCAST_TEXT_CHARS)
                break;
            out[length++] = '\\';
            out[length++] = 'n';
            continue;
        }
        out[length++] = *p;
    }
    out[length] = 0;
}

// Formats into buffer; false (with a developer warning) for a text the client could not
// take whole: it keeps 1024 bytes of a command, so a longer one would arrive cut.
static bool SV_FormatReliable(char *buffer, int size, const char *format, va_list ap)
{
    // vsnprintf cuts at the buffer size, so the reported length can be at most 16383; a text cut
    // there is still far over the limit and is refused. The longest accepted text takes 1023 bytes
    // with its terminator.
    vsnprintf(buffer, size, format, ap);
    size_t length = strlen(buffer);
    if (length <= (size_t)MAX_RELIABLE_TEXT)
        return true;
    Com_PrintDeveloperMessage("WARNING: reliable command of %i characters not sent\n", (int)length);
    return false;
}

void SV_QueueReliableCommand(server_client_t *cl, const char *format, ...)
{
    static char text[RELIABLE_FORMAT_BUFFER];
    va_list ap;
    va_start(ap, format);
    bool fits = SV_FormatReliable(text, sizeof(text), format, ap);
    va_end(ap);
    if (fits)
        SV_StoreReliable(cl, text);
}

// Formats once, then stores the text for one client, or for all slots when only is null;
// SV_StoreReliable passes over those not far enough along. A dedicated server also echoes
// broadcast prints to its console.
void SV_ReliableToClients(server_client_t *only, const char *format, ...)
{
    static char text[RELIABLE_FORMAT_BUFFER];
    va_list ap;
    va_start(ap, format);
    bool fits = SV_FormatReliable(text, sizeof(text), format, ap);
    va_end(ap);
    if (!fits)
        return;
    if (only)
    {
        SV_StoreReliable(only, text);
        return;
    }
    if (com_dedicated->integer && !strncmp(text, "print", 5))
    {
        char shown[BROADCAST_TEXT_CHARS + 1];
        SV_FormatBroadcastText(shown, sizeof(shown), text);
        Com_PrintMessage("broadcast: %s\n", shown);
    }
    // The array is tested because a broadcast may come before the client slots exist.
    for (int i = 0; svs.clients && i < svs.clientCount; i++)
        SV_StoreReliable(&svs.clients[i], text);
}

static void SV_WriteReliableCommands(server_client_t *cl, msg_t *msg)
{
    // Everything unacknowledged is repeated in each message, so a lost packet loses no command:
    // with 10 acknowledged and 13 the latest, 11, 12 and 13 go out. The number written with each
    // text lets the receiver recognise repeats.
    for (int i = cl->reliableAcknowledge + 1; i <= cl->reliableSequence; i++)
    {
        MSG_Write8(msg, svc_serverCommand);
        MSG_Write32(msg, i);
        MSG_WriteString(msg, cl->reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
    }
    cl->reliableSent = cl->reliableSequence;
}

// Merges the two frames' entity lists by number: a delta for an entity in both, one from
// the baseline for a new one, a removal for one gone; shared says whether the deltas come
// through the kept ones.
static void SV_WriteDeltas(const snap_frame_t *from, const snap_frame_t *to, msg_t *msg, bool shared)
{
    // Both lists must be in ascending entity number. From {3, 5} to {3, 4}, entity 3 is a delta
    // between frames, 4 is coded from its baseline, and 5 is removed once the new list has run
    // out. With no from frame, every entity takes the baseline path.
    int fromCount = from ? from->numEntities : 0;
    int oldIndex = 0, newIndex = 0;
    // ring positions of the two lists' next entries, stepped along with them (no division)
    int oldAt = from ? from->firstEntity % svs.numSnapshotEntities : 0;
    int newAt = to->firstEntity % svs.numSnapshotEntities;
    while (oldIndex < fromCount || newIndex < to->numEntities)
    {
        int oldRing = oldIndex < fromCount ? oldAt : -1;
        int newRing = newIndex < to->numEntities ? newAt : -1;
        const ent_state_t *oldEnt = oldRing >= 0 ? SV_RingEntity(oldRing) : nullptr;
        const ent_state_t *newEnt = newRing >= 0 ? SV_RingEntity(newRing) : nullptr;
        int oldNumber = oldEnt ? oldEnt->number : ENTITY_LIST_END;
        int newNumber = newEnt ? newEnt->number : ENTITY_LIST_END;
        if (oldNumber == newNumber)
        {
            if (shared)
                SV_WriteSharedEntityDelta(msg, oldEnt, svs.snapshotStamps[oldRing], newEnt,
                                          svs.snapshotStamps[newRing], false);
            else
                MSG_WriteDeltaEntity(msg, oldEnt, newEnt, false);
            oldAt = SV_NextRingEntry(oldAt);
            newAt = SV_NextRingEntry(newAt);
            oldIndex++;
            newIndex++;
        }
        else if (newNumber < oldNumber)
        {
            // The client received these baselines in the gamestate, so both sides start from the
            // same state.
            const ent_state_t *baseline = &sv.svEntities[newNumber].baseline;
            if (shared)
                SV_WriteSharedEntityDelta(msg, baseline, SV_StampBaseline(newNumber), newEnt,
                                          svs.snapshotStamps[newRing], true);
            else
                MSG_WriteDeltaEntity(msg, baseline, newEnt, true);
            newAt = SV_NextRingEntry(newAt);
            newIndex++;
        }
        else
        {
            // A null new state means removal. There is no result worth sharing here, so both modes
            // write it directly.
            MSG_WriteDeltaEntity(msg, oldEnt, nullptr, true);
            oldAt = SV_NextRingEntry(oldAt);
            oldIndex++;
        }
    }
    // The reserved number tells the reader that the entity list is over.
    MSG_WriteBits(msg, ENTITYNUM_NONE, GENTITYNUM_BITS);
}

void SV_WriteEntityDeltas(const snap_frame_t *from, const snap_frame_t *to, msg_t *msg)
{
    SV_WriteDeltas(from, to, msg, true);
}

void SV_WriteEntityDeltasDirect(const snap_frame_t *from, const snap_frame_t *to, msg_t *msg)
{
    SV_WriteDeltas(from, to, msg, false);
}

// The frame the client holds to delta against, or null for a full snapshot.
static const snap_frame_t *SV_DeltaFrame(const server_client_t *cl)
{
    // Nothing acknowledged yet, or a client not in the world: there is no frame to build on.
    if (cl->deltaMessage <= 0 || cl->state != CS_ACTIVE)
        return nullptr;
    if (cl->netchan.outgoingSeq - cl->deltaMessage >= DELTA_FRAMES_USABLE)
    {
        Com_PrintDeveloperMessage("%s: Delta request from out of date packet.\n", cl->name);
        return nullptr;
    }
    const snap_frame_t *frame = &cl->frames[cl->deltaMessage & PACKET_MASK];
    // The frame may be recent while its entities are already overwritten in the ring all clients
    // share. With 4000 entries and the next at 10000, a list starting at 6000 or lower is refused.
    if (frame->firstEntity <= svs.nextSnapshotEntities - svs.numSnapshotEntities)
    {
        Com_PrintDeveloperMessage("%s: Delta request from out of date entities.\n", cl->name);
        return nullptr;
    }
    return frame;
}

static void SV_WriteSnapshot(server_client_t *cl, msg_t *msg)
{
    // SV_BuildSnapshot must have filled this slot for the current outgoing sequence before the
    // call.
    const snap_frame_t *frame = &cl->frames[cl->netchan.outgoingSeq & PACKET_MASK];
    const snap_frame_t *delta = SV_DeltaFrame(cl);
    MSG_Write8(msg, svc_snapshot);
    MSG_Write32(msg, sv.time + cl->oldServerTime);
    // The distance back to the base frame, 3 for message 50 against 47; 0 announces a full
    // snapshot.
    MSG_Write8(msg, delta ? cl->netchan.outgoingSeq - cl->deltaMessage : 0);
    int flags = svs.snapFlagServerBit;
    if (cl->rateDelayed)
        flags |= SNAPFLAG_BIT_RATE;
    if (cl->state != CS_ACTIVE)
        flags |= SNAPFLAG_BIT_PENDING;
    MSG_Write8(msg, flags);
    MSG_Write8(msg, frame->areaBytes);
    MSG_WriteBlock(msg, frame->areaBits, frame->areaBytes);
    MSG_PackPlayerState(msg, delta ? &delta->ps : nullptr, &frame->ps);
    SV_WriteEntityDeltas(delta, frame, msg);
    for (int i = 0; i < sv_padPackets->integer; i++)
        MSG_Write8(msg, svc_nop);
}

void SV_BuildAndSendMessage(server_client_t *cl)
{
    // Comes before the bot test, so a bot's snapshot is built although no message is sent to it.
    SV_BuildSnapshot(cl);
    if (cl->gentity && (cl->gentity->r.svFlags & SVF_BOTCLIENT))
        return;
    static uint8_t data[MSG_BufferBytes(MAX_MSGLEN)];
    msg_t msg;
    MSG_SetBuffer(&msg, data, MAX_MSGLEN);
    MSG_Write32(&msg, cl->lastClientCommand);
    SV_WriteReliableCommands(cl, &msg);
    SV_WriteSnapshot(cl, &msg);
    SV_WriteDownloadBlocks(cl, &msg);
    if (msg.overflowFlag)
    {
        Com_PrintMessage("WARNING: msg overflowed for %s\n", cl->name);
        // The emptied message is still dispatched. Its reliable commands are not lost, since they
        // stay in the ring until acknowledged and are written again next time.
        MSG_Reset(&msg);
    }
    SV_DispatchClientMessage(&msg, cl);
}

void SV_SendGamestateMessage(server_client_t *cl)
{
    static uint8_t data[MSG_BufferBytes(MAX_MSGLEN)];
    msg_t msg;
    MSG_SetBuffer(&msg, data, MAX_MSGLEN);
    MSG_Write32(&msg, cl->lastClientCommand);
    SV_WriteReliableCommands(cl, &msg);
    MSG_Write8(&msg, svc_gamestate);
    // Follows the commands above, so the client knows which sequence number this gamestate is
    // level with.
    MSG_Write32(&msg, cl->reliableSequence);
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++)
    {
        if (!sv.configstrings[i] || !sv.configstrings[i][0])
            continue;
        MSG_Write8(&msg, svc_configstring);
        MSG_Write16(&msg, i);
        MSG_WriteHugeString(&msg, sv.configstrings[i]);
    }
    // A zeroed state as base makes each baseline complete in itself, independent of anything the
    // client holds.
    const ent_state_t nothing = {};
    for (const server_entity_t &svEnt : sv.svEntities)
    {
        if (!svEnt.baseline.number)
            continue;
        MSG_Write8(&msg, svc_baseline);
        MSG_WriteDeltaEntity(&msg, &nothing, &svEnt.baseline, true);
    }
    MSG_Write8(&msg, svc_end);
    // The client's own number and the checksum feed come after the end marker, outside the list of
    // configstrings and baselines.
    MSG_Write32(&msg, SV_ClientNumber(cl));
    MSG_Write32(&msg, sv.checksumFeed);
    SV_DispatchClientMessage(&msg, cl);
}
