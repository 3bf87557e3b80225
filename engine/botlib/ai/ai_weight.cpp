// Fuzzy weights: weight files, their cache, evaluation, mutation and breeding.
#include "engine/botlib/ai/ai_weight.h"

#include <cstring>

#include "engine/botlib/ai/bl_ai.h"
#include "engine/botlib/bl_libvar.h"
#include "engine/botlib/bl_memory.h"
#include "engine/botlib/bl_random.h"
#include "engine/botlib/botlib_local.h"
#include "engine/botlib/script/bl_precompiler.h"
#include "engine/shared/k_string.h"

// Reads weight files into trees of switch cases and turns an inventory into a number by walking
// them. BotLoadWeightSet parses a file and, while bot_reloadcharacters is zero, keeps the set in
// weightFileList, so callers asking for the same name share one set. Evaluation finds the cases on
// either side of an inventory count and blends their weights. Mutation and breeding change leaf
// values in place, which other holders of a shared set see as well. BotWeightSetsShutdown frees
// the cached sets.
static bot_weight_set_t *weightFileList[MAX_WEIGHT_FILES];

// Nested switches are freed by recursion and the cases of one switch by the loop, so stack use
// grows with the nesting and not with the number of cases.
static void BotFreeWeightCases(bot_weight_case_t *s)
{
    while (s)
    {
        bot_weight_case_t *next = s->next;
        BotFreeWeightCases(s->child);
        BotMemFree(s);
        s = next;
    }
}

static void BotFreeWeightSet(bot_weight_set_t *set)
{
    for (int i = 0; i < set->numweights; i++)
    {
        BotFreeWeightCases(set->weights[i].firstseparator);
        // A set whose loading failed can end in a weight without a name, because numweights is
        // raised before the weight is read.
        if (set->weights[i].name)
            BotMemFree(set->weights[i].name);
    }
    BotMemFree(set);
}

// A number, a leading "-" giving 0 with a warning.
static int BotReadWeightNumber(pc_source_t *source, float *value)
{
    lex_token_t token;
    if (!PC_RequireAnyToken(source, &token))
        return 0;
    // The minus sign is a token of its own, so the number behind it still has to be read to get
    // past it: -5 is stored as 0.
    if (!strcmp(token.string, "-"))
    {
        PC_ReportWarning(source, "negative value set to zero\n");
        if (!PC_RequireTokenKind(source, TT_NUMBER, 0, &token))
            return 0;
        *value = 0;
        return 1;
    }
    if (token.type != TT_NUMBER)
    {
        PC_ReportError(source, "invalid return value %s\n", token.string);
        return 0;
    }
    *value = (float)token.floatvalue;
    return 1;
}

// "number ;" or "balance ( weight , min , max ) ;" into the case.
static int BotReadWeightValue(pc_source_t *source, bot_weight_case_t *s)
{
    if (PC_TakeIfString(source, "balance"))
    {
        s->type = WT_BALANCE;
        if (!PC_RequireString(source, "(") || !BotReadWeightNumber(source, &s->weight) ||
            !PC_RequireString(source, ",") || !BotReadWeightNumber(source, &s->minweight) ||
            !PC_RequireString(source, ",") || !BotReadWeightNumber(source, &s->maxweight) ||
            !PC_RequireString(source, ")"))
            return 0;
    }
    else
    {
        s->type = WT_PLAIN;
        if (!BotReadWeightNumber(source, &s->weight))
            return 0;
        // With equal bounds the range is 0, so BotLeafWeight returns this same weight for a random
        // draw.
        s->minweight = s->maxweight = s->weight;
    }
    return PC_RequireString(source, ";");
}

// Cleared memory gives the case a weight of 0 and no child, which is how an added default stays.
static bot_weight_case_t *BotNewWeightCase(int index, int value)
{
    auto *s = (bot_weight_case_t *)BotMemAllocCleared(sizeof(bot_weight_case_t));
    if (s)
    {
        s->index = index;
        s->value = value;
    }
    return s;
}

// Declared ahead because a case body can hold a switch, whose cases have bodies in turn.
static bot_weight_case_t *BotReadWeightSwitch(pc_source_t *source);

// "return value" or a nested switch into the case; *failed on errors.
static int BotReadWeightBody(pc_source_t *source, bot_weight_case_t *s)
{
    lex_token_t token;
    if (!PC_RequireAnyToken(source, &token))
        return 0;
    if (!strcmp(token.string, "return"))
        return BotReadWeightValue(source, s);
    if (!strcmp(token.string, "switch"))
    {
        // A nested switch that fails has freed its own cases, so the null child leaves nothing
        // more to release at this level.
        s->child = BotReadWeightSwitch(source);
        return s->child != nullptr;
    }
    PC_ReportError(source, "invalid name %s\n", token.string);
    return 0;
}

// After "switch": "( index ) { cases }"; the cases in file order, a default added when missing.
static bot_weight_case_t *BotReadWeightSwitch(pc_source_t *source)
{
    lex_token_t token;
    if (!PC_RequireString(source, "(") || !PC_RequireTokenKind(source, TT_NUMBER, TT_INTEGER, &token))
        return nullptr;
    int index = (int)token.intvalue;
    // Counts are read from the module's inventory array, so an index past it is refused here.
    if (index < 0 || index >= MAX_INVENTORY)
    {
        PC_ReportError(source, "inventory index %d out of range [0, %d]\n", index, MAX_INVENTORY - 1);
        return nullptr;
    }
    if (!PC_RequireString(source, ")") || !PC_RequireString(source, "{"))
        return nullptr;
    // last points at the link to be filled next, which keeps the cases in file order.
    // BotEvaluateCases compares neighbours, so it relies on the file listing case values in rising
    // order with the default at the end.
    bot_weight_case_t *first = nullptr, **last = &first;
    int founddefault = 0, ok = 1;
    while (ok)
    {
        if (!PC_RequireAnyToken(source, &token))
        {
            ok = 0;
            break;
        }
        if (!strcmp(token.string, "}"))
            break;
        int value;
        if (!strcmp(token.string, "default"))
        {
            if (founddefault)
            {
                PC_ReportError(source, "switch already has a default\n");
                ok = 0;
                break;
            }
            founddefault = 1;
            value = WEIGHT_DEFAULT_VALUE;
        }
        else if (!strcmp(token.string, "case"))
        {
            if (!PC_RequireTokenKind(source, TT_NUMBER, TT_INTEGER, &token))
            {
                ok = 0;
                break;
            }
            value = (int)token.intvalue;
        }
        else
        {
            PC_ReportError(source, "invalid name %s\n", token.string);
            ok = 0;
            break;
        }
        // Put into the list before its body is read, so that an error further on frees it with the
        // other cases.
        bot_weight_case_t *s = BotNewWeightCase(index, value);
        if (!s)
        {
            ok = 0;
            break;
        }
        *last = s;
        last = &s->next;
        if (!PC_RequireString(source, ":"))
        {
            ok = 0;
            break;
        }
        // The braces around a body are optional, and the closing one is demanded only if the
        // opening one was there.
        int braced = PC_TakeIfString(source, "{");
        ok = BotReadWeightBody(source, s) && (!braced || PC_RequireString(source, "}"));
    }
    // The added default has weight 0. A switch with just "case 1: return 10;" then gives 10 for a
    // count of 0 and 0 for a count of 1 or more.
    if (ok && !founddefault)
    {
        PC_ReportWarning(source, "switch without default\n");
        *last = BotNewWeightCase(index, WEIGHT_DEFAULT_VALUE);
        ok = *last != nullptr;
    }
    if (!ok)
    {
        BotFreeWeightCases(first);
        return nullptr;
    }
    return first;
}

// Reads the quoted name, then a switch or a bare return, with optional braces. On failure the
// parts already stored in w are left for BotLoadWeightSet to free with the set.
static int BotReadWeightDefinition(pc_source_t *source, bot_weight_t *w)
{
    lex_token_t token;
    if (!PC_RequireTokenKind(source, TT_STRING, 0, &token))
        return 0;
    Lex_UnquoteString(token.string);
    w->name = BotMemCopyString(token.string);
    if (!w->name)
        return 0;
    int braced = PC_TakeIfString(source, "{");
    if (!PC_RequireAnyToken(source, &token))
        return 0;
    if (!strcmp(token.string, "switch"))
        w->firstseparator = BotReadWeightSwitch(source);
    else if (!strcmp(token.string, "return"))
    {
        // A bare return becomes a single default case, so evaluation, mutation and breeding need
        // no separate form for it.
        w->firstseparator = BotNewWeightCase(0, WEIGHT_DEFAULT_VALUE);
        if (w->firstseparator && !BotReadWeightValue(source, w->firstseparator))
            return 0;
    }
    else
    {
        PC_ReportError(source, "invalid name %s\n", token.string);
        return 0;
    }
    return w->firstseparator && (!braced || PC_RequireString(source, "}"));
}

bot_weight_set_t *BotLoadWeightSet(const char *filename)
{
    // The same variable is read again in BotDropWeightSet, where it decides whether the set
    // belongs to the cache or to the caller, so it has to keep its value between loading a set and
    // dropping it.
    int caching = !LibVarObtainNumber("bot_reloadcharacters", "0");
    int slot = -1;
    if (caching)
    {
        // The search continues past the first empty slot, since the name may be stored further on.
        // A full list therefore turns away new files but still serves those it holds.
        for (int i = 0; i < MAX_WEIGHT_FILES; i++)
        {
            if (!weightFileList[i])
            {
                if (slot < 0)
                    slot = i;
            }
            else if (!strcmp(weightFileList[i]->filename, filename))
                return weightFileList[i];
        }
        if (slot < 0)
        {
            BotPrint(PRT_ERROR, "weightFileList was full trying to load %s\n", filename);
            return nullptr;
        }
    }
    PC_SetScriptFolder("botfiles");
    pc_source_t *source = PC_OpenSource(filename);
    if (!source)
    {
        BotPrint(PRT_ERROR, "counldn't load %s\n", filename);
        return nullptr;
    }
    auto *set = (bot_weight_set_t *)BotMemAllocCleared(sizeof(bot_weight_set_t));
    if (!set)
    {
        PC_CloseSource(source);
        return nullptr;
    }
    K_strncpyz(set->filename, filename, sizeof set->filename);
    int ok = 1;
    lex_token_t token;
    // The count goes up before the weight is read, so that BotFreeWeightSet also reaches the one
    // that failed halfway.
    while (ok && PC_NextToken(source, &token))
    {
        if (strcmp(token.string, "weight"))
        {
            PC_ReportError(source, "invalid name %s\n", token.string);
            ok = 0;
        }
        else if (set->numweights >= MAX_WEIGHTS)
        {
            // Too many weights do not reject the file: the first MAX_WEIGHTS are kept and the rest
            // is not read.
            PC_ReportWarning(source, "too many fuzzy weights\n");
            break;
        }
        else
            ok = BotReadWeightDefinition(source, &set->weights[set->numweights++]);
    }
    PC_CloseSource(source);
    if (!ok)
    {
        BotFreeWeightSet(set);
        return nullptr;
    }
    BotPrint(PRT_MESSAGE, "loaded %s\n", filename);
    // Stored only after a complete load, so a file that failed is tried again at the next request.
    if (caching)
        weightFileList[slot] = set;
    return set;
}

// While sets are cached this does nothing, because other callers may hold the same pointer;
// BotWeightSetsShutdown frees those.
void BotDropWeightSet(bot_weight_set_t *set)
{
    if (set && LibVarNumberOf("bot_reloadcharacters"))
        BotFreeWeightSet(set);
}

// The first exact match wins. A result of -1 may be passed on to the evaluation, which returns 0
// for it.
int BotWeightIndexByName(const bot_weight_set_t *set, const char *name)
{
    for (int i = 0; i < set->numweights; i++)
        if (set->weights[i].name && !strcmp(set->weights[i].name, name))
            return i;
    return -1;
}

static float BotLeafWeight(const bot_weight_case_t *s, int randomised)
{
    if (!randomised)
        return s->weight;
    // Bounds of 20 and 60 with a draw of 0.25 give 30.
    return s->minweight + BotRandom() * (s->maxweight - s->minweight);
}

static float BotEvaluateCases(const int *inventory, const bot_weight_case_t *s, int randomised);

// A case's own weight or its nested switch's value; nested switches below the next case are
// evaluated plainly even when drawing at random.
static float BotCaseWeight(const int *inventory, const bot_weight_case_t *s, int randomised, int plainChild)
{
    if (s->child)
        return BotEvaluateCases(inventory, s->child, plainChild ? 0 : randomised);
    return BotLeafWeight(s, randomised);
}

static float BotEvaluateCases(const int *inventory, const bot_weight_case_t *s, int randomised)
{
    // The cases of one switch share an index, so the first one's is enough. The list must not be
    // empty, which BotEvaluate checks for the top level and BotCaseWeight for a child.
    int count = inventory[s->index];
    while (s)
    {
        // Can be true for the first case alone, because the loop moves on only when the count has
        // reached the next value. Counts below the first case thus take its weight unblended.
        if (count < s->value)
            return BotCaseWeight(inventory, s, randomised, 0);
        const bot_weight_case_t *next = s->next;
        if (!next)
            return s->weight;
        // Take case 1 with 10, case 5 with 50 and a default of 80. A count of 3 lies halfway
        // between 1 and 5 and gives 30, while a count of 5 or more falls to the default and gives
        // 80.
        if (count < next->value)
        {
            float w1 = BotCaseWeight(inventory, s, randomised, 0);
            float w2 = BotCaseWeight(inventory, next, randomised, 1);
            // The default's value is a marker and no real count to scale towards, so its weight is
            // used as it is. By then w1 has been worked out too, which in a randomised evaluation
            // may use up a draw.
            if (next->value == WEIGHT_DEFAULT_VALUE)
                return w2;
            // Here s->value <= count < next->value, so the divisor is positive and scale stays at
            // 0 or above and below 1.
            float scale = (float)(count - s->value) / (float)(next->value - s->value);
            return (1 - scale) * w1 + scale * w2;
        }
        s = next;
    }
    return 0;
}

static float BotEvaluate(const int *inventory, const bot_weight_set_t *set, int weightnum, int randomised)
{
    // Covers the -1 of a name that was not found as well as a set that is null.
    if (!set || weightnum < 0 || weightnum >= set->numweights || !set->weights[weightnum].firstseparator)
        return 0;
    return BotEvaluateCases(inventory, set->weights[weightnum].firstseparator, randomised);
}

float BotEvaluateWeight(const int *inventory, const bot_weight_set_t *set, int weightnum)
{
    return BotEvaluate(inventory, set, weightnum, 0);
}

// Two calls with the same inventory can differ where balance values are involved; plain values
// have no range to draw from.
float BotEvaluateWeightRandomised(const int *inventory, const bot_weight_set_t *set, int weightnum)
{
    return BotEvaluate(inventory, set, weightnum, 1);
}

static void BotMutateCases(bot_weight_case_t *s)
{
    for (; s; s = s->next)
    {
        // A case with a nested switch has no leaf value in use, so the change goes to the cases
        // below it. Plain leaves are left as they are.
        if (s->child)
            BotMutateCases(s->child);
        else if (s->type == WT_BALANCE)
        {
            // With bounds of 20 and 60 the range is 40, so the random factor is scaled by 20, or
            // by the full 40 when the first draw is below 0.01.
            float range = s->maxweight - s->minweight;
            if (BotRandom() < 0.01f)
                s->weight += BotCRandom() * range;
            else
                s->weight += BotCRandom() * range * 0.5f;
            // The bound is moved out to the weight and the weight is not cut back: 70 against a
            // maximum of 60 makes the maximum 70. The next mutation then works with the wider
            // range.
            if (s->weight < s->minweight)
                s->minweight = s->weight;
            else if (s->weight > s->maxweight)
                s->maxweight = s->weight;
        }
    }
}

void BotMutateWeightSet(bot_weight_set_t *set)
{
    for (int i = 0; i < set->numweights; i++)
        BotMutateCases(set->weights[i].firstseparator);
}

// Walks three trees of the same shape in step and writes the averages of a and b into out. Plain
// leaves of out keep their values, and after a mismatch the leaves already averaged stay changed.
static int BotBreedCases(const bot_weight_case_t *a, const bot_weight_case_t *b, bot_weight_case_t *out)
{
    for (; a; a = a->next, b = b->next, out = out->next)
    {
        if (a->child)
        {
            if (!b->child || !out->child)
            {
                BotPrint(PRT_ERROR, "cannot interbreed weight configs, unequal child\n");
                return 0;
            }
            if (!BotBreedCases(a->child, b->child, out->child))
                return 0;
        }
        else if (a->type == WT_BALANCE)
        {
            if (b->type != WT_BALANCE || out->type != WT_BALANCE)
            {
                BotPrint(PRT_ERROR, "cannot interbreed weight configs, unequal balance\n");
                return 0;
            }
            // Weights of 30 and 50 give 40. The bounds are those of out, and if its maximum was 35
            // it is raised to 40 to keep the weight inside.
            out->weight = (a->weight + b->weight) / 2;
            if (out->weight > out->maxweight)
                out->maxweight = out->weight;
            if (out->weight < out->minweight)
                out->minweight = out->weight;
        }
        // Tested before the step, so b and out are not null while a still has a case. Extra cases
        // in b or out are ignored.
        if (a->next && (!b->next || !out->next))
        {
            BotPrint(PRT_ERROR, "cannot interbreed weight configs, unequal next\n");
            return 0;
        }
    }
    return 1;
}

void BotBreedWeightSets(const bot_weight_set_t *first, const bot_weight_set_t *second, bot_weight_set_t *out)
{
    // out has to be a loaded set of the same structure, since breeding fills in values and creates
    // no cases.
    if (first->numweights != second->numweights || first->numweights != out->numweights)
    {
        BotPrint(PRT_ERROR, "cannot interbreed weight configs, unequal numweights\n");
        return;
    }
    // Weights are paired by position and not by name. A mismatch in one of them is printed and the
    // loop goes on with the next.
    for (int i = 0; i < first->numweights; i++)
        BotBreedCases(first->weights[i].firstseparator, second->weights[i].firstseparator,
                      out->weights[i].firstseparator);
}

void BotWeightSetsShutdown()
{
    // Taken by reference so that the null lands in the list itself; without it a later
    // BotLoadWeightSet would look into a freed set. Sets loaded without caching are not in the
    // list and are freed by BotDropWeightSet.
    for (auto &set : weightFileList)
        if (set)
        {
            BotFreeWeightSet(set);
            set = nullptr;
        }
}
