// The Huffman coder: the seeded message code, the adaptive packet coder and its bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/net/huffman.h"
#include "engine/core/net/msg.h"

namespace
{

// The code of a symbol as '0'/'1' characters in stream order.
std::string CodeOf(const huff_tree_t *tree, int symbol)
{
    uint8_t buffer[64] = {};
    int bitPos = 0;
    Huff_EncodeSymbolAt(tree, symbol, buffer, &bitPos, sizeof(buffer));
    std::string code;
    for (int i = 0; i < bitPos; i++)
        code += (buffer[i >> 3] >> (i & 7)) & 1 ? '1' : '0';
    return code;
}

int DepthOf(const huff_tree_t *tree, int symbol)
{
    int depth = 0;
    for (int node = tree->leaf[symbol]; tree->nodes[node].parent != HUFF_NONE;
         node = tree->nodes[node].parent)
        depth++;
    return depth;
}

TEST(HuffmanSeeded, GoldenCodes)
{
    const huff_pair_t *pair = MSG_HuffmanPair();
    EXPECT_EQ(CodeOf(&pair->encoder, 0), "01");
    EXPECT_EQ(CodeOf(&pair->encoder, 1), "11011");
    EXPECT_EQ(CodeOf(&pair->encoder, 255), "001001");
}

TEST(HuffmanSeeded, CodeLengthsReachElevenBits)
{
    const huff_tree_t *tree = &MSG_HuffmanPair()->encoder;
    EXPECT_EQ(tree->nodesUsed, 513);
    int histogram[32] = {};
    int longest = 0;
    for (int i = 0; i < 256; i++)
    {
        ASSERT_NE(tree->leaf[i], HUFF_NONE) << i;
        int depth = DepthOf(tree, i);
        histogram[depth]++;
        longest = depth > longest ? depth : longest;
    }
    EXPECT_EQ(histogram[2], 1); // byte 0
    EXPECT_EQ(histogram[10], 129);
    EXPECT_EQ(histogram[11], 1);
    EXPECT_EQ(longest, 11);
    EXPECT_EQ(DepthOf(tree, 247), 11); // the escape leaf's sibling
    EXPECT_EQ(DepthOf(tree, HUFF_ESCAPE), 11);
}

TEST(HuffmanSeeded, TreesAgreeAndEveryCodeDecodes)
{
    const huff_pair_t *pair = MSG_HuffmanPair();
    for (int i = 0; i < 256; i++)
    {
        EXPECT_EQ(CodeOf(&pair->encoder, i), CodeOf(&pair->decoder, i));
        uint8_t buffer[8] = {};
        int bitPos = 3;
        Huff_EncodeSymbolAt(&pair->encoder, i, buffer, &bitPos, sizeof(buffer));
        int end = bitPos;
        bitPos = 3;
        int symbol = -1;
        Huff_DecodeSymbolAt(&pair->decoder, &symbol, buffer, &bitPos, sizeof(buffer));
        EXPECT_EQ(symbol, i);
        EXPECT_EQ(bitPos, end);
    }
}

TEST(HuffmanSeeded, TableFormGivesTheSameBitsAsTheTree)
{
    const huff_pair_t *pair = MSG_HuffmanPair();
    const huff_fixed_t *table = MSG_HuffmanTable();
    for (int i = 0; i <= HUFF_ESCAPE; i++)
    {
        uint8_t walked[8] = {}, tabled[8] = {};
        int a = 5, b = 5;
        Huff_EncodeSymbolAt(&pair->encoder, i, walked, &a, sizeof(walked));
        Huff_PutFixedCode(table, i, tabled, &b, sizeof(tabled));
        EXPECT_EQ(a, b) << i;
        EXPECT_EQ(memcmp(walked, tabled, sizeof(walked)), 0) << i;
    }
    // Decoding random streams, also across the end of the readable bytes.
    std::mt19937 rng(3);
    uint8_t stream[6];
    for (int round = 0; round < 20000; round++)
    {
        for (auto &b : stream)
            b = (uint8_t)rng();
        int limit = 1 + (int)(rng() % 6);
        int a = (int)(rng() % 48), b = a;
        int walked;
        Huff_DecodeSymbolAt(&pair->decoder, &walked, stream, &a, limit);
        int tabled = Huff_GetFixedCode(table, stream, &b, limit);
        ASSERT_EQ(walked, tabled);
        ASSERT_EQ(a, b);
    }
}

TEST(HuffmanTable, RefusedForTreesItCannotHold)
{
    static huff_tree_t tree;
    static huff_fixed_t table;
    Huff_InitTree(&tree);
    EXPECT_FALSE(Huff_BuildFixedCode(&tree, &table)); // a lone leaf has no bits
    // Doubling weights give a chain deeper than 11.
    for (int i = 0; i < 14; i++)
        for (int j = 0; j < (1 << i); j++)
            Huff_AddSymbol(&tree, i);
    EXPECT_FALSE(Huff_BuildFixedCode(&tree, &table));
}

TEST(HuffmanBits, BitsOutsideTheLimitAreNeitherStoredNorRead)
{
    uint8_t buffer[2] = {0xFF, 0xAA};
    int bitPos = 8;
    Huff_PutBitAt(1, buffer, &bitPos, 1); // byte 1 is beyond the limit
    EXPECT_EQ(bitPos, 9);
    EXPECT_EQ(buffer[1], 0xAA);
    bitPos = 9;
    EXPECT_EQ(Huff_GetBitAt(buffer, &bitPos, 1), 0);
    EXPECT_EQ(bitPos, 10);
    bitPos = 0;
    Huff_PutBitAt(0, buffer, &bitPos, 1); // bit 0 of a byte clears it
    EXPECT_EQ(buffer[0], 0x00);

    // The multi-bit forms behave the same way.
    uint8_t wide[3] = {0xFF, 0xFF, 0xEE};
    bitPos = 4;
    Huff_PutBitsAt(0x1FF, 9, wide, &bitPos, 2); // bit 8 clears byte 1
    EXPECT_EQ(bitPos, 13);
    EXPECT_EQ(wide[0], 0xFF);
    EXPECT_EQ(wide[1], 0x1F);
    bitPos = 14;
    Huff_PutBitsAt(3, 4, wide, &bitPos, 2); // bits 16-17 are beyond the limit
    EXPECT_EQ(wide[2], 0xEE);
    bitPos = 12;
    EXPECT_EQ(Huff_GetBitsAt(wide, &bitPos, 8, 2), 0x0Du); // bits 12-15 then zeros
    EXPECT_EQ(bitPos, 20);
}

// Appended runs of 1 to 32 bits through the word-wide forms, in a buffer whose end the last
// ones reach (where the byte-wise forms take over), give the bytes and values of the
// byte-wise forms at every position.
TEST(HuffmanBits, WordWideFormsMatchTheByteWiseOnes)
{
    std::mt19937 rng(13);
    const int limit = 64;
    std::vector<uint8_t> words(limit, 0xA5), bytes(limit, 0xA5);
    std::vector<std::pair<uint32_t, int>> runs;
    int wordPos = 3, bytePos = 3;
    words[0] = bytes[0] = 0x05; // bits 0-2 are taken
    while (bytePos < limit * 8 + 40)
    {
        int count = 1 + (int)(rng() % 32);
        uint32_t value = (uint32_t)rng();
        runs.push_back({value, count});
        Huff_PutBitsAt(value, count, words.data(), &wordPos, limit);
        Huff_PutBitsNearEnd(value, count, bytes.data(), &bytePos, limit);
        ASSERT_EQ(wordPos, bytePos);
        ASSERT_EQ(std::vector<uint8_t>(words.begin(), words.begin() + std::min(limit, (wordPos + 7) >> 3)),
                  std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::min(limit, (bytePos + 7) >> 3)))
            << "after " << runs.size() << " runs";
    }
    int readPos = 3;
    for (const auto &[value, count] : runs)
    {
        int referencePos = readPos;
        uint32_t expected = Huff_GetBitsNearEnd(bytes.data(), &referencePos, count, limit);
        ASSERT_EQ(Huff_GetBitsAt(bytes.data(), &readPos, count, limit), expected);
        ASSERT_EQ(readPos, referencePos);
        if (referencePos <= limit * 8)
        {
            ASSERT_EQ(expected, count == 32 ? value : value & ((1u << count) - 1));
        }
    }
}

// A message whose buffer is exactly what the message layer may touch.
struct HeapMessage
{
    std::vector<uint8_t> storage;
    msg_t msg;
    HeapMessage(int maxsize, const std::vector<uint8_t> &content, bool spare = true)
        : storage(maxsize + (spare ? MSG_SPARE_BYTES : 0))
    {
        MSG_SetBuffer(&msg, storage.data(), maxsize);
        memcpy(storage.data(), content.data(), content.size());
        msg.cursize = (int)content.size();
    }
    std::vector<uint8_t> Bytes() const
    {
        return {storage.begin(), storage.begin() + msg.cursize};
    }
};

TEST(HuffmanPacket, OneByteTail)
{
    std::vector<uint8_t> content(12, 0x55);
    content.push_back(0x41);
    HeapMessage m(64, content);
    Huff_EncodeMessage(&m.msg, 12);
    ASSERT_EQ(m.msg.cursize, 16);
    EXPECT_EQ(std::vector<uint8_t>(m.storage.begin() + 12, m.storage.begin() + 16),
              (std::vector<uint8_t>{0x00, 0x01, 0x82, 0x00}));
    EXPECT_EQ(m.storage[11], 0x55); // the head before the offset is untouched
}

TEST(HuffmanPacket, SecondOccurrenceUsesTheLeafPath)
{
    // After the first 'A' the root has the escape on the left and 'A' on the right, so
    // the second 'A' costs the single bit 1 (bit 0 of byte 3).
    HeapMessage m(64, {0x41, 0x41});
    Huff_EncodeMessage(&m.msg, 0);
    EXPECT_EQ(m.Bytes(), (std::vector<uint8_t>{0x00, 0x02, 0x82, 0x01}));
}

TEST(HuffmanPacket, AdaptiveUpdatesSwapLeaves)
{
    // "ABBAB", worked out by hand: A costs no bits (the escape is the root) and its 8 bits;
    // B the escape 0 and its 8 bits. B's second count swaps it with A (the block leader,
    // not its parent), so B becomes 1 and A 01; A's count then swaps it with its parent
    // in the list only and leaves the codes as they are.
    HeapMessage m(64, {'A', 'B', 'B', 'A', 'B'});
    Huff_EncodeMessage(&m.msg, 0);
    EXPECT_EQ(m.Bytes(), (std::vector<uint8_t>{0x00, 0x05, 0x82, 0x84, 0x34}));
    Huff_DecodeMessage(&m.msg, 0);
    EXPECT_EQ(m.Bytes(), (std::vector<uint8_t>{'A', 'B', 'B', 'A', 'B'}));
}

TEST(HuffmanPacket, RoundTripsRandomTails)
{
    std::mt19937 rng(7);
    for (int size : {1, 2, 3, 17, 255, 256, 1000, 4000})
    {
        for (int alphabet : {2, 16, 256})
        {
            std::vector<uint8_t> content(size);
            for (auto &b : content)
                b = (uint8_t)(rng() % alphabet);
            std::vector<uint8_t> withHead = {9, 8, 7};
            withHead.insert(withHead.end(), content.begin(), content.end());
            HeapMessage m(MAX_MSGLEN, withHead);
            Huff_EncodeMessage(&m.msg, 3);
            ASSERT_FALSE(m.msg.overflowFlag);
            Huff_DecodeMessage(&m.msg, 3);
            EXPECT_EQ(m.Bytes(), withHead) << size << " " << alphabet;
        }
    }
}

// Every bit the packet coder puts on the wire, over random tails of many sizes and byte
// mixes, folded into one digest taken from the coder before it was made faster: any change
// of a tree update, a code or an escape changes it.
uint64_t PacketDigest(int rounds)
{
    std::mt19937 rng(4242);
    uint64_t digest = 1469598103934665603ull; // FNV-1a
    for (int round = 0; round < rounds; round++)
    {
        int size = 1 + (int)(rng() % (round % 10 == 0 ? 12000 : 1500));
        int mix = round % 4;
        std::vector<uint8_t> tail(size);
        for (auto &b : tail)
        {
            uint32_t r = (uint32_t)rng();
            b = mix == 0   ? (uint8_t)r
                : mix == 1 ? (uint8_t)(r % 7)
                : mix == 2 ? (uint8_t)(r % 3 ? r % 40 : r >> 8)
                           : (uint8_t)((r >> 4) % 256 * (r & 1));
        }
        HeapMessage m(MAX_MSGLEN, tail);
        Huff_EncodeMessage(&m.msg, 0);
        for (uint8_t b : m.Bytes())
            digest = (digest ^ b) * 1099511628211ull;
        Huff_DecodeMessage(&m.msg, 0);
        EXPECT_EQ(m.Bytes(), tail) << "round " << round;
    }
    return digest;
}

TEST(HuffmanPacket, TheSameBitsAsBeforeOnRandomTails)
{
    EXPECT_EQ(PacketDigest(400), 0x1d266d723691fe88ull);
}

TEST(HuffmanPacket, NothingHappensWithoutATail)
{
    HeapMessage m(16, {1, 2, 3});
    Huff_EncodeMessage(&m.msg, 3);
    EXPECT_EQ(m.msg.cursize, 3);
    Huff_DecodeMessage(&m.msg, 5);
    EXPECT_EQ(m.msg.cursize, 3);
}

TEST(HuffmanPacket, CountLargerThanTheRoomIsCut)
{
    // Count 0x0100 with the room for only 10 bytes after the offset.
    std::vector<uint8_t> content = {0xAA, 0xBB, 0x01, 0x00, 0x82, 0x01};
    HeapMessage m(12, content);
    Huff_DecodeMessage(&m.msg, 2);
    EXPECT_EQ(m.msg.cursize, 12);
    EXPECT_EQ(m.storage[2], 0x41);
    EXPECT_EQ(m.storage[3], 0x41);
}

TEST(HuffmanPacket, TruncatedInputStopsEarlyWithoutReadingStaleBytes)
{
    // Claims 200 bytes but holds only a few bits. The bytes past the received data
    // (0xCC) are never read: missing bits count as 0, and the undecoded rest is 0.
    HeapMessage m(300, {0x00, 200, 0x82, 0x01});
    memset(m.storage.data() + 4, 0xCC, m.storage.size() - 4);
    Huff_DecodeMessage(&m.msg, 0);
    ASSERT_EQ(m.msg.cursize, 200);
    EXPECT_EQ(m.storage[0], 0x41);
    EXPECT_EQ(m.storage[1], 0x41);
    for (int i = 2; i < 200; i++)
        ASSERT_EQ(m.storage[i], 0) << i;

    // A one-byte tail in a buffer of exactly one byte: the missing low count byte is 0.
    std::vector<uint8_t> one = {0x00};
    msg_t msg = m.msg;
    msg.data = one.data();
    msg.maxsize = 1;
    msg.cursize = 1;
    Huff_DecodeMessage(&msg, 0);
    EXPECT_EQ(msg.cursize, 0);
}

TEST(HuffmanPacket, OutputThatDoesNotFitLeavesTheMessage)
{
    // Distinct bytes grow under the adaptive code: 2 + more than 64 bytes.
    std::vector<uint8_t> content(64);
    for (int i = 0; i < 64; i++)
        content[i] = (uint8_t)(i * 37);
    HeapMessage m(64, content);
    Huff_EncodeMessage(&m.msg, 0);
    EXPECT_TRUE(m.msg.overflowFlag);
    EXPECT_EQ(m.Bytes(), content);
}

TEST(HuffmanPacket, EveryByteValueOnceThenAgain)
{
    std::vector<uint8_t> content;
    for (int pass = 0; pass < 3; pass++)
        for (int i = 0; i < 256; i++)
            content.push_back((uint8_t)(pass == 1 ? 255 - i : i));
    HeapMessage m(4096, content);
    Huff_EncodeMessage(&m.msg, 0);
    Huff_DecodeMessage(&m.msg, 0);
    EXPECT_EQ(m.Bytes(), content);
}

} // namespace
