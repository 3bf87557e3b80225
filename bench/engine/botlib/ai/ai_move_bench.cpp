// Bot movement speed on a generated floor of 8 × 8 rooms: predicted frames per second of a
// running player box, and movement steps per second of 64 bots walking to goals across it.
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/botlib/ai/ai_move.h"
#include "engine/botlib/nav/nav_predict.h"
#include "engine/botlib/nav/nav_route.h"
#include "tests/engine/botlib/nav/nav_test_env.h"

namespace
{

constexpr int SIDE = 8;
constexpr float ROOM = 128;
constexpr float FLOOR = 24; // the standing box's origin height on the floor
constexpr int FLAGS = 0x2 | TFL_AIR;

// Rooms a standing player fits in; the reachabilities between them are computed on loading.
nav_builder_t Rooms()
{
    nav_builder_t b;
    for (int y = 0; y < SIDE; y++)
        for (int x = 0; x < SIDE; x++)
            b.areas.push_back(NavBox((float)x * ROOM, (float)y * ROOM, FLOOR, (float)(x + 1) * ROOM,
                                     (float)(y + 1) * ROOM, 300));
    return b;
}

// The centre of room i on the floor.
void RoomCentre(int i, vec3_t out)
{
    Vec3Set(out, ((float)(i % SIDE) + 0.5f) * ROOM, ((float)(i / SIDE) + 0.5f) * ROOM, FLOOR);
}

// A run from the first room toward the far wall (sliding along it once there), no stop events.
void BM_PredictedFrames(benchmark::State &state)
{
    botlib_interface_t *bl = BotNav_StartWithWorld("bench_predict", Rooms(), "rooms", 100000);
    if (!bl)
    {
        state.SkipWithError("the generated world did not initialise");
        return;
    }
    const vec3_t origin = {64, 64, FLOOR}, velocity = {320, 0, 0}, run = {400, 40, 0}, zero = {0, 0, 0};
    const int frames = (int)state.range(0);
    int64_t predicted = 0;
    for (auto _ : state)
    {
        aas_predicted_move_t move;
        PredictMovement(&move, -1, origin, PRESENCE_NORMAL, 1, velocity, run, frames, frames, 0.1f, 0, 0,
                        zero, zero, 0);
        benchmark::DoNotOptimize(move.endpos[0]);
        predicted += move.frames;
    }
    state.SetItemsProcessed(predicted);
    bl->BotLibShutdown();
}
BENCHMARK(BM_PredictedFrames)->Arg(10)->Arg(100);

constexpr int BOTS = 64;

struct bench_bot_t
{
    int ms;
    vec3_t start, origin;
    bot_goal_record_t goal;
};

// One frame: every bot steps toward its goal and moves along the input it got (at most 320
// units a second); a bot at its goal or failing starts over. The goals reached.
int MoveBots(botlib_interface_t *bl, bench_bot_t *bots, int *failures)
{
    int reached = 0;
    for (int i = 0; i < BOTS; i++)
    {
        bench_bot_t *bot = &bots[i];
        bot_move_setup_t setup = {};
        Vec3Copy(bot->origin, setup.origin);
        setup.client = i;
        setup.entitynum = i;
        setup.thinktime = 0.1f;
        setup.presencetype = PRESENCE_NORMAL;
        setup.flags = MS_ON_GROUND;
        bl->ai.BotPrimeMoveState(bot->ms, &setup);
        bot_move_outcome_t out = {};
        bl->ai.BotMoveTowardGoal(&out, bot->ms, &bot->goal, FLAGS);
        bot_input_state_t input = {};
        bl->ea.EA_FetchInput(i, 0.1f, &input);
        bl->ea.EA_ClearInput(i);
        float step = input.speed / 400 * 320 * 0.1f;
        bot->origin[0] += input.dir[0] * step;
        bot->origin[1] += input.dir[1] * step;
        float dx = bot->goal.origin[0] - bot->origin[0], dy = bot->goal.origin[1] - bot->origin[1];
        bool arrived = std::sqrt(dx * dx + dy * dy) < 16;
        reached += arrived;
        *failures += out.failure != 0;
        if (out.failure || arrived)
            Vec3Copy(bot->start, bot->origin);
    }
    return reached;
}

void BM_BotMoveSteps(benchmark::State &state)
{
    botlib_interface_t *bl = BotNav_StartWithWorld("bench_move", Rooms(), "rooms", 100000);
    if (!bl)
    {
        state.SkipWithError("the generated world did not initialise");
        return;
    }
    bench_bot_t bots[BOTS] = {};
    for (int i = 0; i < BOTS; i++)
    {
        bots[i].ms = bl->ai.BotAcquireMoveState();
        RoomCentre(i, bots[i].start);
        Vec3Copy(bots[i].start, bots[i].origin);
        RoomCentre(BOTS - 1 - i, bots[i].goal.origin);
        bots[i].goal.areanum = bl->ai.BotReachAreaAtOrigin(bots[i].goal.origin, 0);
    }
    int reached = 0, failures = 0;
    for (auto _ : state)
        reached += MoveBots(bl, bots, &failures);
    state.SetItemsProcessed(state.iterations() * BOTS);
    // shows the bots really walk their routes
    state.counters["goals"] = reached;
    state.counters["failures"] = failures;
    bl->BotLibShutdown();
}
BENCHMARK(BM_BotMoveSteps)->Unit(benchmark::kMicrosecond);

} // namespace
