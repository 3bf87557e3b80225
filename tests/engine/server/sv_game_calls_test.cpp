// The game module's system calls on a small bytecode image: every bot number reaches its
// slot, module pointers are checked with their lengths, and the special cases.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "engine/core/cvar.h"
#include "engine/core/vm/vm.h"
#include "engine/server/server_local.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/core/vm/vm_test_env.h"
#include "tests/engine/support/fake_botlib.h"

namespace
{

constexpr intptr_t IMAGE = 0x20000; // the test module's image

class GameCallTest : public VmTest
{
  protected:
    void SetUp() override
    {
        VmTest::SetUp();
        vm = Load("FRAME 8\nPUSHC 0\nLEAVE 8\n", "kagame");
        ASSERT_NE(vm, nullptr);
        VM_Call(vm, 0); // the module called last stays current for the translations
        ASSERT_EQ(VM_Current(), vm);
        memset(&sv, 0, sizeof(sv));
        fakebot_calls.clear();
        botlib_export = FakeBot_Interface();
    }
    void TearDown() override
    {
        botlib_export = nullptr;
        VmTest::TearDown();
    }
    static intptr_t Call(intptr_t number, intptr_t a1 = 0, intptr_t a2 = 0, intptr_t a3 = 0, intptr_t a4 = 0,
                         intptr_t a5 = 0)
    {
        intptr_t args[MAX_VMSYSCALL_ARGS] = {number, a1, a2, a3, a4, a5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        return SV_GameTrapDispatch(args);
    }
    template <typename F> static std::string Drop(F f)
    {
        return CoreTest_ErrorText(ERR_DROP, f);
    }
    vm_t *vm = nullptr;
};

// Numbers, in runs, and the first slot each run reaches.
struct bot_run_t
{
    int first, last, slot;
};
const bot_run_t botRuns[] = {
    {202, 204, FAKEBOT_TOP + 2},  {205, 208, FAKEBOT_TOP + 9},  {300, 300, FAKEBOT_AAS + 17},
    {301, 302, FAKEBOT_AAS + 7},  {303, 307, FAKEBOT_AAS + 0},  {308, 308, FAKEBOT_AAS + 6},
    {309, 316, FAKEBOT_AAS + 9},  {317, 318, FAKEBOT_AAS + 20}, {400, 401, FAKEBOT_EA + 1},
    {402, 402, FAKEBOT_EA + 0},   {403, 408, FAKEBOT_EA + 3},   {409, 409, FAKEBOT_EA + 15},
    {410, 415, FAKEBOT_EA + 9},   {416, 423, FAKEBOT_EA + 16},  {500, 513, FAKEBOT_AI + 0},
    {514, 516, FAKEBOT_AI + 15},  {517, 526, FAKEBOT_AI + 19},  {527, 539, FAKEBOT_AI + 30},
    {540, 540, FAKEBOT_AI + 45},  {541, 544, FAKEBOT_AI + 47},  {545, 545, FAKEBOT_AI + 52},
    {546, 554, FAKEBOT_AI + 54},  {555, 557, FAKEBOT_AI + 64},  {558, 564, FAKEBOT_AI + 68},
    {565, 565, FAKEBOT_AI + 51},  {566, 566, FAKEBOT_AI + 53},  {567, 568, FAKEBOT_AI + 43},
    {569, 569, FAKEBOT_AI + 14},  {570, 570, FAKEBOT_AI + 18},  {571, 571, FAKEBOT_AI + 29},
    {572, 572, FAKEBOT_AI + 63},  {573, 573, FAKEBOT_AI + 46},  {574, 574, FAKEBOT_AI + 67},
    {575, 575, FAKEBOT_AAS + 19}, {576, 576, FAKEBOT_AAS + 18}, {577, 577, FAKEBOT_AAS + 5},
    {578, 581, FAKEBOT_TOP + 5},
};

// Every forwarded number reaches its slot once, and every slot but the two run by the
// server itself (start-up and shutdown) is reached.
TEST_F(GameCallTest, EveryBotNumberReachesItsSlot)
{
    // strings for the slots that read them: a text at 0x100 in the image
    strcpy((char *)vm->dataBase + 0x100, "text");
    std::set<int> reached;
    for (const bot_run_t &run : botRuns)
    {
        for (int number = run.first; number <= run.last; number++)
        {
            fakebot_calls.clear();
            intptr_t result = Call(number, 0x100, 0x100, 0x100, 0x100, 0x100);
            ASSERT_EQ(fakebot_calls.size(), 1u) << number;
            int slot = run.slot + (number - run.first);
            EXPECT_EQ(fakebot_calls[0].slot, slot) << number;
            reached.insert(slot);
            bool returnsNothing = result == 0;
            if (number == 403)
            {
                EXPECT_EQ(result, -1);
            }
            else if (!returnsNothing)
            {
                EXPECT_TRUE(result == FAKEBOT_RESULT_BASE + slot ||
                            result == std::bit_cast<int32_t>((float)(FAKEBOT_RESULT_BASE + slot)))
                    << number;
            }
        }
    }
    EXPECT_EQ(reached.size(), 134u - 2);
}

TEST_F(GameCallTest, ArgumentsAreTranslatedOrPassedUnchanged)
{
    // 419 EA_SetMove (client, direction address, speed float)
    float speed = 2.5f;
    Call(419, 3, 0x40, std::bit_cast<int32_t>(speed));
    ASSERT_EQ(fakebot_calls.size(), 1u);
    EXPECT_EQ(fakebot_calls[0].args[0], 3);
    EXPECT_EQ(fakebot_calls[0].args[1], (intptr_t)(vm->dataBase + 0x40));
    EXPECT_EQ(fakebot_calls[0].args[2], std::bit_cast<int32_t>(speed));
    // 306 AAS_WorldTime returns a float as its bits
    EXPECT_EQ(Call(306), std::bit_cast<int32_t>((float)(FAKEBOT_RESULT_BASE + 3)));
}

TEST_F(GameCallTest, WithoutALibraryForwardedCallsReturnZero)
{
    botlib_export = nullptr;
    EXPECT_EQ(Call(504, 1, 2), 0);
    EXPECT_EQ(Call(200), -1); // set-up without a bound library
}

// Inventories, chat match records and console lines reach the library as untyped addresses: each must lie
// wholly inside the image, word-aligned.
TEST_F(GameCallTest, InventoriesAndChatRecordsMustLieWhollyInsideTheImage)
{
    struct
    {
        int number;
        int arg;
        intptr_t bytes;
    } cases[] = {{535, 3, 1024}, {536, 3, 1024}, {558, 2, 1024}, {518, 2, 328}, {519, 1, 328}, {511, 2, 268}};
    for (const auto &c : cases)
    {
        intptr_t a[6] = {0, 0x40, 0x40, 0x40, 0, 0};
        a[c.arg] = IMAGE - c.bytes + 4; // one word short
        EXPECT_NE(Drop([&] { Call(c.number, a[1], a[2], a[3], a[4], a[5]); }), "") << c.number;
        a[c.arg] = 0x102;
        EXPECT_NE(Drop([&] { Call(c.number, a[1], a[2], a[3], a[4], a[5]); }), "") << c.number;
        a[c.arg] = IMAGE - c.bytes;
        EXPECT_EQ(Drop([&] { Call(c.number, a[1], a[2], a[3], a[4], a[5]); }), "") << c.number;
    }
}

TEST_F(GameCallTest, ModulePointersAreCheckedWithTheirLengths)
{
    struct
    {
        const char *what;
        std::function<void()> call;
    } drops[] = {
        {"print of null", [] { Call(G_PRINT, 0); }},
        {"print past the end",
         [this]
         {
             memset(vm->dataBase + IMAGE - 8, 'x', 8);
             Call(G_PRINT, IMAGE - 8);
         }},
        {"copy past the end", [] { Call(G_MEMCPY, IMAGE - 4, 0x40, 8); }},
        {"fill past the end", [] { Call(G_MEMSET, IMAGE - 4, 0, 8); }},
        {"negative size", [] { Call(G_ARGV, 0, 0x40, -1); }},
        {"trace result past the end", [] { Call(G_TRACE, IMAGE - 8, 0x40, 0, 0, 0x40); }},
        {"entity list past the end", [] { Call(G_ENTITIES_IN_BOX, 0x40, 0x40, IMAGE - 8, 4); }},
        {"string copy past the end", [] { Call(G_STRNCPY, IMAGE - 2, 0x100, 8); }},
        {"vector off word boundaries", [] { Call(G_SNAPVECTOR, 0x41); }},
        {"entity off word boundaries", [] { Call(G_LINKENTITY, 0x102); }},
        {"arrays off word boundaries", [] { Call(G_LOCATE_GAME_DATA, 0x1001, 4, 516, 0x100, 468); }},
    };
    for (const auto &d : drops)
        EXPECT_NE(Drop(d.call), "") << d.what;
    EXPECT_EQ(Drop([] { Call(46); }), "Bad game system trap: 46");
    EXPECT_EQ(Drop([] { Call(250); }), "Bad game system trap: 250");
}

// The game's own calls name the game in their errors, the library calls the module; some
// calls check an argument before the ones ahead of it (the trace its box, the entity list its
// array), and the server info its size before the buffer.
TEST_F(GameCallTest, ArgumentErrorsInTheirOrderAndWords)
{
    struct
    {
        std::vector<intptr_t> words;
        const char *error; // the whole text, or its start when it ends with an address
        bool prefix;
    } cases[] = {
        {{G_PRINT, 0}, "Game system call: required string is null", false},
        {{G_SNAPVECTOR, 0}, "Game system call: required pointer is null", false},
        {{G_ARGV, 0, 0x40, -1}, "Game system call: negative buffer size -1", false},
        {{G_SNAPVECTOR, 0x41}, "Game module passed a record at", true},
        {{G_MEMSET, 0x40, 0, -1}, "kagame system call: negative buffer size -1", false},
        {{G_STRNCPY, 0x40, 0, 4}, "kagame system call: required string is null", false},
        {{G_TRACE, 0x100, 0, 0x41, 0, 0x40}, "Game module passed a record at", true},
        {{G_ENTITIES_IN_BOX, 0, 0x40, 0x41, 1}, "Game module passed a record at", true},
        {{G_GET_SERVERINFO, 0, -1}, "SV_GetServerinfo: bufferSize == -1", false},
    };
    for (const auto &c : cases)
    {
        std::string error = Drop(
            [&]
            {
                Call(c.words[0], c.words[1], c.words.size() > 2 ? c.words[2] : 0,
                     c.words.size() > 3 ? c.words[3] : 0, c.words.size() > 4 ? c.words[4] : 0,
                     c.words.size() > 5 ? c.words[5] : 0);
            });
        if (c.prefix)
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.words[0] << ": " << error;
        else
            EXPECT_EQ(error, c.error) << c.words[0];
    }
}

TEST_F(GameCallTest, TheLocatedArraysMustFitTheImage)
{
    sv_maxclients = Cvar_Get("sv_maxclients", "8", 0);
    struct
    {
        intptr_t base;
        int count, stride;
        bool drops;
    } cases[] = {
        {0x1000, 64, 516, false},          {0x1000, 1025, 516, true},          {0x1000, 64, 515, true},
        {IMAGE - 516 * 10, 11, 516, true}, {IMAGE - 516 * 10, 10, 516, false},
    };
    for (const auto &c : cases)
    {
        std::string error = Drop([&] { Call(G_LOCATE_GAME_DATA, c.base, c.count, c.stride, 0x100, 468); });
        EXPECT_EQ(error != "", c.drops) << c.count << " " << c.stride << " " << error;
    }
    Call(G_LOCATE_GAME_DATA, 0x1000, 4, 516, 0x100, 468);
    EXPECT_EQ(SV_EntityAt(3), (game_entity_t *)(vm->dataBase + 0x1000 + 3 * 516));
    EXPECT_NE(Drop([] { SV_EntityAt(4); }), "");
}

TEST_F(GameCallTest, StringCopyReturnsTheModulesOwnAddress)
{
    strcpy((char *)vm->dataBase + 0x100, "abc");
    memset(vm->dataBase + 0x200, 'x', 8);
    EXPECT_EQ(Call(G_STRNCPY, IMAGE + 0x200, 0x100, 6), IMAGE + 0x200);
    EXPECT_EQ(memcmp(vm->dataBase + 0x200, "abc\0\0\0xx", 8), 0);

    // overlapping ranges copy as if through a buffer
    strcpy((char *)vm->dataBase + 0x300, "abcdef");
    Call(G_MEMCPY, 0x302, 0x300, 4);
    EXPECT_STREQ((const char *)vm->dataBase + 0x300, "ababcd");
    strcpy((char *)vm->dataBase + 0x400, "abcdef");
    Call(G_STRNCPY, 0x401, 0x400, 7);
    EXPECT_EQ(memcmp(vm->dataBase + 0x400, "aabcdef\0", 8), 0);
}

TEST_F(GameCallTest, EntityTokensEndOnceTheTextIsUsedUp)
{
    sv.entityParsePoint = "{ a }";
    std::vector<std::string> tokens;
    intptr_t more;
    int guard = 0;
    while ((more = Call(G_GET_ENTITY_TOKEN, 0x300, 64)) && guard++ < 10)
        tokens.emplace_back((const char *)vm->dataBase + 0x300);
    EXPECT_GE(tokens.size(), 3u);
    EXPECT_EQ(tokens[0], "{");
    EXPECT_EQ(tokens[1], "a");
    EXPECT_EQ(tokens[2], "}");
    EXPECT_EQ(Call(G_GET_ENTITY_TOKEN, 0x300, 64), 0);
}

// A text buffer of size 0 gets nothing written, and the engine goes on (the copies it would
// take are fatal errors for a size below 1).
TEST_F(GameCallTest, TextBuffersOfSizeZeroGetNothing)
{
    sv.entityParsePoint = "{ a }";
    vm->dataBase[0x300] = 'x';
    for (std::function<void()> call :
         std::initializer_list<std::function<void()>>{
             [] { Call(G_CVAR_VARIABLE_STRING_BUFFER, 0x100, 0x300, 0); },
             [] { Call(G_ARGV, 0, 0x300, 0); },
             [] { EXPECT_EQ(Call(G_GET_ENTITY_TOKEN, 0x300, 0), 1); },
         })
    {
        strcpy((char *)vm->dataBase + 0x100, "sv_hostname");
        EXPECT_EQ(CoreTest_ErrorText(ERR_FATAL, call), "");
        EXPECT_EQ(vm->dataBase[0x300], 'x');
    }
}

TEST_F(GameCallTest, FloatCallsWorkOnBits)
{
    EXPECT_EQ(Call(G_SQRT, std::bit_cast<int32_t>(9.0f)), std::bit_cast<int32_t>(3.0f));
    EXPECT_EQ(Call(G_FLOOR, std::bit_cast<int32_t>(-1.5f)), std::bit_cast<int32_t>(-2.0f));
    EXPECT_EQ(Call(G_CEIL, std::bit_cast<int32_t>(1.25f)), std::bit_cast<int32_t>(2.0f));
}

TEST_F(GameCallTest, ModulesMayNotWriteNativeLibraries)
{
    strcpy((char *)vm->dataBase + 0x100, "kagamex86_64.so");
    *(int32_t *)(vm->dataBase + 0x200) = 77;
    Call(G_FS_FOPEN_FILE, 0x100, 0x200, 1);
    EXPECT_EQ(*(int32_t *)(vm->dataBase + 0x200), 0);
}

} // namespace
