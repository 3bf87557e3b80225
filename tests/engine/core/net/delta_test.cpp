// Delta coding: golden bit layouts of the edge cases, exact round trips of random states
// (float words compared bit for bit), refused input, and the debug print.
#include <gtest/gtest.h>

#include <cmath>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/core/net/delta.h"
#include "engine/core/net/delta_local.h"
#include "engine/core/error.h"
#include "engine/core/net/msg.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"

namespace
{

// Pins the delta coding of entities, player states and user commands down to single bits, then
// proves it with random round trips. A test writes through a Message, calls Rewind, and either
// fetches the bits one field at a time or lets the matching unpack call rebuild the record.
// Comparing bitPos with Written shows that the reader stopped where the writer did. Records and
// floats are compared as raw memory, since float comparison would miss a lost sign of zero or a
// changed NaN. The random tests use fixed seeds, so a failing round can be repeated.
struct Message
{
    std::vector<uint8_t> storage;
    msg_t msg;
    Message() : storage(MSG_BufferBytes(MAX_MSGLEN))
    {
        // msg points into storage, so a copied Message would still use the buffer of the first
        // one.
        MSG_SetBuffer(&msg, storage.data(), MAX_MSGLEN);
    }
    int written = 0; // bit position the writer reached, saved by Rewind
    int Written() const
    {
        return written;
    }
    void Rewind()
    {
        // Saves whatever position was reached last, be it by writing or reading. Compare Written
        // before rewinding again, or a reader that stopped early would replace the writer's
        // position.
        written = msg.bitPos;
        msg.readPos = 0;
        msg.bitPos = 0;
    }
    int Bits(int count)
    {
        return MSG_FetchBits(&msg, count);
    }
};

uint32_t WordOf(float f)
{
    uint32_t w;
    // Copying the bytes keeps NaN payloads and the sign of zero, which a numeric conversion would
    // lose.
    memcpy(&w, &f, 4);
    return w;
}

float FloatOf(uint32_t w)
{
    float f;
    memcpy(&f, &w, 4);
    return f;
}

// In Huffman mode values must be read with the widths they were written with.
void SkipEntityHead(Message &m)
{
    // The head is a 10-bit entity number, a removal flag of 0 and a changed flag of 1.
    m.Bits(10);
    EXPECT_EQ(m.Bits(1), 0);
    EXPECT_EQ(m.Bits(1), 1);
}

void SkipZeroBits(Message &m, int count)
{
    // Read one at a time because they were written as single bits. A failed ASSERT leaves only
    // this helper, not the test that called it.
    for (int i = 0; i < count; i++)
        ASSERT_EQ(m.Bits(1), 0) << i;
}

// Runs action and returns the raised error's kind and text.
template <typename F> std::pair<int, std::string> Raised(F action)
{
    Com_ResetErrorState(); // errors in quick succession would escalate to fatal
    try
    {
        action();
    }
    catch (const com_unwind_t &e)
    {
        return {e.kind, Com_LastErrorText()};
    }
    // No real error has this kind and text, so a test that expected an error fails here with a
    // clear difference.
    return {-1, "(none)"};
}

TEST(DeltaTables, EveryWordOnceInTransmissionOrder)
{
    std::set<int> offsets;
    for (const auto &f : delta_entityFields)
    {
        // Fields are copied as whole 32-bit words, so each row has to start on a word boundary,
        // and no word may be listed twice.
        EXPECT_EQ(f.offset % 4, 0);
        EXPECT_TRUE(offsets.insert(f.offset).second) << f.name;
    }
    // The number travels in the head of the message, so it has no row. With it added, the rows
    // must cover the whole struct, and a field added without a row fails the next check.
    EXPECT_FALSE(offsets.count(offsetof(ent_state_t, number)));
    EXPECT_EQ(offsets.size() + 1, sizeof(ent_state_t) / 4);

    offsets.clear();
    for (const auto &f : delta_playerFields)
        EXPECT_TRUE(offsets.insert(f.offset).second) << f.name;
    // 48 rows + 4 arrays of 16 + 5 words kept off the wire = 117.
    EXPECT_EQ(offsets.size() + 4 * MAX_PS_ARRAY + 5, sizeof(pl_state_t) / 4);
    // Rows are found by position on the wire, so moving one changes the format. These spot checks
    // hold the last row of each table and two widths in place.
    EXPECT_STREQ(delta_entityFields[50].name, "frame");
    EXPECT_EQ(delta_entityFields[17].bits, 19);
    EXPECT_STREQ(delta_playerFields[47].name, "loopSound");
    // A negative width marks a signed field: 8 bits, sign-extended on reading.
    EXPECT_EQ(delta_playerFields[28].bits, -8);
}

TEST(DeltaFloat, ShortAndRawForms)
{
    struct Case
    {
        float value;
        int shortForm; // -1: raw
    };
    // Whole numbers from -4096 to 4095 are sent as value + 4096 in 13 bits: 12 gives 4108, -4096
    // gives 0 and 4095 gives 8191. Fractions, larger values, NaN, infinity and negative zero need
    // the raw form.
    const Case cases[] = {
        {12.0f, 4108},
        {-4096.0f, 0},
        {4095.0f, 8191},
        {0.0f, 4096},
        {12.5f, -1},
        {4096.0f, -1},
        {-4097.0f, -1},
        {1e20f, -1},
        {-3e9f, -1},
        {-0.0f, -1}, // keeps its sign
        {FloatOf(0x7FC00001), -1},
        {FloatOf(0xFF800001), -1},
        {INFINITY, -1},
    };
    for (const auto &c : cases)
    {
        Message m;
        uint32_t word = WordOf(c.value);
        Delta_WriteFloat(&m.msg, word);
        m.Rewind();
        if (c.shortForm >= 0)
        {
            // A leading 0 announces the short form and a leading 1 the raw 32 bits.
            EXPECT_EQ(m.Bits(1), 0) << c.value;
            EXPECT_EQ(m.Bits(FLOAT_INT_BITS), c.shortForm) << c.value;
        }
        else
        {
            EXPECT_EQ(m.Bits(1), 1) << c.value;
            EXPECT_EQ((uint32_t)m.Bits(32), word) << c.value;
        }
        // Back to the start, so the real reader sees the same bits the checks above went through.
        m.Rewind();
        EXPECT_EQ(Delta_ReadFloat(&m.msg, "f", false), word) << c.value;
    }
}

TEST(DeltaEntity, UnchangedWithForceIsTwelveBits)
{
    ent_state_t s = {};
    s.number = 77;
    s.origin[0] = 3;
    Message m;
    MSG_WriteDeltaEntity(&m.msg, &s, &s, false);
    // Without force an unchanged entity costs nothing, not even its number.
    EXPECT_EQ(m.msg.bitPos, 0);
    MSG_WriteDeltaEntity(&m.msg, &s, &s, true);
    m.Rewind();
    // 10 bits of number, then removal flag 0 and changed flag 0, make the twelve bits.
    EXPECT_EQ(m.Bits(10), 77);
    EXPECT_EQ(m.Bits(1), 0);
    EXPECT_EQ(m.Bits(1), 0);
    EXPECT_EQ(m.msg.bitPos, m.Written()); // nothing more

    m.Rewind();
    ent_state_t got;
    // The fill pattern exposes any word that the reader fails to set.
    memset(&got, 0x55, sizeof(got));
    // The caller reads the number and passes it in, so unpacking starts at the removal flag.
    MSG_UnpackEntity(&m.msg, &s, &got, m.Bits(10));
    EXPECT_EQ(memcmp(&got, &s, sizeof(s)), 0);
}

TEST(DeltaEntity, OnlyTheLastRowChanged)
{
    ent_state_t from = {}, to = {};
    from.number = to.number = 5;
    to.frame = 0x1234;
    Message m;
    MSG_WriteDeltaEntity(&m.msg, &from, &to, false);
    m.Rewind();
    EXPECT_EQ(m.Bits(10), 5);
    EXPECT_EQ(m.Bits(1), 0);
    EXPECT_EQ(m.Bits(1), 1);
    // The count is the index of the last changed row plus one: row 50 gives 51. The 50 unchanged
    // rows before it cost one bit each.
    EXPECT_EQ(m.Bits(8), 51);
    SkipZeroBits(m, 50);
    EXPECT_EQ(m.Bits(1), 1); // changed
    EXPECT_EQ(m.Bits(1), 1); // not zero
    EXPECT_EQ(m.Bits(16), 0x1234);
    EXPECT_EQ(m.msg.bitPos, m.Written());
}

TEST(DeltaEntity, ChangeToZeroSendsOnlyTheZeroFlag)
{
    ent_state_t from = {}, to = {};
    from.eType = 5; // row 11
    Message m;
    MSG_WriteDeltaEntity(&m.msg, &from, &to, false);
    m.Rewind();
    SkipEntityHead(m);
    EXPECT_EQ(m.Bits(8), 12);
    SkipZeroBits(m, 11);
    // Changed is 1 and nonzero is 0, and no value follows, so the 8 bits of a plain field are
    // saved.
    EXPECT_EQ(m.Bits(1), 1);
    EXPECT_EQ(m.Bits(1), 0);
    EXPECT_EQ(m.msg.bitPos, m.Written());
}

TEST(DeltaEntity, FloatOriginTwelve)
{
    ent_state_t from = {}, to = {};
    to.origin[0] = 12.0f; // row 24
    Message m;
    MSG_WriteDeltaEntity(&m.msg, &from, &to, false);
    m.Rewind();
    SkipEntityHead(m);
    EXPECT_EQ(m.Bits(8), 25);
    SkipZeroBits(m, 24);
    // Changed, then nonzero, then the short float flag, then 12 + 4096 = 4108 in 13 bits.
    EXPECT_EQ(m.Bits(1), 1);
    EXPECT_EQ(m.Bits(1), 1);
    EXPECT_EQ(m.Bits(1), 0);
    EXPECT_EQ(m.Bits(13), 4108);
    EXPECT_EQ(m.msg.bitPos, m.Written());
}

TEST(DeltaEntity, Removal)
{
    ent_state_t from = {};
    from.number = 300;
    from.eType = 9;
    Message m;
    // With neither state there is no number to send, so even force writes nothing.
    MSG_WriteDeltaEntity(&m.msg, nullptr, nullptr, true);
    EXPECT_EQ(m.msg.bitPos, 0);
    MSG_WriteDeltaEntity(&m.msg, &from, nullptr, false);
    m.Rewind();
    EXPECT_EQ(m.Bits(10), 300);
    // A removal is the number and one set bit, 11 bits in all.
    EXPECT_EQ(m.Bits(1), 1);
    EXPECT_EQ(m.msg.bitPos, m.Written());
    m.Rewind();
    ent_state_t got;
    memset(&got, 0x55, sizeof(got));
    MSG_UnpackEntity(&m.msg, &from, &got, m.Bits(10));
    // A removed entity comes back zeroed except for its number, so nothing of from, such as eType
    // 9, may remain.
    ent_state_t removed = {};
    removed.number = ENTITYNUM_NONE;
    EXPECT_EQ(memcmp(&got, &removed, sizeof(got)), 0);
}

TEST(DeltaEntity, BadNumbersAndCounts)
{
    ent_state_t s = {};
    Message m;
    ent_state_t got;
    // 1024 does not fit the 10 bits on the wire, so only a direct call with the number can reach
    // this check.
    auto drop = Raised([&] { MSG_UnpackEntity(&m.msg, &s, &got, 1024); });
    EXPECT_EQ(drop, std::make_pair((int)ERR_DROP, std::string("Bad delta entity number: 1024")));

    // A change count beyond the 51 rows, and the end of the message (-1).
    MSG_WriteBits(&m.msg, 0, 1);
    MSG_WriteBits(&m.msg, 1, 1);
    // With 51 rows, a count of 52 would read past the end of the field table.
    MSG_WriteBits(&m.msg, 52, 8);
    m.Rewind();
    drop = Raised([&] { MSG_UnpackEntity(&m.msg, &s, &got, 3); });
    EXPECT_EQ(drop, std::make_pair((int)ERR_DROP, std::string("Bad delta entity field count: 52")));
    // One byte still holds the two flags, but not all of the count, which then reads as -1.
    m.msg.cursize = 1;
    m.Rewind();
    drop = Raised([&] { MSG_UnpackEntity(&m.msg, &s, &got, 3); });
    EXPECT_EQ(drop, std::make_pair((int)ERR_DROP, std::string("Bad delta entity field count: -1")));
}

// A writer with a bad number is a fault of this program, so it is fatal: the error either
// ends the process or unwinds as ERR_FATAL to the frame, which then ends it.
void WriteBadNumberThenExit(int number)
{
    ent_state_t s = {};
    s.number = number;
    uint8_t buffer[MSG_BufferBytes(64)];
    msg_t msg;
    MSG_SetBuffer(&msg, buffer, 64);
    Com_ResetErrorState();
    // The exact text is compared, so a different fatal error does not count as a pass.
    std::string expected = "MSG_WriteDeltaEntity: Bad entity number: " + std::to_string(number);
    try
    {
        MSG_WriteDeltaEntity(&msg, &s, &s, true);
    }
    catch (const com_unwind_t &e)
    {
        // Exit code 3 stands for the right error. Anything else leaves with 0, which the parent
        // takes as failure of the test. _exit skips the cleanup handlers inherited from the test
        // program.
        _exit(e.kind == ERR_FATAL && expected == Com_LastErrorText() ? 3 : 0);
    }
    _exit(0);
}

bool EndedWithFailure(int status)
{
    // Accepts a nonzero exit code as well as death by a signal, since the fatal error may end the
    // process itself.
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(DeltaEntityDeathTest, WriterWithABadNumberIsFatal)
{
    // In this style the child starts the test program afresh, and does not go on from a copy of a
    // process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 1024 and -1 lie just outside the valid range of 0 to 1023.
    EXPECT_EXIT(WriteBadNumberThenExit(1024), EndedWithFailure, "");
    EXPECT_EXIT(WriteBadNumberThenExit(-1), EndedWithFailure, "");
}

TEST(DeltaPlayer, ChangeToZeroSendsTheFullWidth)
{
    pl_state_t from = {}, to = {};
    from.commandTime = 5;
    Message m;
    MSG_PackPlayerState(&m.msg, &from, &to);
    m.Rewind();
    // commandTime is the first row, so the count is 1.
    EXPECT_EQ(m.Bits(8), 1);
    EXPECT_EQ(m.Bits(1), 1);
    // Player fields have no zero flag, unlike entity fields, so a change to 0 still sends all 32
    // bits.
    EXPECT_EQ(m.Bits(32), 0);
    EXPECT_EQ(m.Bits(1), 0); // no arrays
    EXPECT_EQ(m.msg.bitPos, m.Written());
}

TEST(DeltaPlayer, ArraysInTransmissionOrder)
{
    pl_state_t to = {};
    to.stats[3] = -1;
    to.ammo[0] = 200;
    to.powerups[15] = 0x7FFFFFF0;
    Message m;
    // Without a base state the record is coded against zeros, so the nonzero entries count as
    // changed.
    MSG_PackPlayerState(&m.msg, nullptr, &to);
    m.Rewind();
    EXPECT_EQ(m.Bits(8), 0);
    // One bit says that some array changed. Then each array has its own flag and, if that is set,
    // a 16-bit mask of entries followed by their values.
    EXPECT_EQ(m.Bits(1), 1);
    EXPECT_EQ(m.Bits(1), 1); // stats
    EXPECT_EQ(m.Bits(16), 1 << 3);
    // Entries of stats, persistent and ammo take 16 bits, so -1 goes out as 0xFFFF and must come
    // back sign-extended.
    EXPECT_EQ(m.Bits(16), 0xFFFF);
    EXPECT_EQ(m.Bits(1), 0); // persistent
    EXPECT_EQ(m.Bits(1), 1); // ammo
    EXPECT_EQ(m.Bits(16), 1);
    EXPECT_EQ(m.Bits(16), 200);
    EXPECT_EQ(m.Bits(1), 1); // powerups
    EXPECT_EQ(m.Bits(16), 1 << 15);
    // Powerups are sent with 32 bits, and this value would be cut by the 16-bit form.
    EXPECT_EQ(m.Bits(32), 0x7FFFFFF0);

    m.Rewind();
    pl_state_t got;
    MSG_UnpackPlayerState(&m.msg, nullptr, &got);
    EXPECT_EQ(got.stats[3], -1);
    EXPECT_EQ(memcmp(&got, &to, sizeof(to)), 0);
}

TEST(DeltaPlayer, EntriesPastTheEndAndBadCounts)
{
    // The packet ends after the first of the two entries its mask names.
    Message m;
    MSG_WriteBits(&m.msg, 0, 8);
    MSG_WriteBits(&m.msg, 1, 1);
    MSG_WriteBits(&m.msg, 1, 1);
    // Mask 3 names entries 0 and 1, but only one value follows. Entry 1 therefore reads as -1, and
    // no error is raised.
    MSG_WriteBits(&m.msg, 3, 16);
    MSG_WriteBits(&m.msg, 7, 16);
    m.Rewind();
    pl_state_t got;
    MSG_UnpackPlayerState(&m.msg, nullptr, &got);
    EXPECT_EQ(got.stats[0], 7);
    EXPECT_EQ(got.stats[1], -1);

    Message bad;
    // The player table has 48 rows, so 49 is the first count to be refused.
    MSG_WriteBits(&bad.msg, 49, 8);
    bad.Rewind();
    auto drop = Raised([&] { MSG_UnpackPlayerState(&bad.msg, nullptr, &got); });
    EXPECT_EQ(drop, std::make_pair((int)ERR_DROP, std::string("Bad delta player state field count: 49")));
}

TEST(DeltaUsercmd, TimeForms)
{
    struct Case
    {
        int base, time, flag, width;
    };
    // A step of 0 to 255 msec is sent in 8 bits behind a flag of 1. 300 is too large and -1 goes
    // backwards, so those send the full 32-bit time.
    const Case cases[] = {
        {1000, 1300, 0, 32},
        {1000, 1255, 1, 8},
        {1000, 1000, 1, 8},
        {1000, 999, 0, 32},
        {0x7FFFFFF0, (int)0x80000005u, 1, 8}, // wraps forward by 21
    };
    for (const auto &c : cases)
    {
        user_command_t from = {}, to = {};
        from.serverTime = c.base;
        to.serverTime = c.time;
        Message m;
        MSG_PackUsercmd(&m.msg, 0, &from, &to);
        m.Rewind();
        EXPECT_EQ(m.Bits(1), c.flag);
        // Subtracting as unsigned keeps the wrapping case defined: 0x80000005 - 0x7FFFFFF0 = 21.
        EXPECT_EQ(m.Bits(c.width), c.flag ? (int)((uint32_t)c.time - (uint32_t)c.base) : c.time);
        // A single 0 bit says that only the time differs.
        EXPECT_EQ(m.Bits(1), 0);
        EXPECT_EQ(m.msg.bitPos, m.Written());
        m.Rewind();
        user_command_t got;
        MSG_UnpackUsercmd(&m.msg, 0, &from, &got);
        EXPECT_EQ(got.serverTime, c.time);
    }
}

TEST(DeltaUsercmd, ButtonsAreKeyed)
{
    const int key = 0x5A5A1234, time = 0x00ABCDEF;
    user_command_t from = {}, to = {};
    from.serverTime = time - 10;
    to.serverTime = time;
    to.buttons = 1;
    Message m;
    MSG_PackUsercmd(&m.msg, key, &from, &to);
    m.Rewind();
    EXPECT_EQ(m.Bits(1), 1);
    EXPECT_EQ(m.Bits(8), 10);
    EXPECT_EQ(m.Bits(1), 1);
    // Three angles and three moves come before the buttons, and each unchanged one is a 0 bit.
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(m.Bits(1), 0);
    EXPECT_EQ(m.Bits(1), 1);
    // The low 16 bits of key and time are mixed in: 1 ^ 0x1234 ^ 0xCDEF = 0xDFDA. The reader needs
    // the same key, and it must have the time before it can undo this.
    EXPECT_EQ(m.Bits(16), (1 ^ key ^ time) & 0xFFFF);
    EXPECT_EQ(m.Bits(1), 0); // weapon
    m.Rewind();
    user_command_t got;
    MSG_UnpackUsercmd(&m.msg, key, &from, &got);
    EXPECT_EQ(got.buttons, 1);
    EXPECT_EQ(memcmp(&got, &to, sizeof(to)), 0);
}

// Float words that must survive exactly.
uint32_t RandomFloatWord(std::mt19937 &rng)
{
    // Both zeros, NaNs with different payloads, infinities, the smallest denormal and the two
    // edges of the short form.
    static const uint32_t special[] = {
        0x00000000,
        0x80000000,
        0x7FC00000,
        0x7FC00001,
        0xFFFFFFFF,
        0x7F800001,
        0x7F800000,
        0xFF800000,
        0x00000001,
        0x45800000 /* 4096 */,
        0xC5800000 /* -4096 */,
    };
    switch (rng() % 4)
    {
    case 0:
        return special[rng() % (sizeof(special) / sizeof(special[0]))];
    case 1:
        // Whole numbers from -4096 to 4095, which fit the short form.
        return WordOf((float)((int)(rng() % 8192) - 4096));
    case 2:
        // Eighths between -1250 and 1250; most have a fraction and need the raw form.
        return WordOf((float)((int)(rng() % 20000) - 10000) / 8.0f);
    default:
        return (uint32_t)rng();
    }
}

uint32_t RandomIntWord(std::mt19937 &rng, int bits)
{
    uint32_t v = (uint32_t)rng();
    // Zero is made common on purpose, so the zero flag and changes back to 0 come up often.
    if (rng() % 3 == 0)
        v = 0;
    int width = bits < 0 ? -bits : bits;
    // Returned early because shifting a 32-bit value by 32 is undefined.
    if (width == 32)
        return v;
    v &= (1u << width) - 1;
    // Produces the word as the reader would give it back. With -8 bits, 0xFF has its top bit set
    // and becomes 0xFFFFFFFF, which is -1; without this the round trip could not match.
    if (bits < 0 && (v & (1u << (width - 1))))
        v |= ~((1u << width) - 1);
    return v;
}

// Changes a random subset of the table's fields of to.
void Mutate(std::mt19937 &rng, const delta_field_t *fields, int count, void *record)
{
    int changes = (int)(rng() % 8);
    // One round in five makes as many picks as there are rows. Rows are picked with repeats, so
    // some may still stay unchanged.
    if (rng() % 5 == 0)
        changes = count;
    for (int i = 0; i < changes; i++)
    {
        const delta_field_t *f = &fields[rng() % count];
        // A width of 0 marks a float row.
        Delta_SetWord(record, f, f->bits == 0 ? RandomFloatWord(rng) : RandomIntWord(rng, f->bits));
    }
}

TEST(DeltaRoundTrip, RandomEntities)
{
    std::mt19937 rng(1);
    ent_state_t from = {};
    for (int round = 0; round < 3000; round++)
    {
        ent_state_t to = from;
        to.number = (int)(rng() % MAX_GENTITIES);
        Mutate(rng, delta_entityFields, ENTITY_FIELD_COUNT, &to);
        Message m;
        // Forced, so a round that changed nothing still writes a message to read back.
        MSG_WriteDeltaEntity(&m.msg, &from, &to, true);
        m.Rewind();
        ent_state_t got;
        memset(&got, 0x55, sizeof(got));
        MSG_UnpackEntity(&m.msg, &from, &got, m.Bits(GENTITYNUM_BITS));
        ASSERT_EQ(memcmp(&got, &to, sizeof(to)), 0) << round;
        ASSERT_EQ(m.msg.bitPos, m.Written());
        // Each round starts from the last result, so changes to zero and back come up, not only
        // changes from an empty state.
        from = to;
    }
}

TEST(DeltaRoundTrip, RandomPlayerStates)
{
    std::mt19937 rng(2);
    pl_state_t from = {};
    for (int round = 0; round < 3000; round++)
    {
        pl_state_t to = from;
        Mutate(rng, delta_playerFields, PLAYER_FIELD_COUNT, &to);
        // The limit is drawn again on each pass, so between none and three entries are set.
        for (int i = 0; i < (int)(rng() % 4); i++)
        {
            int entry = (int)(rng() % MAX_PS_ARRAY);
            switch (rng() % 4)
            {
            case 0:
                // Narrowed to 16 signed bits, because that is all the wire carries for these
                // arrays.
                to.stats[entry] = (int16_t)rng();
                break;
            case 1:
                to.persistant[entry] = (int16_t)rng();
                break;
            case 2:
                to.ammo[entry] = (int16_t)rng();
                break;
            default:
                to.powerups[entry] = (int32_t)rng();
                break;
            }
        }
        Message m;
        // Every seventh round has no base state, and the reader must then be given none either.
        MSG_PackPlayerState(&m.msg, round % 7 ? &from : nullptr, &to);
        m.Rewind();
        pl_state_t got;
        // The words kept off the wire are not sent, so got begins with the base state's content,
        // or with zeros when there is none.
        if (round % 7)
            got = from;
        else
            got = {};
        MSG_UnpackPlayerState(&m.msg, round % 7 ? &from : nullptr, &got);
        ASSERT_EQ(m.msg.bitPos, m.Written());
        // The five words kept off the wire lie at the end of the struct, so the comparison stops
        // 20 bytes short.
        ASSERT_EQ(memcmp(&got, &to, sizeof(to) - 5 * 4), 0) << round; // up to the kept words
        from = to;
    }
}

TEST(DeltaRoundTrip, RandomUsercmds)
{
    std::mt19937 rng(3);
    user_command_t from = {};
    for (int round = 0; round < 3000; round++)
    {
        user_command_t to = from;
        // Steps from -100 to 499 cover the 8-bit form, the larger steps and time running
        // backwards.
        to.serverTime += (int)(rng() % 600) - 100;
        // About half of the rounds change nothing but possibly the time, which tests the
        // single-bit ending.
        if (rng() % 2)
        {
            to.angles[rng() % 3] = (int)(rng() & 0xFFFF);
            to.buttons = (int)(rng() & 0xFFFF);
            to.weapon = (uint8_t)rng();
            to.forwardMove = (int8_t)rng();
            to.rightMove = (int8_t)rng();
            to.upMove = (int8_t)rng();
        }
        int key = (int)rng();
        Message m;
        MSG_PackUsercmd(&m.msg, key, &from, &to);
        m.Rewind();
        user_command_t got;
        MSG_UnpackUsercmd(&m.msg, key, &from, &got);
        ASSERT_EQ(memcmp(&got, &to, sizeof(to)), 0) << round;
        from = to;
    }
}

TEST(DeltaRoundTrip, NegativeZeroKeepsItsSign)
{
    ent_state_t from = {}, to = {};
    to.origin[1] = -0.0f;
    Message m;
    // Not forced, so writing anything depends on the comparison seeing a difference. As floats,
    // 0.0 and -0.0 are equal; only their words differ.
    MSG_WriteDeltaEntity(&m.msg, &from, &to, false);
    m.Rewind();
    ent_state_t got;
    MSG_UnpackEntity(&m.msg, &from, &got, m.Bits(GENTITYNUM_BITS));
    EXPECT_EQ(WordOf(got.origin[1]), 0x80000000u);
}

std::string captured;
void Collect(const char *text)
{
    // Appends because text may be handed over in more than one piece. It uses a global since a
    // plain function pointer cannot carry state.
    captured += text;
}

TEST(DeltaDebugPrint, ShownetListsTheFieldsRead)
{
    Z_SetupSmallZone();
    Cvar_Get("cl_shownet", "0", 0);
    Cvar_ForceSet("cl_shownet", "4");

    ent_state_t from = {}, to = {};
    to.number = 12;
    to.eType = 3;
    to.origin[0] = 2.5f;
    pl_state_t ps = {};
    ps.commandTime = 9;
    ps.stats[0] = 1;
    Message m;
    MSG_WriteDeltaEntity(&m.msg, &from, &to, false);
    // The second record removes the same entity, so its debug line has only the number and the
    // word remove.
    MSG_WriteDeltaEntity(&m.msg, &to, nullptr, false);
    MSG_PackPlayerState(&m.msg, nullptr, &ps);
    m.Rewind();

    char buffer[2048];
    captured.clear();
    Com_StartPrintCapture(buffer, sizeof(buffer), Collect);
    ent_state_t got;
    // The three records share one message and have to be read in the order they were written.
    MSG_UnpackEntity(&m.msg, &from, &got, m.Bits(GENTITYNUM_BITS));
    MSG_UnpackEntity(&m.msg, &from, &got, m.Bits(GENTITYNUM_BITS));
    pl_state_t gotPs;
    MSG_UnpackPlayerState(&m.msg, nullptr, &gotPs);
    // Called inside the capture to show that it prints nothing: the expected text has no line for
    // it.
    MSG_ChangeVectors_f();
    // Stopped before captured is compared, so text still waiting in the buffer is handed over.
    Com_StopPrintCapture();
    Cvar_ForceSet("cl_shownet", "0");

    // Read positions in bytes; bit counts are of the coded stream.
    EXPECT_EQ(captured, "  3: #12  eType:3 origin[0]:2.500000  (75 bits)\n"
                        " 11: #12  remove\n"
                        " 11: playerstate commandTime:9 PS_STATS  (38 bits)\n");

    // Values read as zero are not listed: a player field changed to 0, in both forms.
    pl_state_t zeroed = ps;
    zeroed.commandTime = 0;
    zeroed.origin[0] = 0.0f;
    ps.origin[0] = 7.0f;
    Message z;
    MSG_PackPlayerState(&z.msg, &ps, &zeroed);
    z.Rewind();
    // Level 2 is already enough for the player state line.
    Cvar_ForceSet("cl_shownet", "2");
    captured.clear();
    Com_StartPrintCapture(buffer, sizeof(buffer), Collect);
    MSG_UnpackPlayerState(&z.msg, &ps, &gotPs);
    Com_StopPrintCapture();
    Cvar_ForceSet("cl_shownet", "0");
    // Matches only at the very start of the text. The bit count follows the name directly, so no
    // field was listed between them.
    EXPECT_EQ(captured.rfind("  0: playerstate  (", 0), 0u) << captured;
    EXPECT_EQ(memcmp(&gotPs, &zeroed, sizeof(gotPs)), 0);
}

} // namespace
