// Parsing server messages on the client: delta snapshots of 256 moving entities.
#include <benchmark/benchmark.h>

#include <cstring>

#include "engine/client/client_local.h"
#include "engine/core/net/delta.h"
#include "engine/core/net/msg.h"
#include "tests/engine/support/client_test_env.h"

namespace
{

// Times CL_ParseServerMessage on one delta snapshot that is parsed again and again. A full message
// and a delta against it are written once, and the full one is parsed before timing to give the
// client its base. The globals cl, clc and cls carry state between parses, so each pass first puts
// the message sequence and the entity ring position back to where they stood just after the base.
constexpr int BENCH_ENTITIES = 256;
constexpr int BENCH_BASE_MESSAGE = 100;

class BenchClient : public ClientTest
{
  public:
    // The empty body makes the fixture a concrete class, so it can be created outside the test
    // runner.
    void TestBody() override {}
    void Start()
    {
        SetUp();
    }
};

ent_state_t benchEntities[BENCH_ENTITIES];

void MoveEntities(int step)
{
    for (int i = 0; i < BENCH_ENTITIES; i++)
    {
        // Between steps only the two position values and the angle change, so a delta carries just
        // those: entity 10 goes from (160, 80) at step 0 to (161, 79) at step 1.
        ent_state_t &e = benchEntities[i];
        e.number = 64 + i;
        e.modelindex = 1 + i % 7;
        e.pos.trBase[0] = (float)(i * 16 + step);
        e.pos.trBase[1] = (float)(i * 8 - step);
        e.apos.trBase[1] = (float)((i + step) % 360);
    }
}

// A snapshot message: a full one (delta 0) or one against the previous message.
int WriteSnapshot(uint8_t *data, int delta, const ent_state_t *from)
{
    msg_t msg;
    MSG_SetBuffer(&msg, data, MAX_MSGLEN);
    MSG_Write32(&msg, 0);
    MSG_Write8(&msg, svc_snapshot);
    MSG_Write32(&msg, 5000);
    // The base is given as a distance back: 1 in message 101 means message 100, and 0 means no
    // base.
    MSG_Write8(&msg, delta);
    MSG_Write8(&msg, 0);
    MSG_Write8(&msg, 0);
    pl_state_t ps;
    memset(&ps, 0, sizeof(ps));
    MSG_PackPlayerState(&msg, delta ? &ps : nullptr, &ps);
    ent_state_t zero;
    memset(&zero, 0, sizeof(zero));
    for (int i = 0; i < BENCH_ENTITIES; i++)
        MSG_WriteDeltaEntity(&msg, from ? &from[i] : &zero, &benchEntities[i], !from);
    // This reserved entity number ends the entity list, in the same bit width as a real number.
    MSG_WriteBits(&msg, ENTITYNUM_NONE, GENTITYNUM_BITS);
    MSG_Write8(&msg, svc_end);
    return msg.cursize;
}

void BM_ParseDeltaSnapshot(benchmark::State &state)
{
    static BenchClient client;
    // The benchmark library may call this function several times while it settles the iteration
    // count, but the client is set up once.
    static bool started = false;
    if (!started)
    {
        started = true;
        client.Start();
    }
    cls.state = CLS_ACTIVE;
    static uint8_t full[MSG_BufferBytes(MAX_MSGLEN)], delta[MSG_BufferBytes(MAX_MSGLEN)];
    static uint8_t work[MSG_BufferBytes(MAX_MSGLEN)];
    MoveEntities(0);
    int fullSize = WriteSnapshot(full, 0, nullptr);
    ent_state_t before[BENCH_ENTITIES];
    // The delta needs both states, so step 0 is saved before the next move overwrites the shared
    // array.
    memcpy(before, benchEntities, sizeof(before));
    MoveEntities(1);
    int deltaSize = WriteSnapshot(delta, 1, before);

    msg_t msg;
    clc.serverMessageSequence = BENCH_BASE_MESSAGE;
    MSG_SetBufferRaw(&msg, work, MAX_MSGLEN);
    // Parsing runs on a scratch copy, which leaves the prepared messages untouched for later
    // passes.
    memcpy(work, full, fullSize);
    msg.cursize = fullSize;
    CL_ParseServerMessage(&msg);
    // The ring position is read after the base is parsed, since that is when its snapshot slot
    // gets filled.
    const int baseParseNum = cl.snapshots[BENCH_BASE_MESSAGE & CL_PACKET_MASK].parseEntitiesNum;
    for (auto _ : state)
    {
        clc.serverMessageSequence = BENCH_BASE_MESSAGE + 1;
        cl.parseEntitiesNum = baseParseNum + BENCH_ENTITIES; // the base's entities stay in the ring
        MSG_SetBufferRaw(&msg, work, MAX_MSGLEN);
        memcpy(work, delta, deltaSize);
        msg.cursize = deltaSize;
        CL_ParseServerMessage(&msg);
        benchmark::DoNotOptimize(cl.snap.numEntities);
    }
    // A delta that was rejected would make the loop look fast, so the final entity count is
    // checked.
    if (cl.snap.numEntities != BENCH_ENTITIES)
        state.SkipWithError("the delta snapshot did not parse");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * deltaSize);
}
BENCHMARK(BM_ParseDeltaSnapshot);

} // namespace
