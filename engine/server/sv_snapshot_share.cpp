// Entity deltas shared between the clients' snapshots: every entity state a snapshot takes
// gets a stamp that stands for its content, and the coded delta between two stamped states
// is kept, so that the clients whose snapshots delta the same states get bits coded once.
#include "engine/server/server_local.h"

#include <cstring>

#include "engine/core/net/delta.h"
#include "engine/core/net/msg.h"

constexpr int SHARE_WAYS = 4;             // deltas kept per entity: clients acknowledge different frames
constexpr int SHARE_POOL_BYTES = 1 << 18; // coded bits of the kept deltas, several frames' worth
constexpr int SHARE_ROOM_BYTES = 4;       // the room every message write asks for

// The last content stamped for one entity.
struct stamped_state_t
{
    ent_state_t state;
    uint64_t stamp; // 0: nothing stamped yet
    uint32_t round; // the stamp round it was last stamped in
};

struct shared_delta_t
{
    uint64_t from, to;
    uint32_t generation; // of the pool the bits lie in; stale once it moved on
    int32_t offset;
    int32_t bits;
    int32_t force;
};

static stamped_state_t share_captures[MAX_GENTITIES];
static stamped_state_t share_baselines[MAX_GENTITIES];
static uint64_t share_lastStamp; // stamps only grow, so one never stands for two contents
static shared_delta_t share_deltas[MAX_GENTITIES][SHARE_WAYS];
static uint8_t share_nextWay[MAX_GENTITIES];
static uint8_t share_pool[SHARE_POOL_BYTES];
static int share_poolUsed;
static uint32_t share_generation = 1;
static uint32_t share_round;     // the open stamp round, 0 when none is open
static uint32_t share_lastRound; // rounds only grow, so a stamp never passes into another

// Word by word with no early exit: equal states, the common case, are read through anyway,
// and this way the compiler can compare several words at once.
static bool SV_SameState(const ent_state_t *a, const ent_state_t *b)
{
    static_assert(sizeof(ent_state_t) % sizeof(uint64_t) == 0);
    const uint8_t *pa = (const uint8_t *)a, *pb = (const uint8_t *)b;
    uint64_t differ = 0;
    for (size_t i = 0; i < sizeof(ent_state_t); i += sizeof(uint64_t))
    {
        uint64_t wa, wb;
        memcpy(&wa, pa + i, sizeof(wa));
        memcpy(&wb, pb + i, sizeof(wb));
        differ |= wa ^ wb;
    }
    return differ == 0;
}

static uint64_t SV_StampOf(stamped_state_t *kept, const ent_state_t *state)
{
    if (kept->stamp && SV_SameState(&kept->state, state))
        return kept->stamp;
    kept->state = *state;
    kept->stamp = ++share_lastStamp;
    return kept->stamp;
}

uint64_t SV_StampSnapshotEntity(const ent_state_t *state)
{
    stamped_state_t *kept = &share_captures[state->number];
    if (share_round && kept->round == share_round)
        return kept->stamp;
    kept->round = share_round;
    return SV_StampOf(kept, state);
}

void SV_BeginStampRound()
{
    share_round = ++share_lastRound;
    if (!share_round) // wrapped: round 0 means none
        share_round = ++share_lastRound;
}

void SV_EndStampRound()
{
    share_round = 0;
}

uint64_t SV_StampBaseline(int number)
{
    return SV_StampOf(&share_baselines[number], &sv.svEntities[number].baseline);
}

static const shared_delta_t *SV_FindDelta(int number, uint64_t from, uint64_t to, bool force)
{
    for (const shared_delta_t &kept : share_deltas[number])
    {
        if (kept.generation == share_generation && kept.from == from && kept.to == to && kept.force == force)
            return &kept;
    }
    return nullptr;
}

// Codes the delta once into the pool (starting over when full); null when it does not fit.
static const shared_delta_t *SV_CodeDelta(const ent_state_t *from, uint64_t fromStamp, const ent_state_t *to,
                                          uint64_t toStamp, bool force)
{
    static uint8_t scratch[MSG_BufferBytes(MAX_MSGLEN)];
    msg_t coded;
    MSG_SetBuffer(&coded, scratch, MAX_MSGLEN);
    MSG_WriteDeltaEntity(&coded, from, to, force);
    int bytes = (coded.bitPos + 7) >> 3;
    if (coded.overflowFlag || bytes > SHARE_POOL_BYTES)
        return nullptr;
    if (share_poolUsed + bytes > SHARE_POOL_BYTES)
    {
        share_generation++;
        share_poolUsed = 0;
    }
    int number = to->number;
    shared_delta_t *kept = &share_deltas[number][share_nextWay[number]];
    share_nextWay[number] = (uint8_t)((share_nextWay[number] + 1) % SHARE_WAYS);
    memcpy(share_pool + share_poolUsed, scratch, bytes);
    *kept = {fromStamp, toStamp, share_generation, share_poolUsed, coded.bitPos, force};
    share_poolUsed += bytes;
    return kept;
}

void SV_WriteSharedEntityDelta(msg_t *msg, const ent_state_t *from, uint64_t fromStamp, const ent_state_t *to,
                               uint64_t toStamp, bool force)
{
    if (!to || !fromStamp || !toStamp || msg->rawMode || to->number < 0 || to->number >= MAX_GENTITIES)
    {
        MSG_WriteDeltaEntity(msg, from, to, force);
        return;
    }
    const shared_delta_t *kept = SV_FindDelta(to->number, fromStamp, toStamp, force);
    if (!kept)
        kept = SV_CodeDelta(from, fromStamp, to, toStamp, force);
    // The kept bits are what the writes would store only while every write has its room.
    int end = ((msg->bitPos + (kept ? kept->bits : 0)) >> 3) + 1;
    if (!kept || (msg->cursize > end ? msg->cursize : end) + SHARE_ROOM_BYTES > msg->maxsize)
    {
        MSG_WriteDeltaEntity(msg, from, to, force);
        return;
    }
    MSG_WriteCodedBits(msg, share_pool + kept->offset, kept->bits);
}
