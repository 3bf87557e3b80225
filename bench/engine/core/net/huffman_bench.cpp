// Throughput of the message Huffman code (bytes through MSG_Write8/MSG_Fetch8, the same bytes
// as blocks and as 32-bit values, and the byte decode's table step alone) and of the adaptive packet coder
// (Huff_EncodeMessage/Huff_DecodeMessage).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/byte_order.h"
#include "engine/core/net/huffman.h"
#include "engine/core/net/msg.h"

namespace
{

// Bytes drawn with the frequencies a game message has: mostly small values.
std::vector<uint8_t> SampleBytes(int count)
{
    std::mt19937 rng(5);
    std::geometric_distribution<int> small(0.08);
    std::vector<uint8_t> bytes(count);
    for (auto &b : bytes)
        b = (uint8_t)(rng() % 4 == 0 ? rng() : small(rng) % 256);
    return bytes;
}

// The bytes through MSG_Write8/MSG_Fetch8 one at a time, through MSG_WriteBlock/MSG_FetchBlock
// 64 at a time, or as 32-bit values through MSG_Write32/MSG_Fetch32; the decoded bytes must be
// the input's.
enum run_kind_t
{
    RUN_BYTES,
    RUN_BLOCKS,
    RUN_WORDS
};

const char *RunLabel(run_kind_t kind)
{
    return kind == RUN_BYTES ? "bytes" : kind == RUN_BLOCKS ? "blocks of 64" : "32-bit values";
}

void WriteRuns(msg_t *msg, const std::vector<uint8_t> &input, run_kind_t kind)
{
    for (size_t i = 0; i < input.size(); i += 64)
    {
        if (kind == RUN_BLOCKS)
            MSG_WriteBlock(msg, input.data() + i, 64);
        else if (kind == RUN_BYTES)
            for (size_t j = i; j < i + 64; j++)
                MSG_Write8(msg, input[j]);
        else
            for (size_t j = i; j < i + 64; j += 4)
                MSG_Write32(msg, (int)LE_Read32(input.data() + j));
    }
}

void ReadRuns(msg_t *msg, std::vector<uint8_t> &output, run_kind_t kind)
{
    for (size_t i = 0; i < output.size(); i += 64)
    {
        if (kind == RUN_BLOCKS)
            MSG_FetchBlock(msg, output.data() + i, 64);
        else if (kind == RUN_BYTES)
            for (size_t j = i; j < i + 64; j++)
                output[j] = (uint8_t)MSG_Fetch8(msg);
        else
            for (size_t j = i; j < i + 64; j += 4)
                LE_Write32(output.data() + j, (uint32_t)MSG_Fetch32(msg));
    }
}

void EncodeRuns(benchmark::State &state, run_kind_t kind)
{
    std::vector<uint8_t> input = SampleBytes(MAX_MSGLEN / 2);
    std::vector<uint8_t> buffer(MSG_BufferBytes(MAX_MSGLEN));
    msg_t msg;
    MSG_SetBuffer(&msg, buffer.data(), MAX_MSGLEN);
    for (auto _ : state)
    {
        MSG_Reset(&msg);
        WriteRuns(&msg, input, kind);
        benchmark::DoNotOptimize(msg.cursize);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)input.size());
    state.SetLabel(RunLabel(kind));
}

void DecodeRuns(benchmark::State &state, run_kind_t kind)
{
    std::vector<uint8_t> input = SampleBytes(MAX_MSGLEN / 2), output(input.size());
    std::vector<uint8_t> buffer(MSG_BufferBytes(MAX_MSGLEN));
    msg_t msg;
    MSG_SetBuffer(&msg, buffer.data(), MAX_MSGLEN);
    WriteRuns(&msg, input, kind);
    for (auto _ : state)
    {
        msg.readPos = 0;
        msg.bitPos = 0;
        ReadRuns(&msg, output, kind);
        benchmark::DoNotOptimize(output.data());
    }
    if (output != input)
        state.SkipWithError("decoded bytes differ from the input");
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)input.size());
    state.SetLabel(RunLabel(kind));
}

void BM_MessageEncode(benchmark::State &state)
{
    EncodeRuns(state, RUN_BYTES);
}
BENCHMARK(BM_MessageEncode);

void BM_MessageDecode(benchmark::State &state)
{
    DecodeRuns(state, RUN_BYTES);
}
BENCHMARK(BM_MessageDecode);

void BM_MessageEncodeRuns(benchmark::State &state)
{
    EncodeRuns(state, (run_kind_t)state.range(0));
}
BENCHMARK(BM_MessageEncodeRuns)->Arg(RUN_BLOCKS)->Arg(RUN_WORDS);

void BM_MessageDecodeRuns(benchmark::State &state)
{
    DecodeRuns(state, (run_kind_t)state.range(0));
}
BENCHMARK(BM_MessageDecodeRuns)->Arg(RUN_BLOCKS)->Arg(RUN_WORDS);

// The byte rows' decode with nothing but the table step of MSG_Fetch8: the position in a local,
// no message record. Each byte still waits on the word at the position, then on its code
// length: the floor of any decoder that takes one table lookup per byte.
void BM_MessageDecodeChainAlone(benchmark::State &state)
{
    std::vector<uint8_t> input = SampleBytes(MAX_MSGLEN / 2), output(input.size());
    std::vector<uint8_t> buffer(MSG_BufferBytes(MAX_MSGLEN));
    msg_t msg;
    MSG_SetBuffer(&msg, buffer.data(), MAX_MSGLEN);
    WriteRuns(&msg, input, RUN_BYTES);
    const huff_fixed_t *code = MSG_HuffmanTable();
    const uint8_t *data = buffer.data();
    const int limit = msg.cursize;
    for (auto _ : state)
    {
        int pos = 0;
        for (uint8_t &byte : output)
            byte = (uint8_t)Huff_GetFixedCode(code, data, &pos, limit);
        benchmark::DoNotOptimize(output.data());
    }
    if (output != input)
        state.SkipWithError("decoded bytes differ from the input");
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)input.size());
}
BENCHMARK(BM_MessageDecodeChainAlone);

// A connect packet's tail: an info string.
std::vector<uint8_t> InfoTail()
{
    const char *info = "\\name\\Player\\rate\\25000\\snaps\\20\\model\\runner\\color\\4"
                       "\\handicap\\100\\protocol\\68\\qport\\31337\\challenge\\-1234567";
    std::vector<uint8_t> tail;
    while (tail.size() < 1000)
        tail.insert(tail.end(), info, info + strlen(info));
    return tail;
}

void BM_PacketEncode(benchmark::State &state)
{
    std::vector<uint8_t> tail = InfoTail();
    std::vector<uint8_t> buffer(MSG_BufferBytes(MAX_MSGLEN));
    msg_t msg;
    MSG_SetBufferRaw(&msg, buffer.data(), MAX_MSGLEN);
    for (auto _ : state)
    {
        memcpy(buffer.data(), tail.data(), tail.size());
        msg.cursize = (int)tail.size();
        Huff_EncodeMessage(&msg, 0);
        benchmark::DoNotOptimize(msg.cursize);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)tail.size());
}
BENCHMARK(BM_PacketEncode);

void BM_PacketDecode(benchmark::State &state)
{
    std::vector<uint8_t> tail = InfoTail();
    std::vector<uint8_t> buffer(MSG_BufferBytes(MAX_MSGLEN));
    msg_t msg;
    MSG_SetBufferRaw(&msg, buffer.data(), MAX_MSGLEN);
    memcpy(buffer.data(), tail.data(), tail.size());
    msg.cursize = (int)tail.size();
    Huff_EncodeMessage(&msg, 0);
    std::vector<uint8_t> coded(buffer.begin(), buffer.begin() + msg.cursize);
    for (auto _ : state)
    {
        memcpy(buffer.data(), coded.data(), coded.size());
        msg.cursize = (int)coded.size();
        Huff_DecodeMessage(&msg, 0);
        benchmark::DoNotOptimize(msg.cursize);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)tail.size());
}
BENCHMARK(BM_PacketDecode);

} // namespace
