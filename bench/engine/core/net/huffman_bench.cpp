// Throughput of the message Huffman code (bytes through MSG_Write8/MSG_Fetch8) and of the
// adaptive packet coder (Huff_EncodeMessage/Huff_DecodeMessage).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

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

void BM_MessageEncode(benchmark::State &state)
{
    std::vector<uint8_t> input = SampleBytes(MAX_MSGLEN / 2);
    std::vector<uint8_t> buffer(MSG_BufferBytes(MAX_MSGLEN));
    msg_t msg;
    MSG_SetBuffer(&msg, buffer.data(), MAX_MSGLEN);
    for (auto _ : state)
    {
        MSG_Reset(&msg);
        for (uint8_t b : input)
            MSG_Write8(&msg, b);
        benchmark::DoNotOptimize(msg.cursize);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)input.size());
}
BENCHMARK(BM_MessageEncode);

void BM_MessageDecode(benchmark::State &state)
{
    std::vector<uint8_t> input = SampleBytes(MAX_MSGLEN / 2);
    std::vector<uint8_t> buffer(MSG_BufferBytes(MAX_MSGLEN));
    msg_t msg;
    MSG_SetBuffer(&msg, buffer.data(), MAX_MSGLEN);
    for (uint8_t b : input)
        MSG_Write8(&msg, b);
    for (auto _ : state)
    {
        msg.readPos = 0;
        msg.bitPos = 0;
        int sum = 0;
        for (size_t i = 0; i < input.size(); i++)
            sum += MSG_Fetch8(&msg);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)input.size());
}
BENCHMARK(BM_MessageDecode);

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
