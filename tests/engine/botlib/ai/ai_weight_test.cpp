// Fuzzy weight files, their evaluation, mutation and breeding, and genetic selection.
#include <set>
#include <string>

#include "engine/botlib/ai/ai_weight.h"
#include "engine/botlib/bl_random.h"
#include "tests/engine/botlib/botlib_test_env.h"

// Weight texts are put into the fake file system, loaded as sets, and then evaluated, mutated or
// bred. A weight is found by name and evaluated by its index, and its switches read the inventory
// slots they name. Sets are cached by file name unless bot_reloadcharacters is set, so tests that
// need separate sets use separate names or set that variable. The order of the weights in this
// text matters, since some tests use the indices directly: "five" is 0, "bal" is 1 and "cases" is
// 2.
static const char *WEIGHTS =
    "weight \"five\" return 5;\n"
    "weight \"bal\" { return balance(5, 2, 8); }\n"
    "weight \"cases\" switch (3) { case 0: return 2; case 10: return 6; default: return 20; }\n"
    "weight \"nested\" {\n"
    "  switch (1) {\n"
    "    case 1: { switch (2) { case 1: return 3; default: return 7; } }\n"
    "    default: return 1;\n"
    "  }\n"
    "}\n"
    "weight \"neg\" return -4;\n"
    "weight \"nodefault\" switch (4) { case 2: return balance(4, 1, 9); }\n";

// Every test here begins with a started library, w.c in place and an inventory of zeros.
class BotWeightTest : public BotLibTest
{
  protected:
    void SetUp() override
    {
        BotLibTest::SetUp();
        BotFake_PutFile("botfiles/w.c", WEIGHTS);
        Start();
    }
    // Giving the same name twice returns the cached set, whatever the new text is, unless
    // bot_reloadcharacters is set. The result is null when the text is refused or the cache is
    // full.
    bot_weight_set_t *Load(const std::string &text, const std::string &name = "t.c")
    {
        BotFake_PutFile("botfiles/" + name, text);
        return BotLoadWeightSet(name.c_str());
    }
    int inventory[MAX_INVENTORY] = {};
};

// A case applies while the count is below its number, and between two cases the result is
// interpolated. For "cases", a count of 5 lies halfway from 0 to 10, so the result is halfway from
// 2 to 6, which is 4. At 10 the last case is already passed and the default 20 applies. Counts
// below the first case give that case's value.
TEST_F(BotWeightTest, EvaluatesSwitchesBetweenAndPastCases)
{
    bot_weight_set_t *set = BotLoadWeightSet("w.c");
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(BotFake_Printed("negative value set to zero\n"));
    EXPECT_TRUE(BotFake_Printed("switch without default\n"));
    EXPECT_EQ(BotWeightIndexByName(set, "cases"), 2);
    // Weight names are matched with their case, unlike library variables.
    EXPECT_EQ(BotWeightIndexByName(set, "Cases"), -1);
    // In "nested", slot 1 at 0 is below case 1, so the inner switch is entered; slot 2 is also 0,
    // which gives 3. With slot 1 at 3 the outer default 1 is used. "nodefault" gives 4 below its
    // case and 0 past it, as the loader fills in for the missing default.
    struct
    {
        const char *weight;
        int slot, count;
        float expected;
    } cases[] = {
        {"five", 0, 0, 5},   {"bal", 0, 0, 5},     {"cases", 3, -1, 2},    {"cases", 3, 0, 2},
        {"cases", 3, 5, 4},  {"cases", 3, 10, 20}, {"cases", 3, 12, 20},   {"nested", 1, 0, 3},
        {"nested", 1, 3, 1}, {"neg", 0, 0, 0},     {"nodefault", 4, 1, 4}, {"nodefault", 4, 5, 0},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(std::string(c.weight) + " " + std::to_string(c.count));
        int inv[MAX_INVENTORY] = {};
        inv[c.slot] = c.count;
        EXPECT_FLOAT_EQ(BotEvaluateWeight(inv, set, BotWeightIndexByName(set, c.weight)), c.expected);
    }
    // An index past the end of the set gives 0 and is not an error.
    EXPECT_EQ(BotEvaluateWeight(inventory, set, 99), 0);
}

// Index 1 is "bal", balance(5, 2, 8), so each draw has to stay within 2 and 8. The fixed seed
// makes the run repeatable, and asking for more than 10 different values in 50 draws rules out a
// result that hardly moves.
TEST_F(BotWeightTest, RandomisedBalanceStaysInRange)
{
    bot_weight_set_t *set = BotLoadWeightSet("w.c");
    ASSERT_NE(set, nullptr);
    BotRandomSeed(7);
    std::set<float> seen;
    for (int i = 0; i < 50; i++)
    {
        float w = BotEvaluateWeightRandomised(inventory, set, 1);
        EXPECT_GE(w, 2.0f);
        EXPECT_LE(w, 8.0f);
        seen.insert(w);
    }
    EXPECT_GT(seen.size(), 10u);
    EXPECT_FLOAT_EQ(BotEvaluateWeightRandomised(inventory, set, 0), 5); // plain leaves stay put
}

// w.c takes one place and its second load takes none, so the loop starts at 1 to fill the rest
// exactly. last.c is then the first file without a place.
TEST_F(BotWeightTest, CacheSharesAndFillsUp)
{
    bot_weight_set_t *set = BotLoadWeightSet("w.c");
    EXPECT_EQ(BotLoadWeightSet("w.c"), set);
    for (int i = 1; i < MAX_WEIGHT_FILES; i++)
        ASSERT_NE(Load("weight \"a\" return 1;", std::string("f").append(std::to_string(i)).append(".c")),
                  nullptr)
            << i;
    EXPECT_EQ(Load("weight \"a\" return 1;", "last.c"), nullptr);
    EXPECT_TRUE(BotFake_Printed("weightFileList was full trying to load last.c\n"));
    EXPECT_EQ(BotLoadWeightSet("w.c"), set); // still found when full
}

// With this variable set, each load builds a set of its own outside the sharing seen above, so
// both have to be dropped by whoever loaded them.
TEST_F(BotWeightTest, ReloadingGivesFreshSetsAndDropFreesThem)
{
    bl->BotLibAssignVariable("bot_reloadcharacters", "1");
    bot_weight_set_t *a = BotLoadWeightSet("w.c");
    bot_weight_set_t *b = BotLoadWeightSet("w.c");
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    BotDropWeightSet(a);
    BotDropWeightSet(b); // the leak check sees whether anything stayed behind
}

// The messages are fragments, enough to tell the reasons apart. Index 256 is the first past the
// inventory, and -1 fails on its sign, because the minus is read as a token of its own.
TEST_F(BotWeightTest, MalformedFilesFail)
{
    struct
    {
        const char *text;
        const char *message;
    } cases[] = {
        {"weight \"a\" switch (256) { default: return 1; }", "inventory index 256 out of range [0, 255]"},
        {"weight \"a\" switch (-1) { default: return 1; }", "found -"},
        {"weight \"a\" switch (1) { default: return 1; default: return 2; }", "switch already has a default"},
        {"weight \"a\" switch (1) { case 1: jump 1; }", "invalid name jump"},
        {"weight \"a\" return 1; height \"b\" return 2;", "invalid name height"},
        {"weight \"a\" return balance(1, 2);", "expected"},
        {"weight \"a\" return x;", "invalid return value x"},
        {"weight \"a\" { return 1;", "expected"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.text);
        // All the cases go through the same name, t.c, so the cache must be bypassed for each text
        // to be read.
        bl->BotLibAssignVariable("bot_reloadcharacters", "1");
        EXPECT_EQ(Load(c.text), nullptr);
        EXPECT_TRUE(BotFake_Printed(c.message));
    }
    EXPECT_EQ(BotLoadWeightSet("missing.c"), nullptr);
    EXPECT_TRUE(BotFake_Printed("counldn't load missing.c\n"));
}

// One weight more than the limit is written. The extra one is dropped with a message while the
// load still succeeds. Weight i returns i, so the last kept index evaluating to its own number
// shows that the order was kept too.
TEST_F(BotWeightTest, KeepsTheFirst128Weights)
{
    std::string text;
    for (int i = 0; i < MAX_WEIGHTS + 1; i++)
        text += "weight \"w" + std::to_string(i) + "\" return " + std::to_string(i) + ";\n";
    bot_weight_set_t *set = Load(text);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->numweights, MAX_WEIGHTS);
    EXPECT_TRUE(BotFake_Printed("too many fuzzy weights\n"));
    EXPECT_FLOAT_EQ(BotEvaluateWeight(inventory, set, MAX_WEIGHTS - 1), MAX_WEIGHTS - 1);
}

// Three file names are used for the same text, because a shared name would make parents and child
// one set.
TEST_F(BotWeightTest, MutateMovesBalanceLeavesAndBreedTakesTheMean)
{
    const char *text = "weight \"a\" switch (1) { case 1: return balance(5, 4, 6); default: return 3; }\n"
                       "weight \"b\" return balance(10, 0, 20);\n";
    bot_weight_set_t *first = Load(text, "p1.c");
    bot_weight_set_t *second = Load(text, "p2.c");
    bot_weight_set_t *child = Load(text, "c.c");
    ASSERT_TRUE(first && second && child);
    BotRandomSeed(3);
    for (int i = 0; i < 20; i++)
        BotMutateWeightSet(first);
    // The first separator is the leaf of case 1, balance(5, 4, 6), and the one after it is the
    // plain default leaf.
    bot_weight_case_t *leaf = first->weights[0].firstseparator;
    EXPECT_NE(leaf->weight, 5.0f);
    // The bounds are read back from the leaf and not taken as 4 and 6: what must hold after
    // mutation is that the weight lies within the leaf's own bounds.
    EXPECT_LE(leaf->minweight, leaf->weight);
    EXPECT_GE(leaf->maxweight, leaf->weight);
    EXPECT_FLOAT_EQ(leaf->next->weight, 3); // plain leaves never move

    // The second parent was never mutated, so its leaves still hold 5 and 10. If the first
    // parent's leaf had moved to 5.6, the child would get 5.3.
    BotBreedWeightSets(first, second, child);
    EXPECT_FLOAT_EQ(child->weights[0].firstseparator->weight, (leaf->weight + 5.0f) / 2);
    EXPECT_FLOAT_EQ(child->weights[1].firstseparator->weight,
                    (first->weights[1].firstseparator->weight + 10.0f) / 2);

    // One weight against two: the counts are compared before anything is written, so the child
    // keeps its earlier value.
    bot_weight_set_t *shorter = Load("weight \"a\" return 1;", "s.c");
    float before = child->weights[1].firstseparator->weight;
    BotBreedWeightSets(first, shorter, child);
    EXPECT_TRUE(BotFake_Printed("cannot interbreed weight configs, unequal numweights\n"));
    EXPECT_EQ(child->weights[1].firstseparator->weight, before);

    // Each text has two weights, so it passes the count check and differs deeper in the structure.
    // The first has a plain leaf where the other parent has a balance leaf, the second has a
    // balance leaf with nothing after it, and the third has a nested switch under its case.
    struct
    {
        const char *text;
        const char *message;
    } mismatches[] = {
        {"weight \"a\" return 1;\nweight \"b\" return 2;\n", "unequal balance"},
        {"weight \"a\" return balance(1, 0, 2);\nweight \"b\" return balance(1, 0, 2);\n", "unequal next"},
        {"weight \"a\" switch (1) { case 1: { switch (2) { default: return 1; } } default: return 3; }\n"
         "weight \"b\" return 2;\n",
         "unequal child"},
    };
    for (const auto &m : mismatches)
    {
        SCOPED_TRACE(m.message);
        // Using the message as the file name gives each text its own place in the cache.
        bot_weight_set_t *other = Load(m.text, std::string(m.message) + ".c");
        ASSERT_NE(other, nullptr);
        // The odd set leads where it has the child, so that the walk meets it first.
        if (other->weights[0].firstseparator->child)
            BotBreedWeightSets(other, first, child);
        else
            BotBreedWeightSets(first, other, child);
        EXPECT_TRUE(BotFake_Printed(std::string("cannot interbreed weight configs, ") + m.message + "\n"));
    }
}

// Negative scores mark entries that take no part, which leaves 0, 2 and 4. Two parents and a child
// use up all three, so the picked set is the same for every seed even though the roles may differ.
// A repeated index would make the set smaller and fail the comparison.
TEST_F(BotWeightTest, GeneticSelectionPicksParentsAndTheOneLeft)
{
    for (unsigned seed = 0; seed < 20; seed++)
    {
        BotRandomSeed(seed);
        float ranks[5] = {3, -1, 8, -1, 1};
        int p1, p2, child;
        ASSERT_EQ(bl->ai.GeneticParentsAndChildSelection(5, ranks, &p1, &p2, &child), 1);
        std::set<int> picked = {p1, p2, child};
        EXPECT_EQ(picked, (std::set<int>{0, 2, 4})) << seed;
        EXPECT_EQ(ranks[0], 3); // the caller's scores are untouched
    }
    // 257 entries are one too many. The outputs start at 9 so that the zeros after the refusal are
    // seen to be written by the call.
    float many[257] = {};
    int p1 = 9, p2 = 9, child = 9;
    EXPECT_EQ(bl->ai.GeneticParentsAndChildSelection(257, many, &p1, &p2, &child), 0);
    EXPECT_TRUE(BotFake_Printed("GeneticParentsAndChildSelection: too many bots\n"));
    EXPECT_EQ(p1 + p2 + child, 0);
    // Three entries but only two valid ones: two parents could be found, but nothing would be left
    // for the child.
    float two[3] = {1, -1, 4};
    EXPECT_EQ(bl->ai.GeneticParentsAndChildSelection(3, two, &p1, &p2, &child), 0);
    EXPECT_TRUE(BotFake_Printed("GeneticParentsAndChildSelection: too few valid bots\n"));
}

TEST_F(BotWeightTest, ShippedSampleWeightsLoad)
{
    // weapon weights go by weapon name, item weights by the item's class name
    const struct
    {
        const char *file, *weight;
    } files[] = {{"bots/rook_w.c", "Rocket Launcher"}, {"bots/rook_i.c", "weapon_rocketlauncher"}};
    for (const auto &f : files)
    {
        SCOPED_TRACE(f.file);
        ASSERT_TRUE(BotFake_PutSampleBotFile(f.file));
        bot_weight_set_t *set = BotLoadWeightSet(f.file);
        ASSERT_NE(set, nullptr);
        EXPECT_GE(BotWeightIndexByName(set, f.weight), 0);
        EXPECT_FALSE(BotFake_Printed("switch without default"));
    }
    // This returns the set already loaded in the loop, through the cache.
    bot_weight_set_t *weapons = BotLoadWeightSet("bots/rook_w.c");
    int w = BotWeightIndexByName(weapons, "Rocket Launcher");
    EXPECT_EQ(BotEvaluateWeight(inventory, weapons, w), 0); // not held
    // Slot 11 is the held launcher and slot 21 its rockets. Both are needed, since ammunition
    // counts for nothing while the weapon is not held.
    inventory[11] = 1;
    inventory[21] = 20;
    EXPECT_FLOAT_EQ(BotEvaluateWeight(inventory, weapons, w), 90);
}
