// RoQ decoding speed: 512 x 512 frames (whole 8 x 8 cells, motion, and fully subdivided
// blocks) decoded into the frame area, in frames per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/client/cinematic_local.h"
#include "tests/engine/support/roq_writer.h"

namespace
{

constexpr int SIDE = 512;
constexpr int BLOCKS = SIDE * SIDE / 64;

cinematic_handle_t Handle()
{
    cinematic_handle_t cin = {};
    cin.frameWidth = cin.videoWidth = SIDE;
    cin.frameHeight = cin.videoHeight = SIDE;
    cin.bytesPerLine = SIDE * 4;
    cin.bufferDistance = cin.bytesPerLine * SIDE;
    cin.motionBases[0] = cin.bufferDistance;
    cin.motionBases[1] = -cin.bufferDistance;
    return cin;
}

void Prepare()
{
    CIN_BuildTables();
    std::vector<uint8_t> book;
    for (int i = 0; i < 256; i++)
        for (int b = 0; b < 6; b++)
            book.push_back((uint8_t)(i * 7 + b * 31));
    for (int i = 0; i < 256; i++)
        for (int b = 0; b < 4; b++)
            book.push_back((uint8_t)(i + b * 64));
    CIN_DecodeCodebook(book.data(), (int)book.size(), 0);
}

// Each 8 x 8 block by the kind: 2 a whole cell, 1 moved, 3 four quarters of four 2 x 2 cells
// (the frame is cut to the chunk limit, the rest skipped).
std::vector<uint8_t> Frame(int kind)
{
    roq_frame_t frame;
    for (int i = 0; i < BLOCKS && frame.data.size() < 65000; i++)
    {
        RoqFrame_Code(&frame, kind);
        if (kind != 3)
        {
            RoqFrame_Byte(&frame, kind == 1 ? 0x97 : i & 255);
            continue;
        }
        for (int q = 0; q < 4; q++)
        {
            RoqFrame_Code(&frame, 3);
            for (int c = 0; c < 4; c++)
                RoqFrame_Byte(&frame, (i + c) & 255);
        }
    }
    return frame.data;
}

void BM_DecodeFrame(benchmark::State &state)
{
    cinematic_handle_t cin = Handle();
    CIN_LayOutBlocks(&cin);
    Prepare();
    std::vector<uint8_t> data = Frame((int)state.range(0));
    int parity = 0;
    for (auto _ : state)
    {
        cin.motionBase = cin.motionBases[parity];
        CIN_PrepareMotion(&cin);
        CIN_DecodeFrame(&cin, parity, data.data(), (int)data.size());
        benchmark::DoNotOptimize(cin_decoder.frameArea[parity * cin.bufferDistance]);
        parity ^= 1;
    }
    state.SetItemsProcessed(state.iterations()); // frames
}

} // namespace

BENCHMARK(BM_DecodeFrame)->Arg(2)->Arg(1)->Arg(3)->ArgName("code");
