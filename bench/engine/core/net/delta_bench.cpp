// Delta-encoding a snapshot's 256 entity states against their predecessors, and decoding
// them again (items are entities).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/core/net/delta.h"
#include "engine/core/net/msg.h"

namespace
{

// Builds one fixed pair of entity lists and measures both directions of the delta code on it. The
// encode benchmark rewrites the whole list into one message per iteration; the decode benchmark
// writes the message once, then rewinds and reads it back per iteration. Reading has to follow the
// order of writing, because each entity is decoded against the predecessor at the same index.
constexpr int SNAPSHOT_ENTITIES = 256;

struct Snapshot
{
    std::vector<ent_state_t> from, to;
};

// Moving entities: positions and times change, most other fields stay.
Snapshot MakeSnapshot()
{
    std::mt19937 rng(9);
    Snapshot s;
    s.from.resize(SNAPSHOT_ENTITIES);
    for (int i = 0; i < SNAPSHOT_ENTITIES; i++)
    {
        ent_state_t &e = s.from[i];
        e = {};
        e.number = i;
        e.eType = (int)(rng() % 8);
        e.pos.trType = 2;
        e.pos.trTime = 10000;
        for (int k = 0; k < 3; k++)
        {
            // Whole numbers from -2000 to 1999: a remainder of 500 gives -1500.
            e.pos.trBase[k] = (float)(int)(rng() % 4000) - 2000.0f;
            e.pos.trDelta[k] = (float)(int)(rng() % 600) - 300.0f;
            e.origin[k] = e.pos.trBase[k];
        }
        e.apos.trBase[1] = (float)(rng() % 360);
        e.modelindex = (int)(rng() % 200);
        e.solid = 0x100A05;
    }
    // Copied before the changes below, so a field not touched there is equal in both lists.
    s.to = s.from;
    for (int i = 0; i < SNAPSHOT_ENTITIES; i++)
    {
        ent_state_t &e = s.to[i];
        // Every entity's time advances, so no pair is identical.
        e.pos.trTime += 50;
        if (i % 3 == 0)
        {
            e.pos.trBase[0] += 12.5f;
            e.pos.trBase[1] -= 3.0f;
            // The quarter makes the new angle differ from the old whole-number one, whatever rng()
            // gives.
            e.apos.trBase[1] = (float)(rng() % 360) + 0.25f;
        }
        if (i % 17 == 0)
            e.event = (int)(rng() % 60);
    }
    return s;
}

void BM_DeltaEncodeEntities(benchmark::State &state)
{
    Snapshot s = MakeSnapshot();
    std::vector<uint8_t> buffer(MSG_BufferBytes(MAX_MSGLEN * 4));
    msg_t msg;
    MSG_SetBuffer(&msg, buffer.data(), MAX_MSGLEN * 4);
    for (auto _ : state)
    {
        // Without this the snapshots would pile up in the buffer, and the bytes counter would not
        // be the size of one.
        MSG_Reset(&msg);
        for (int i = 0; i < SNAPSHOT_ENTITIES; i++)
            MSG_WriteDeltaEntity(&msg, &s.from[i], &s.to[i], false);
        benchmark::DoNotOptimize(msg.cursize);
    }
    state.SetItemsProcessed((int64_t)state.iterations() * SNAPSHOT_ENTITIES);
    state.counters["bytes"] = msg.cursize;
}
BENCHMARK(BM_DeltaEncodeEntities);

void BM_DeltaDecodeEntities(benchmark::State &state)
{
    Snapshot s = MakeSnapshot();
    std::vector<uint8_t> buffer(MSG_BufferBytes(MAX_MSGLEN * 4));
    msg_t msg;
    MSG_SetBuffer(&msg, buffer.data(), MAX_MSGLEN * 4);
    for (int i = 0; i < SNAPSHOT_ENTITIES; i++)
        MSG_WriteDeltaEntity(&msg, &s.from[i], &s.to[i], true);
    ent_state_t out;
    for (auto _ : state)
    {
        msg.readPos = 0;
        msg.bitPos = 0;
        // The entity number comes first in the message, so it is fetched here and handed to
        // MSG_UnpackEntity.
        for (int i = 0; i < SNAPSHOT_ENTITIES; i++)
            MSG_UnpackEntity(&msg, &s.from[i], &out, MSG_FetchBits(&msg, GENTITYNUM_BITS));
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed((int64_t)state.iterations() * SNAPSHOT_ENTITIES);
}
BENCHMARK(BM_DeltaDecodeEntities);

} // namespace
