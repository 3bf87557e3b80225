// The message bit-stream: wire layouts in both modes, room and overflow rules, reads past
// the end, strings, and the buffer bounds under the longest Huffman codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/common.h"
#include "engine/core/error.h"
#include "engine/core/net/msg.h"
#include "engine/core/print.h"

namespace
{

// A message over a heap buffer of exactly maxsize + MSG_SPARE_BYTES bytes, so that any
// access past it is caught by the address sanitizer.
struct Message
{
    std::vector<uint8_t> storage;
    msg_t msg;
    explicit Message(int maxsize, bool raw = false) : storage(MSG_BufferBytes(maxsize), 0xCC)
    {
        if (raw)
            MSG_SetBufferRaw(&msg, storage.data(), maxsize);
        else
            MSG_SetBuffer(&msg, storage.data(), maxsize);
    }
    std::vector<uint8_t> Bytes() const
    {
        return {storage.begin(), storage.begin() + msg.cursize};
    }
    // Starts reading what was written, in the given mode.
    void Rewind(bool raw)
    {
        msg.readPos = 0;
        msg.bitPos = 0;
        msg.rawMode = raw;
    }
};

// Errors in quick succession escalate to fatal; each case here stands alone.
std::string RaisedText(void (*action)(msg_t *), msg_t *msg, int *kind)
{
    Com_ResetErrorState();
    try
    {
        action(msg);
    }
    catch (const com_unwind_t &e)
    {
        *kind = e.kind;
        return Com_LastErrorText();
    }
    return "(none)";
}

std::string captured;
void Collect(const char *text)
{
    captured += text;
}

struct Capture
{
    char buffer[4096];
    Capture()
    {
        captured.clear();
        Com_StartPrintCapture(buffer, sizeof(buffer), Collect);
    }
    ~Capture()
    {
        Com_StopPrintCapture();
    }
    std::string Text()
    {
        Com_StopPrintCapture();
        return captured;
    }
};

TEST(MsgSetup, BuffersAndModes)
{
    uint8_t data[MSG_BufferBytes(32)];
    msg_t msg;
    memset(&msg, 0x7F, sizeof(msg));
    MSG_SetBuffer(&msg, data, 32);
    EXPECT_EQ(msg.data, data);
    EXPECT_EQ(msg.maxsize, 32);
    EXPECT_EQ(msg.rawMode, 0);
    EXPECT_EQ(msg.cursize | msg.readPos | msg.bitPos | msg.overflowFlag, 0);
    MSG_SetBufferRaw(&msg, data, 32);
    EXPECT_EQ(msg.rawMode, 1);

    MSG_Write32(&msg, 1);
    msg.overflowFlag = 1;
    MSG_Reset(&msg);
    EXPECT_EQ(msg.cursize | msg.bitPos | msg.overflowFlag, 0);
    EXPECT_EQ(msg.rawMode, 1);

    msg.readPos = 5;
    msg.bitPos = 40;
    msg.rawMode = 0;
    MSG_RewindRaw(&msg);
    EXPECT_EQ(msg.readPos | msg.bitPos, 0);
    EXPECT_EQ(msg.rawMode, 1);
}

TEST(MsgRaw, LittleEndianBytes)
{
    Message m(32, true);
    MSG_Write8(&m.msg, 0x41);
    MSG_Write16(&m.msg, 0x1234);
    MSG_Write32(&m.msg, (int)0xDEADBEEF);
    EXPECT_EQ(m.Bytes(), (std::vector<uint8_t>{0x41, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE}));
    EXPECT_EQ(m.msg.bitPos, 56);

    m.Rewind(true);
    EXPECT_EQ(MSG_Fetch8(&m.msg), 0x41);
    EXPECT_EQ(MSG_Fetch16(&m.msg), 0x1234);
    EXPECT_EQ(MSG_Fetch32(&m.msg), (int)0xDEADBEEF);
    EXPECT_EQ(m.msg.readPos, 7);
    EXPECT_EQ(MSG_Fetch8(&m.msg), -1);
}

TEST(MsgRaw, SixteenBitsOfOnesReadAsMinusOne)
{
    Message m(8, true);
    MSG_Write16(&m.msg, 0xFFFF);
    m.Rewind(true);
    EXPECT_EQ(MSG_Fetch16(&m.msg), -1);
    EXPECT_EQ(m.msg.readPos, m.msg.cursize); // how a caller tells it from the end
    m.Rewind(true);
    EXPECT_EQ(MSG_FetchBits(&m.msg, 16), 0xFFFF); // zero-extended
    m.Rewind(true);
    EXPECT_EQ(MSG_FetchBits(&m.msg, -8), -1); // signed in raw mode too
}

TEST(MsgRaw, ReadsPastTheEndGiveMinusOneWithoutTouchingData)
{
    // Two bytes received; the rest of the buffer holds stale bytes that must not leak in.
    Message m(4, true);
    m.storage = {0x01, 0x02, 0xAB, 0xAB, 0xAB, 0xAB};
    m.msg.data = m.storage.data();
    m.msg.cursize = 2;
    EXPECT_EQ(MSG_Fetch32(&m.msg), -1);
    EXPECT_EQ(m.msg.readPos, 4);
    EXPECT_EQ(MSG_FetchBits(&m.msg, 8), -1);

    // Repeated reads walk far beyond the buffer; the sanitizer sees no access.
    for (int i = 0; i < 1000; i++)
        EXPECT_EQ(MSG_Fetch32(&m.msg), -1);
    uint8_t block[4];
    MSG_FetchBlock(&m.msg, block, 4);
    EXPECT_EQ(block[0] & block[1] & block[2] & block[3], 0xFF);
}

TEST(MsgRaw, OtherBitCountsAreDropErrors)
{
    Message m(16, true);
    int kind = -1;
    EXPECT_EQ(RaisedText([](msg_t *msg) { MSG_WriteBits(msg, 1, 12); }, &m.msg, &kind),
              "can't read 12 bits\n");
    EXPECT_EQ(kind, ERR_DROP);
    MSG_Write32(&m.msg, 0);
    m.Rewind(true);
    EXPECT_EQ(RaisedText([](msg_t *msg) { MSG_FetchBits(msg, 1); }, &m.msg, &kind), "can't read 1 bits\n");
}

TEST(MsgBits, BadCountIsADropErrorAfterTheRoomTest)
{
    Message m(16);
    int kind = -1;
    for (int bits : {0, -32, 33})
    {
        m.msg.cursize = 0;
        m.msg.bitPos = 0;
        auto text = RaisedText([](msg_t *msg) { MSG_WriteBits(msg, 1, msg->readPos); },
                               (m.msg.readPos = bits, &m.msg), &kind);
        EXPECT_EQ(text, "MSG_WriteBits: bad bits " + std::to_string(bits));
        EXPECT_EQ(kind, ERR_DROP);
    }
    // Without room the write is refused before the count is looked at.
    m.msg.cursize = 13;
    MSG_WriteBits(&m.msg, 1, 0);
    EXPECT_TRUE(m.msg.overflowFlag);
}

TEST(MsgBits, RoomOfFourBytes)
{
    Message m(8);
    m.msg.cursize = 4;
    m.msg.bitPos = 24;
    MSG_WriteBits(&m.msg, 0, 1);
    EXPECT_FALSE(m.msg.overflowFlag);
    EXPECT_EQ(m.msg.bitPos, 25);

    m.msg.cursize = 5;
    m.msg.bitPos = 32;
    m.storage[4] = 0x5A;
    MSG_WriteBits(&m.msg, 1, 1);
    EXPECT_TRUE(m.msg.overflowFlag);
    EXPECT_EQ(m.msg.bitPos, 32);
    EXPECT_EQ(m.storage[4], 0x5A);

    MSG_Reset(&m.msg);
    EXPECT_FALSE(m.msg.overflowFlag);
}

TEST(MsgHuffman, GoldenBytes)
{
    // Bytes 0, 1 and 255 have the codes 01, 11011 and 001001.
    Message m(16);
    MSG_Write8(&m.msg, 0);
    EXPECT_EQ(m.msg.bitPos, 2);
    EXPECT_EQ(m.msg.cursize, 1);
    MSG_Write8(&m.msg, 1);
    MSG_Write8(&m.msg, 255);
    EXPECT_EQ(m.msg.bitPos, 13);
    EXPECT_EQ(m.Bytes(), (std::vector<uint8_t>{0x6E, 0x12}));

    m.Rewind(false);
    EXPECT_EQ(MSG_Fetch8(&m.msg), 0);
    EXPECT_EQ(MSG_Fetch8(&m.msg), 1);
    EXPECT_EQ(MSG_Fetch8(&m.msg), 255);
    EXPECT_EQ(m.msg.readPos, 2);
}

TEST(MsgHuffman, ThirteenBitsArePlainBitsThenOneCodedByte)
{
    // Low 5 bits 10101 go plain, then byte 0 (bits 5-12) as 01.
    Message m(16);
    MSG_WriteBits(&m.msg, 21, 13);
    EXPECT_EQ(m.msg.bitPos, 7);
    EXPECT_EQ(m.Bytes(), (std::vector<uint8_t>{0x55}));
    m.Rewind(false);
    EXPECT_EQ(MSG_FetchBits(&m.msg, 13), 21);
}

TEST(MsgHuffman, RawHeaderThenHuffmanStartsAtBit48)
{
    Message m(32, true);
    MSG_Write32(&m.msg, 0x04030201);
    MSG_Write16(&m.msg, 0x0605);
    MSG_EnableHuffman(&m.msg);
    EXPECT_EQ(m.msg.bitPos, 48);
    MSG_Write8(&m.msg, 0);
    EXPECT_EQ(m.Bytes(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0x02}));
    EXPECT_EQ(m.msg.bitPos, 50);

    m.Rewind(true);
    EXPECT_EQ(MSG_Fetch32(&m.msg), 0x04030201);
    EXPECT_EQ(MSG_Fetch16(&m.msg), 0x0605);
    MSG_EnableHuffman(&m.msg);
    EXPECT_EQ(MSG_Fetch8(&m.msg), 0);
}

TEST(MsgHuffman, SignedValues)
{
    Message m(16);
    MSG_WriteBits(&m.msg, -5, -12);
    MSG_WriteBits(&m.msg, -5, -5);
    MSG_WriteBits(&m.msg, -5, 5);
    m.Rewind(false);
    EXPECT_EQ(MSG_FetchBits(&m.msg, -12), -5);
    EXPECT_EQ(MSG_FetchBits(&m.msg, -5), -5);
    EXPECT_EQ(MSG_FetchBits(&m.msg, 5), 27);
}

TEST(MsgHuffman, RandomValuesRoundTrip)
{
    std::mt19937 rng(11);
    Message m(MAX_MSGLEN);
    std::vector<std::pair<int, int>> written;
    while (!m.msg.overflowFlag)
    {
        int bits = (int)(rng() % 63) - 31;
        if (bits == 0)
            bits = 32;
        int value = (int)rng();
        MSG_WriteBits(&m.msg, value, bits);
        if (!m.msg.overflowFlag)
            written.push_back({value, bits});
    }
    EXPECT_LE(m.msg.cursize, m.msg.maxsize + MSG_SPARE_BYTES);
    m.Rewind(false);
    for (auto [value, bits] : written)
    {
        int width = bits < 0 ? -bits : bits;
        uint32_t mask = 0xFFFFFFFFu >> (32 - width);
        int expected = (int)((uint32_t)value & mask);
        if (bits < 0 && width < 32 && (expected & (1 << (width - 1))))
            expected |= (int)~mask;
        ASSERT_EQ(MSG_FetchBits(&m.msg, bits), expected);
    }
    EXPECT_LE(m.msg.readPos, m.msg.cursize);
}

// The inline byte write and read are the general eight-bit forms, up to and past the end.
TEST(MsgHuffman, ByteWritesAndReadsAreTheEightBitForms)
{
    std::mt19937 rng(8);
    for (int round = 0; round < 100; round++)
    {
        int maxsize = 8 + (int)(rng() % 40);
        Message fast(maxsize), general(maxsize);
        for (int i = 0; i < maxsize + 8; i++)
        {
            int value = (int)rng();
            int lead = (int)(rng() % 4);
            if (lead)
            {
                MSG_WriteBits(&fast.msg, value, lead);
                MSG_WriteBits(&general.msg, value, lead);
            }
            MSG_Write8(&fast.msg, value);
            MSG_WriteBits(&general.msg, value, 8);
            ASSERT_EQ(fast.msg.bitPos, general.msg.bitPos) << round;
            ASSERT_EQ(fast.msg.cursize, general.msg.cursize);
            ASSERT_EQ(fast.msg.overflowFlag, general.msg.overflowFlag);
        }
        ASSERT_EQ(fast.storage, general.storage) << round;
        fast.Rewind(false);
        general.Rewind(false);
        for (int i = 0; i < maxsize + 8; i++)
        {
            int byte = MSG_Fetch8(&fast.msg);
            int bits = (uint8_t)MSG_FetchBits(&general.msg, 8);
            ASSERT_EQ(byte, general.msg.readPos > general.msg.cursize ? -1 : bits) << round << " " << i;
            ASSERT_EQ(fast.msg.bitPos, general.msg.bitPos);
            ASSERT_EQ(fast.msg.readPos, general.msg.readPos);
        }
    }
}

// The multi-byte forms as the bit-by-bit definition gives them: for a write the room test
// once, then plain bits and each byte's code, bits past the buffer dropped; for a read each
// byte by a walk of the decoder tree, -1 (0xFF in a block) once past cursize.
// A piece of bits away from the end is one word store: the bytes after its first byte, up
// to eight on, are cleared. That decides what a byte counted in cursize without bits holds.
void ClearAhead(msg_t *msg, int limit)
{
    int at = msg->bitPos >> 3;
    if (msg->bitPos >= 0 && at + 8 <= limit)
        memset(msg->data + at + 1, 0, 7);
}

void ReferenceWrite(msg_t *msg, int value, int bits)
{
    if (msg->maxsize - msg->cursize < 4)
    {
        msg->overflowFlag = 1;
        return;
    }
    int limit = msg->maxsize + MSG_SPARE_BYTES;
    uint32_t v = (uint32_t)value;
    int plain = bits & 7;
    if (plain)
        ClearAhead(msg, limit);
    for (int i = 0; i < plain; i++, v >>= 1)
        Huff_PutBitAt((int)(v & 1), msg->data, &msg->bitPos, limit);
    for (int i = plain; i < bits; i += 8, v >>= 8)
    {
        ClearAhead(msg, limit);
        Huff_EncodeSymbolAt(&MSG_HuffmanPair()->encoder, (int)(v & 0xFF), msg->data, &msg->bitPos, limit);
    }
    msg->cursize = (msg->bitPos >> 3) + 1;
    if (msg->cursize > limit)
    {
        msg->cursize = limit;
        msg->overflowFlag = 1;
    }
}

int ReferenceSymbol(msg_t *msg)
{
    int limit = std::min(msg->cursize, msg->maxsize + MSG_SPARE_BYTES);
    int symbol = 0;
    Huff_DecodeSymbolAt(&MSG_HuffmanPair()->decoder, &symbol, msg->data, &msg->bitPos, limit);
    msg->readPos = (msg->bitPos >> 3) + 1;
    return symbol & 0xFF; // the escape leaf reads as 0
}

int ReferenceRead8(msg_t *msg)
{
    int symbol = ReferenceSymbol(msg);
    return msg->readPos > msg->cursize ? -1 : symbol;
}

uint32_t ReferenceRead(msg_t *msg, int bits)
{
    int limit = std::min(msg->cursize, msg->maxsize + MSG_SPARE_BYTES);
    int plain = bits & 7;
    uint32_t value = 0;
    for (int i = 0; i < plain; i++)
        value |= (uint32_t)Huff_GetBitAt(msg->data, &msg->bitPos, limit) << i;
    for (int i = plain; i < bits; i += 8)
        value |= (uint32_t)ReferenceSymbol(msg) << i;
    msg->readPos = (msg->bitPos >> 3) + 1;
    return value;
}

// Random mixes of values, blocks and strings, written until the room runs out and read on
// past the end, give the bytes, positions, flags and values of the definition.
TEST(MsgHuffman, ValuesBlocksAndStringsMatchTheBitByBitDefinition)
{
    std::mt19937 rng(31);
    const int widths[] = {1, 3, 7, 8, 9, 13, 16, 24, 31, 32};
    for (int round = 0; round < 300; round++)
    {
        int maxsize = 6 + (int)(rng() % (round % 10 == 0 ? 3000 : 60));
        Message fast(maxsize), reference(maxsize);
        std::vector<int> ops; // what was written, to read it back the same way
        for (int op = 0; op < 40 && !fast.msg.overflowFlag; op++)
        {
            int kind = (int)(rng() % 3);
            ops.push_back(kind);
            if (kind == 0)
            {
                int bits = widths[rng() % 10], value = (int)rng();
                ops.push_back(bits);
                MSG_WriteBits(&fast.msg, value, bits);
                ReferenceWrite(&reference.msg, value, bits);
            }
            else
            {
                int count = (int)(rng() % 90);
                ops.push_back(count);
                std::vector<uint8_t> bytes(count);
                for (auto &b : bytes)
                    b = (uint8_t)(rng() % 3 ? 1 + rng() % 127 : rng() % 256);
                if (kind == 1)
                {
                    MSG_WriteBlock(&fast.msg, bytes.data(), count);
                    for (uint8_t b : bytes)
                        ReferenceWrite(&reference.msg, b, 8);
                }
                else
                {
                    for (auto &b : bytes)
                        b = b ? b : 'z';
                    std::string text(bytes.begin(), bytes.end());
                    MSG_WriteString(&fast.msg, text.c_str());
                    for (uint8_t b : bytes)
                        ReferenceWrite(&reference.msg, b >= 128 ? '.' : b, 8);
                    ReferenceWrite(&reference.msg, 0, 8);
                }
            }
            ASSERT_EQ(fast.msg.bitPos, reference.msg.bitPos) << round << " " << op;
            ASSERT_EQ(fast.msg.cursize, reference.msg.cursize) << round << " " << op;
            ASSERT_EQ(fast.msg.overflowFlag, reference.msg.overflowFlag) << round << " " << op;
            ASSERT_EQ(fast.storage, reference.storage) << round << " " << op; // past cursize too
        }

        // Read back in the same shapes, twice over so that the second pass runs past the end.
        fast.Rewind(false);
        reference.Rewind(false);
        for (int pass = 0; pass < 2; pass++)
        {
            for (size_t i = 0; i < ops.size(); i += 2)
            {
                int kind = ops[i], n = ops[i + 1];
                if (kind == 0)
                {
                    int got = MSG_FetchBits(&fast.msg, n);
                    ASSERT_EQ((uint32_t)got, ReferenceRead(&reference.msg, n)) << round << " " << i;
                }
                else if (kind == 1)
                {
                    std::vector<uint8_t> got(n), expected(n);
                    MSG_FetchBlock(&fast.msg, got.data(), n);
                    for (auto &b : expected)
                        b = (uint8_t)ReferenceRead8(&reference.msg);
                    ASSERT_EQ(got, expected) << round << " " << i;
                }
                else
                {
                    std::string got = MSG_FetchString(&fast.msg), expected;
                    for (int c;
                         expected.size() < MAX_STRING_CHARS - 1 && (c = ReferenceRead8(&reference.msg)) > 0;)
                        expected += (char)(c == '%' || c >= 128 ? '.' : c);
                    ASSERT_EQ(got, expected) << round << " " << i;
                }
                ASSERT_EQ(fast.msg.bitPos, reference.msg.bitPos) << round << " " << i;
                ASSERT_EQ(fast.msg.readPos, reference.msg.readPos) << round << " " << i;
            }
        }
    }
}

TEST(MsgHuffman, LongestCodesAtTheEndStayInsideTheSpareBytes)
{
    // Byte 247 has an 11-bit code: a 32-bit write of four of them from bit 7 of the last
    // byte, with exactly 4 bytes of room, ends 2 bytes past maxsize.
    const int maxsize = 8;
    const int start = (maxsize - 5) * 8 + 7;
    Message m(maxsize);
    for (int i = 0; i < start; i++)
        MSG_WriteBits(&m.msg, 1, 1);
    ASSERT_EQ(m.msg.cursize, maxsize - 4);
    MSG_Write32(&m.msg, (int)0xF7F7F7F7);
    EXPECT_FALSE(m.msg.overflowFlag);
    EXPECT_EQ(m.msg.cursize, maxsize + MSG_SPARE_BYTES);
    EXPECT_EQ(m.msg.bitPos, start + 44);

    m.Rewind(false);
    for (int i = 0; i < start; i++)
        ASSERT_EQ(MSG_FetchBits(&m.msg, 1), 1);
    EXPECT_EQ(MSG_Fetch32(&m.msg), (int)0xF7F7F7F7);

    // Further writes are refused; reads run on past the end without touching memory.
    MSG_Write8(&m.msg, 1);
    EXPECT_TRUE(m.msg.overflowFlag);
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(MSG_Fetch32(&m.msg), -1);
}

TEST(MsgHuffman, ReadsPastTheEndStayInTheBuffer)
{
    Message m(4);
    MSG_Write8(&m.msg, 7);
    m.Rewind(false);
    EXPECT_EQ(MSG_Fetch8(&m.msg), 7);
    for (int i = 0; i < 1000; i++)
    {
        EXPECT_EQ(MSG_Fetch32(&m.msg), -1);
        EXPECT_EQ(MSG_Fetch16(&m.msg), -1);
    }
    EXPECT_STREQ(MSG_FetchString(&m.msg), "");
}

TEST(MsgStrings, WriteRules)
{
    Message m(4096, true);
    MSG_WriteString(&m.msg, "a\xE9z");
    MSG_WriteString(&m.msg, nullptr);
    EXPECT_EQ(m.Bytes(), (std::vector<uint8_t>{'a', '.', 'z', 0, 0}));

    MSG_Reset(&m.msg);
    std::string text1023(1023, 'x');
    MSG_WriteString(&m.msg, text1023.c_str());
    EXPECT_EQ(m.msg.cursize, 1024);

    MSG_Reset(&m.msg);
    Capture capture;
    MSG_WriteString(&m.msg, std::string(1024, 'x').c_str());
    MSG_WriteHugeString(&m.msg, std::string(8192, 'y').c_str());
    EXPECT_EQ(capture.Text(), "MSG_WriteString: MAX_STRING_CHARSMSG_WriteString: BIG_INFO_STRING");
    EXPECT_EQ(m.Bytes(), (std::vector<uint8_t>{0, 0}));
}

TEST(MsgStrings, ReadRules)
{
    Message m(16384, true);
    const char text[] = "50%\xC1ok\0line one\nrest";
    MSG_WriteBlock(&m.msg, text, sizeof(text) - 1);
    m.Rewind(true);
    EXPECT_STREQ(MSG_FetchString(&m.msg), "50..ok");
    EXPECT_STREQ(MSG_FetchLine(&m.msg), "line one");
    EXPECT_STREQ(MSG_FetchLine(&m.msg), "rest"); // stops at the end

    // Limits: 1023 characters for the short readers, 8191 for the huge one.
    MSG_Reset(&m.msg);
    std::string longText(9000, 'q');
    MSG_WriteBlock(&m.msg, longText.c_str(), (int)longText.size());
    m.Rewind(true);
    EXPECT_EQ(strlen(MSG_FetchString(&m.msg)), 1023u);
    m.Rewind(true);
    EXPECT_EQ(strlen(MSG_FetchHugeString(&m.msg)), 8191u);
    EXPECT_EQ(MSG_Fetch8(&m.msg), 'q');
}

TEST(MsgBlock, PastTheEndReadsAsFF)
{
    Message m(16, true);
    MSG_WriteBlock(&m.msg, "\x01\x02", 2);
    m.Rewind(true);
    uint8_t out[4];
    MSG_FetchBlock(&m.msg, out, 4);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{1, 2, 0xFF, 0xFF}));
}

// A raw block stores what its bytes written one by one would: each while 4 bytes of room are
// left, the rest refused with the overflow flag.
TEST(MsgBlock, ARawBlockStoresWhatByteWritesWould)
{
    struct
    {
        int maxsize, cursize, count;
    } cases[] = {{64, 0, 20}, {64, 40, 21}, {64, 40, 22}, {64, 40, 30},
                 {64, 61, 2}, {64, 70, 3},  {64, 10, 0}};
    uint8_t bytes[64];
    for (int i = 0; i < 64; i++)
        bytes[i] = (uint8_t)(i * 37 + 1);
    for (const auto &c : cases)
    {
        Message block(c.maxsize, true), single(c.maxsize, true);
        block.msg.cursize = single.msg.cursize = c.cursize;
        block.msg.bitPos = single.msg.bitPos = c.cursize * 8;
        MSG_WriteBlock(&block.msg, bytes, c.count);
        for (int i = 0; i < c.count; i++)
            MSG_Write8(&single.msg, bytes[i]);
        EXPECT_EQ(block.msg.cursize, single.msg.cursize) << c.cursize << " + " << c.count;
        EXPECT_EQ(block.msg.bitPos, single.msg.bitPos);
        EXPECT_EQ(block.msg.overflowFlag, single.msg.overflowFlag) << c.cursize << " + " << c.count;
        EXPECT_EQ(block.storage, single.storage);
    }
}

// Bits coded into a message of their own and appended later are the bits the writes would
// have stored at that position.
TEST(MsgBlock, CodedBitsAppendAsTheirWrites)
{
    std::mt19937 rng(17);
    for (int round = 0; round < 200; round++)
    {
        Message whole(600), coded(600), appended(600);
        int lead = (int)(rng() % 50), writes = (int)(rng() % 40);
        std::vector<std::pair<int, int>> values;
        for (int i = 0; i < writes; i++)
            values.emplace_back((int)rng(), 1 + (int)(rng() % 32));
        for (int i = 0; i < lead; i++)
        {
            MSG_WriteBits(&whole.msg, i, 3);
            MSG_WriteBits(&appended.msg, i, 3);
        }
        for (const auto &[value, bits] : values)
        {
            MSG_WriteBits(&whole.msg, value, bits);
            MSG_WriteBits(&coded.msg, value, bits);
        }
        MSG_WriteCodedBits(&appended.msg, coded.storage.data(), coded.msg.bitPos);
        ASSERT_EQ(appended.msg.bitPos, whole.msg.bitPos) << round;
        ASSERT_EQ(appended.msg.cursize, whole.msg.cursize) << round;
        ASSERT_EQ(appended.Bytes(), whole.Bytes()) << round;
    }
}

// Bits appended that end a few bytes before the buffer's end, on either side of where the
// careful writes near the end take over, are still the bits the writes store.
TEST(MsgBlock, CodedBitsEndingNearTheBufferEndAppendAsTheirWrites)
{
    std::mt19937 rng(29);
    for (int round = 0; round < 100; round++)
    {
        Message coded(600);
        int lead = (int)(rng() % 50), writes = 1 + (int)(rng() % 40);
        std::vector<std::pair<int, int>> values;
        for (int i = 0; i < writes; i++)
            values.emplace_back((int)rng(), 1 + (int)(rng() % 32));
        for (const auto &[value, bits] : values)
            MSG_WriteBits(&coded.msg, value, bits);
        int endBytes = ((lead * 3 + coded.msg.bitPos) >> 3) + 1;
        for (int room = 4; room <= 8; room++) // the writes need 4 bytes of room
        {
            Message whole(endBytes + room), appended(endBytes + room);
            for (int i = 0; i < lead; i++)
            {
                MSG_WriteBits(&whole.msg, i, 3);
                MSG_WriteBits(&appended.msg, i, 3);
            }
            for (const auto &[value, bits] : values)
                MSG_WriteBits(&whole.msg, value, bits);
            ASSERT_FALSE(whole.msg.overflowFlag);
            MSG_WriteCodedBits(&appended.msg, coded.storage.data(), coded.msg.bitPos);
            ASSERT_EQ(appended.msg.bitPos, whole.msg.bitPos) << round << " " << room;
            ASSERT_EQ(appended.msg.cursize, whole.msg.cursize);
            ASSERT_EQ(appended.Bytes(), whole.Bytes()) << round << " " << room;
        }
    }
}

TEST(MsgCopy, IntoASmallerBufferIsRefusedAndTheCopyStaysInItsBuffer)
{
    Message source(64);
    for (int i = 0; i < 10; i++)
        MSG_Write8(&source.msg, i);
    std::vector<uint8_t> small(MSG_BufferBytes(4));
    msg_t copy;
    Com_ResetErrorState();
    try
    {
        MSG_Copy(&copy, small.data(), 4, &source.msg);
        FAIL();
    }
    catch (const com_unwind_t &e)
    {
        EXPECT_EQ(e.kind, ERR_DROP);
        EXPECT_STREQ(Com_LastErrorText(), "MSG_Copy: can't copy into a smaller msg_t buffer");
    }

    std::vector<uint8_t> exact(MSG_BufferBytes(source.msg.cursize));
    MSG_Copy(&copy, exact.data(), source.msg.cursize, &source.msg);
    EXPECT_EQ(copy.data, exact.data());
    EXPECT_EQ(copy.cursize, source.msg.cursize);
    EXPECT_EQ(copy.bitPos, source.msg.bitPos);
    EXPECT_EQ(copy.maxsize, source.msg.cursize); // not the source's 64
    EXPECT_EQ(std::vector<uint8_t>(exact.begin(), exact.begin() + copy.cursize), source.Bytes());
    for (int i = 0; i < 100; i++)
        MSG_Write32(&copy, -1);
    EXPECT_TRUE(copy.overflowFlag);
}

} // namespace
