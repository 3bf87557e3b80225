// Fuzzy weights: named trees of switches on inventory counts, read from weight files.
#pragma once

constexpr int MAX_WEIGHTS = 128;
constexpr int MAX_WEIGHT_FILES = 128;
constexpr int MAX_INVENTORY = 256; // the inventory arrays the modules pass, in ints
constexpr int WEIGHT_DEFAULT_VALUE = 999999;

enum
{
    WT_PLAIN = 0,
    WT_BALANCE = 1,
};

struct bot_weight_case_t
{
    int index; // inventory number the switch reads
    int value;
    int type;
    float weight, minweight, maxweight;
    bot_weight_case_t *child;
    bot_weight_case_t *next;
};

struct bot_weight_t
{
    char *name;
    bot_weight_case_t *firstseparator;
};

struct bot_weight_set_t
{
    int numweights;
    bot_weight_t weights[MAX_WEIGHTS];
    char filename[64];
};

bot_weight_set_t *BotLoadWeightSet(const char *filename);
void BotDropWeightSet(bot_weight_set_t *set);
int BotWeightIndexByName(const bot_weight_set_t *set, const char *name);
// The inventory holds MAX_INVENTORY counts.
float BotEvaluateWeight(const int *inventory, const bot_weight_set_t *set, int weightnum);
float BotEvaluateWeightRandomised(const int *inventory, const bot_weight_set_t *set, int weightnum);
void BotMutateWeightSet(bot_weight_set_t *set);
void BotBreedWeightSets(const bot_weight_set_t *first, const bot_weight_set_t *second, bot_weight_set_t *out);
