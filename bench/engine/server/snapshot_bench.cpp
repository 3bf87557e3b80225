// Snapshots on the sample level with 64 clients connected over UDP on 127.0.0.1 and 256
// moving entities: snapshot building and delta coding for all clients, and whole server
// frames (the clients' packets read, the game frame, every client's message built and sent).
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/core/net/delta.h"
#include "engine/core/net/msg.h"
#include "engine/server/server_local.h"
#include "tests/engine/support/client_peer.h"
#include "tests/engine/support/game_test_env.h"

namespace
{

constexpr int BENCH_CLIENTS = 64;
constexpr int BENCH_MOVERS = 256;
constexpr int FRAME_MSEC = 50;

// The test fixture's level bring-up, used once for the whole program.
class BenchLevel : public GameTest
{
  public:
    void TestBody() override {}
    // A dedicated server (its snapshot ring keeps deltas usable for 64 clients) on a UDP port,
    // and every peer through the whole handshake.
    bool Start()
    {
        StartEngine("+set sv_maxclients 64 +set dedicated 1");
        port = OpenUdp();
        StartSampleLevel();
        for (int i = 0; i < BENCH_CLIENTS; i++)
        {
            peers.push_back(std::make_unique<client_peer_t>(port, 2000 + i));
            client_peer_t *peer = peers.back().get();
            peer->pump = [this] { Pump(true); };
            if (peer->Handshake("peer" + std::to_string(i)) != i)
                return false;
            peer->pump = nullptr; // the frames read the packets themselves
            peer->receiveWaitMs = 0;
            peer->deltaMoves = true; // as a client that has its snapshots
        }
        return true;
    }
    std::string RunFrame(int msec)
    {
        return Frame(msec);
    }
    void ReadPackets()
    {
        Pump(true);
    }
    int port = 0;
    std::vector<std::unique_ptr<client_peer_t>> peers;
};

BenchLevel *SetUpWorld()
{
    static BenchLevel level;
    static bool started = false, ready = false;
    if (started)
        return ready ? &level : nullptr;
    started = true;
    if (!level.Start())
        return nullptr;
    ready = true;
    sv.numEntities = BENCH_CLIENTS + BENCH_MOVERS;
    for (int n = BENCH_CLIENTS; n < sv.numEntities; n++)
    {
        game_entity_t *ent = SV_EntityAt(n);
        ent->s.number = n;
        Vec3Set(ent->r.mins, -8, -8, -8);
        Vec3Set(ent->r.maxs, 8, 8, 8);
    }
    return &level;
}

// Every mover on its own circle round the first player, a new origin each step.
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
    if (!SetUpWorld())
    {
        state.SkipWithError("the sample level or a handshake failed");
        return;
    }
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

// CPU time of this thread: on a shared machine the frame's wall time also holds the time
// others ran on its core.
double ThreadSeconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

// One frame as a dedicated server runs it: the movers step, the clients' user commands
// (each acknowledging the last message it received) are read, the game frame runs and
// every client whose turn it is gets its next message, or the next fragment of a long one.
// Only the server's side is timed; the peers send and read in between. With every mover in
// view a snapshot is about 3.9 kB, which the channel sends as fragments of 1300 bytes, one
// per frame: each client gets a datagram every frame and a new snapshot every fourth, so
// datagrams/frame is the client count and snapshots/frame a quarter of it.
void BM_ServerFrameWithConnectedClients(benchmark::State &state)
{
    BenchLevel *level = SetUpWorld();
    if (!level)
    {
        state.SkipWithError("the sample level or a handshake failed");
        return;
    }
    long snapshots = 0, bytes = 0, datagrams = 0;
    double moveSeconds = 0, readSeconds = 0, cpuSeconds = 0;
    int step = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < BENCH_CLIENTS; i++)
            level->peers[i]->SendMoves(1, sv.time, 64, 0, (step + i) * 1024);
        int counter = sv.snapshotCounter;
        double cpuStart = ThreadSeconds();
        auto start = std::chrono::steady_clock::now();
        MoveEntities(step++);
        auto moved = std::chrono::steady_clock::now();
        level->ReadPackets();
        auto read = std::chrono::steady_clock::now();
        std::string error = level->RunFrame(FRAME_MSEC);
        auto end = std::chrono::steady_clock::now();
        cpuSeconds += ThreadSeconds() - cpuStart;
        moveSeconds += std::chrono::duration<double>(moved - start).count();
        readSeconds += std::chrono::duration<double>(read - moved).count();
        if (!error.empty())
        {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        snapshots += sv.snapshotCounter - counter;
        for (auto &peer : level->peers)
        {
            long bytesBefore = peer->receivedBytes, datagramsBefore = peer->receivedDatagrams;
            peer->Receive();
            bytes += peer->receivedBytes - bytesBefore;
            datagrams += peer->receivedDatagrams - datagramsBefore;
        }
    }
    double frames = (double)state.iterations();
    state.counters["clients"] = BENCH_CLIENTS;
    state.counters["snapshots/frame"] = frames ? (double)snapshots / frames : 0;
    state.counters["bytes_sent/frame"] = frames ? (double)bytes / frames : 0;
    state.counters["datagrams/frame"] = frames ? (double)datagrams / frames : 0;
    // where the frame goes: the movers linked, the clients' packets read, the rest is the frame
    state.counters["move_us"] = frames ? moveSeconds * 1e6 / frames : 0;
    state.counters["read_us"] = frames ? readSeconds * 1e6 / frames : 0;
    state.counters["cpu_us"] = frames ? cpuSeconds * 1e6 / frames : 0;
}
BENCHMARK(BM_ServerFrameWithConnectedClients)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
