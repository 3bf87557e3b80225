// Snapshot building: which entities a client sees from its view point (areas, visibility,
// server flags, view portals), the 32-frame history, and the rate that schedules each
// client's next message.
#include "engine/server/server_local.h"

#include <algorithm>
#include <cstring>

#include "engine/core/cm/cm.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/net/net.h"
#include "engine/core/print.h"

// Builds, for one client at a time, the list of entity states visible from its view point, and
// decides when that client may be sent another message. SV_SendAllClients walks the clients that
// are due and either pushes out a pending fragment or has a new message built. SV_BuildSnapshot
// fills the frame slot chosen by the channel's outgoing sequence, and SV_DispatchClientMessage
// looks the slot up the same way, so both must run under the same sequence number. The visibility
// walk marks entities with sv.snapshotCounter, which is raised for each build and keeps an entity
// from being listed twice.
constexpr int MAX_SNAPSHOT_ENTITIES = 1024;
constexpr int RATE_CHARGED_BYTES_MAX = 1500;
constexpr int PACKET_HEADER_BYTES = 48; // UDP/IP overhead charged with every message
constexpr int MIN_RATE_LIMIT = 1000;
constexpr int NEXT_SNAPSHOT_ENTITIES_LIMIT = 0x7ffffffd;

struct snapshot_entity_list_t
{
    int count;
    int numbers[MAX_SNAPSHOT_ENTITIES];
};

// The caller has checked that numClusters is not zero; the second loop depends on it, because it
// starts from clusternums[i - 1].
static bool SV_SeesAnyCluster(const server_entity_t *svEnt, const uint8_t *visRow)
{
    int i;
    for (i = 0; i < svEnt->numClusters; i++)
    {
        int cluster = svEnt->clusternums[i];
        // The row holds one bit per cluster: cluster 13 is byte 1, bit 5.
        if (visRow[cluster >> 3] & (1 << (cluster & 7)))
            return true;
    }
    // an entity in more clusters than it could list: test the run up to its last one
    if (!svEnt->lastCluster)
        return false;
    for (int cluster = svEnt->clusternums[i - 1]; cluster <= svEnt->lastCluster; cluster++)
    {
        if (visRow[cluster >> 3] & (1 << (cluster & 7)))
            return true;
    }
    return false;
}

// Whether the flags keep the entity from this client.
static bool SV_FlagsHideFrom(const game_entity_t *ent, int clientNum)
{
    int flags = ent->r.svFlags;
    if (flags & SVF_HIDDEN)
        return true;
    if ((flags & SVF_ONLYCLIENT) && ent->r.singleClient != clientNum)
        return true;
    if ((flags & SVF_EXCEPTCLIENT) && ent->r.singleClient == clientNum)
        return true;
    if (flags & SVF_CLIENTMASK)
    {
        if (clientNum > 31)
            Com_RaiseError(ERR_DROP, "SVF_CLIENTMASK: cientNum > 32\n");
        // Under this flag singleClient is a bit mask, not a client number: client 3 is let through
        // by bit value 8. The shift is why numbers above 31 are refused first.
        if (!(ent->r.singleClient & (1 << clientNum)))
            return true;
    }
    return false;
}

// The mark is set even when the list is full, so an entity past the 1024th is dropped for this
// snapshot and not tried again through a portal.
static void SV_AddEntityNumber(server_entity_t *svEnt, int number, snapshot_entity_list_t *list)
{
    svEnt->snapshotCounter = sv.snapshotCounter;
    if (list->count < MAX_SNAPSHOT_ENTITIES)
        list->numbers[list->count++] = number;
}

// Calls itself for view portals with the same frame and list. A portal is marked before the call,
// so two portals that see each other cannot recurse without end.
static void SV_AddVisibleEntities(const vec3_t origin, snap_frame_t *frame, int clientNum,
                                  snapshot_entity_list_t *list)
{
    if (sv.state == SERVER_DEAD)
        return;
    int leaf = CM_LeafAtPoint(origin);
    int viewArea = CM_LeafArea(leaf);
    int viewCluster = CM_LeafCluster(leaf);
    frame->areaBytes = CM_FillAreaMask(frame->areaBits, viewArea);
    const uint8_t *visRow = CM_ClusterVisRow(viewCluster);

    for (int number = 0; number < sv.numEntities; number++)
    {
        game_entity_t *ent = SV_EntityAt(number);
        if (!ent->r.linked)
            continue;
        if (ent->s.number != number)
        {
            Com_PrintDeveloperMessage("FIXING ENT->S.NUMBER!!!\n");
            // The stamp and store tables are indexed by state->number, so a number that disagrees
            // with the slot is repaired before the state is used.
            ent->s.number = number;
        }
        if (SV_FlagsHideFrom(ent, clientNum))
            continue;
        server_entity_t *svEnt = SV_SvEntityForGentity(ent);
        if (svEnt->snapshotCounter == sv.snapshotCounter)
            continue;
        if (ent->r.svFlags & SVF_ALLCLIENTS)
        {
            SV_AddEntityNumber(svEnt, number, list);
            continue;
        }
        // An entity can touch two areas, as a door between them does; one of them joined to the
        // viewer's area is enough.
        if (!CM_AreasJoined(viewArea, svEnt->areanum) && !CM_AreasJoined(viewArea, svEnt->areanum2))
            continue;
        if (!svEnt->numClusters || !SV_SeesAnyCluster(svEnt, visRow))
            continue;
        SV_AddEntityNumber(svEnt, number, list);
        if (ent->r.svFlags & SVF_VIEWPORTAL)
        {
            float range = (float)ent->s.generic1;
            vec3_t delta;
            Vec3Sub(origin, ent->s.origin, delta);
            // A generic1 of 0 means no distance limit. Otherwise squares are compared: 512 lets
            // the portal open up to a squared distance of 262144. The view then continues from
            // origin2.
            if (!ent->s.generic1 || Vec3Dot(delta, delta) <= range * range)
                SV_AddVisibleEntities(ent->s.origin2, frame, clientNum, list);
        }
    }
}

void SV_BuildSnapshot(server_client_t *cl)
{
    sv.snapshotCounter++;
    snap_frame_t *frame = &cl->frames[cl->netchan.outgoingSeq & PACKET_MASK];
    memset(frame->areaBits, 0, sizeof(frame->areaBits));
    frame->areaBytes = 0;
    frame->numEntities = 0;
    if (!cl->gentity || cl->state == CS_ZOMBIE)
        return;

    int clientNum = SV_ClientNumber(cl);
    frame->ps = *SV_PlayerStateAt(clientNum);
    if (frame->ps.clientNum < 0 || frame->ps.clientNum >= MAX_GENTITIES)
        Com_RaiseError(ERR_DROP, "SV_SvEntityForGentity: bad gEnt");
    sv.svEntities[frame->ps.clientNum].snapshotCounter = sv.snapshotCounter; // never sees itself

    vec3_t viewOrigin;
    Vec3Copy(frame->ps.origin, viewOrigin);
    viewOrigin[2] += frame->ps.viewheight;

    // Static to keep the list off the stack, so this function must not be entered again while it
    // runs.
    static snapshot_entity_list_t list;
    list.count = 0;
    SV_AddVisibleEntities(viewOrigin, frame, clientNum, &list);
    // in number order already unless a view portal added entities
    if (!std::is_sorted(list.numbers, list.numbers + list.count))
        std::sort(list.numbers, list.numbers + list.count);
    // Sorting has put equal numbers side by side, so comparing neighbours finds any duplicate.
    for (int i = 1; i < list.count; i++)
    {
        if (list.numbers[i] == list.numbers[i - 1])
            Com_RaiseError(ERR_DROP, "SV_QsortEntityStates: duplicated entity");
    }
    // Flipped after the whole walk, because portal views hand the same mask to CM_FillAreaMask
    // again.
    for (uint8_t &bits : frame->areaBits)
        bits = (uint8_t)~bits;

    // A running count rather than a ring index: with a ring of 4000, count 10005 is entry 2005.
    // The frame owns numEntities entries from here on.
    frame->firstEntity = svs.nextSnapshotEntities;
    int index = svs.nextSnapshotEntities % svs.numSnapshotEntities;
    for (int i = 0; i < list.count; i++, index = SV_NextRingEntry(index))
    {
        const ent_state_t *state = &SV_EntityAt(list.numbers[i])->s;
        uint64_t stamp = SV_StampSnapshotEntity(state);
        svs.snapshotStamps[index] = stamp;
        svs.snapshotSlots[index] = SV_StoreSnapshotEntity(state, stamp);
        svs.nextSnapshotEntities++;
        // Stops the server before the signed counter could overflow.
        if (svs.nextSnapshotEntities >= NEXT_SNAPSHOT_ENTITIES_LIMIT)
            Com_RaiseError(ERR_FATAL, "svs.nextSnapshotEntities wrapped");
        frame->numEntities++;
    }
}

// The cvar's value kept at 1000 or more when set at all.
static int SV_RateLimit(cvar_record_t *limit)
{
    if (!limit || !limit->integer)
        return 0;
    // Zero has already returned as "no limit", so this raises small and negative settings, and it
    // changes the cvar itself.
    if (limit->integer < MIN_RATE_LIMIT)
        Cvar_Assign(limit->name, "1000", true);
    return limit->integer;
}

// The minimum is applied last and wins a conflict: rate 25000 with maximum 10000 and minimum 15000
// gives 15000.
int SV_ClientRate(const server_client_t *cl)
{
    int rate = cl->rate;
    int maxRate = SV_RateLimit(sv_maxRate);
    if (maxRate && rate > maxRate)
        rate = maxRate;
    int minRate = SV_RateLimit(sv_minRate);
    if (minRate && rate < minRate)
        rate = minRate;
    return rate;
}

static int SV_RateDelayMsec(const server_client_t *cl, int bytes)
{
    if (bytes > RATE_CHARGED_BYTES_MAX)
        bytes = RATE_CHARGED_BYTES_MAX;
    int rate = SV_ClientRate(cl);
    if (rate <= 0)
        rate = 1; // a zero rate from a bad userinfo must not divide by zero
    // Whole milliseconds, rounded down before the time scale: 1500 bytes at rate 25000 is 1548000
    // / 25000, so 61.
    return (int)((float)((bytes + PACKET_HEADER_BYTES) * 1000 / rate) * com_timescale->value);
}

void SV_DispatchClientMessage(msg_t *msg, server_client_t *cl)
{
    snap_frame_t *frame = &cl->frames[cl->netchan.outgoingSeq & PACKET_MASK];
    frame->messageSize = msg->cursize;
    SV_SetFrameTimes(cl, frame, svs.time, -1);
    SV_Netchan_Transmit(cl, msg);

    float timescale = com_timescale->value;
    net_address_t address = cl->netchan.remoteAddress;
    // These clients skip the rate and their own snapshot interval and are due again after one
    // server frame, 50 ms at sv_fps 20.
    if (NET_IsLoopback(address) || (sv_lanForceRate->integer && NET_OnLocalNetwork(address)))
    {
        cl->nextSnapshotTime = svs.time + (int)(1000.0f / sv_fps->value * timescale);
        return;
    }
    int delay = SV_RateDelayMsec(cl, msg->cursize);
    int interval = (int)(cl->snapshotMsec * timescale);
    // The longer wait wins. With a 50 ms interval, 1000 bytes at rate 25000 need 41 ms, so 50 is
    // used; at rate 10000 they need 104, and rateDelayed records that the rate held the client
    // back.
    if (delay < interval)
    {
        delay = interval;
        cl->rateDelayed = 0;
    }
    else
    {
        cl->rateDelayed = 1;
    }
    cl->nextSnapshotTime = svs.time + (int)(timescale * delay);
    if (cl->state != CS_ACTIVE && !cl->download)
    {
        // A client still entering the game, with no download running, gets at most one message a
        // second of scaled time.
        int slowest = svs.time + (int)(1000 * timescale);
        if (cl->nextSnapshotTime < slowest)
            cl->nextSnapshotTime = slowest;
    }
}

// While the clients' messages are built no game code runs, so entity stamps hold for the
// whole round; their datagrams leave in one batch. Both end also when an error unwinds.
struct send_round_scope_t
{
    send_round_scope_t()
    {
        SV_BeginStampRound();
        NET_BeginSendBatch();
    }
    ~send_round_scope_t()
    {
        NET_EndSendBatch();
        // With the round closed, SV_StampSnapshotEntity compares contents again, as it must once
        // game code can change states.
        SV_EndStampRound();
    }
};

void SV_SendAllClients()
{
    send_round_scope_t round;
    for (int i = 0; svs.clients && i < svs.clientCount; i++)
    {
        server_client_t *cl = &svs.clients[i];
        if (cl->state == CS_FREE || svs.time < cl->nextSnapshotTime)
            continue;
        // fragments still going out, or whole messages queued behind the last of them
        if (cl->netchan.unsentPending || cl->netchanQueueHead)
        {
            // Measured before the next fragment leaves. With only queued messages waiting the
            // count is 0, and just the header is charged.
            int unsent = cl->netchan.unsentPending ? cl->netchan.unsentLength - cl->netchan.unsentStart : 0;
            cl->nextSnapshotTime = svs.time + SV_RateDelayMsec(cl, unsent);
            SV_Netchan_TransmitNextFragment(cl);
            continue;
        }
        SV_BuildAndSendMessage(cl);
    }
}
