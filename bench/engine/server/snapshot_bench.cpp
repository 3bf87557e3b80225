// Snapshot building and delta coding on the sample level: 64 clients, 256 moving entities.
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/core/net/delta.h"
#include "engine/core/net/msg.h"
#include "engine/server/server_local.h"
#include "tests/engine/support/client_peer.h"
#include "tests/engine/support/game_test_env.h"

namespace
{

constexpr int BENCH_CLIENTS = 64;
constexpr int BENCH_MOVERS = 256;

// The test fixture's level bring-up, used once for the whole program.
class BenchLevel : public GameTest
{
  public:
    void TestBody() override {}
    void Start()
    {
        StartEngine("+set sv_maxclients 64");
        StartSampleLevel();
        // a real player puts slot 0 where the module spawns players
        static client_peer_t player;
        player.pump = [this] { Pump(); };
        player.Handshake("viewer");
    }
};

void SetUpWorld()
{
    static BenchLevel level;
    static bool started = false;
    if (started)
        return;
    started = true;
    level.Start();
    const pl_state_t viewer = *SV_PlayerStateAt(0);
    sv.numEntities = BENCH_CLIENTS + BENCH_MOVERS;
    for (int i = 0; i < BENCH_CLIENTS; i++)
    {
        server_client_t *cl = &svs.clients[i];
        cl->state = CS_ACTIVE;
        cl->gentity = SV_EntityAt(i);
        cl->netchan.outgoingSeq = 1;
        *SV_PlayerStateAt(i) = viewer;
        SV_PlayerStateAt(i)->clientNum = i;
    }
    for (int n = BENCH_CLIENTS; n < sv.numEntities; n++)
    {
        game_entity_t *ent = SV_EntityAt(n);
        ent->s.number = n;
        Vec3Set(ent->r.mins, -8, -8, -8);
        Vec3Set(ent->r.maxs, 8, 8, 8);
    }
}

void MoveEntities(int step)
{
    const float *centre = SV_PlayerStateAt(0)->origin;
    for (int n = BENCH_CLIENTS; n < sv.numEntities; n++)
    {
        game_entity_t *ent = SV_EntityAt(n);
        float phase = (float)(n + step) * 0.1f;
        Vec3Set(ent->r.currentOrigin, centre[0] + 64 * std::sin(phase), centre[1] + 64 * std::cos(phase),
                centre[2]);
        Vec3Copy(ent->r.currentOrigin, ent->s.origin);
        SV_LinkIntoWorld(ent);
    }
}

void BM_SnapshotsForAllClients(benchmark::State &state)
{
    SetUpWorld();
    static uint8_t data[MSG_BufferBytes(MAX_MSGLEN)];
    long bytes = 0, snapshots = 0;
    int step = 0;
    for (auto _ : state)
    {
        MoveEntities(step++);
        for (int i = 0; i < BENCH_CLIENTS; i++)
        {
            server_client_t *cl = &svs.clients[i];
            const snap_frame_t *previous = &cl->frames[cl->netchan.outgoingSeq & PACKET_MASK];
            cl->netchan.outgoingSeq++;
            SV_BuildSnapshot(cl);
            const snap_frame_t *frame = &cl->frames[cl->netchan.outgoingSeq & PACKET_MASK];
            msg_t msg;
            MSG_SetBuffer(&msg, data, MAX_MSGLEN);
            MSG_PackPlayerState(&msg, &previous->ps, &frame->ps);
            SV_WriteEntityDeltas(previous, frame, &msg);
            bytes += msg.cursize;
            snapshots++;
        }
    }
    state.counters["snapshots/s"] = benchmark::Counter((double)snapshots, benchmark::Counter::kIsRate);
    state.counters["bytes/snapshot"] = snapshots ? (double)bytes / (double)snapshots : 0;
}
BENCHMARK(BM_SnapshotsForAllClients)->Unit(benchmark::kMillisecond);

} // namespace
