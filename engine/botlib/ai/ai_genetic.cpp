// Genetic selection: two parents by fitness and a child among the weakest bots.
#include "engine/botlib/ai/bl_ai.h"
#include "engine/botlib/bl_random.h"
#include "engine/botlib/botlib_local.h"

// Bounds the local copy of the scores, which the selection changes as it goes.
constexpr int MAX_GENETIC_RANKS = 256;

// A fitness-weighted entry; negative scores take no part. Falls back to the first entry
// that takes part from a random start.
static int GeneticSelection(int numranks, const float *rankings)
{
    float sum = 0;
    for (int i = 0; i < numranks; i++)
        if (rankings[i] >= 0)
            sum += rankings[i];
    if (sum > 0)
    {
        float select = BotRandom() * sum;
        for (int i = 0; i < numranks; i++)
        {
            if (rankings[i] < 0)
                continue;
            // Scores 1, -1 and 3 add up to 4; a random value of 0.5 gives 2, the first entry
            // leaves 1, and the third brings it below zero and is chosen.
            select -= rankings[i];
            if (select <= 0)
                return i;
        }
    }
    // Reached when the scores add up to zero or rounding leaves a remainder.
    int start = BotRandomInt() % numranks;
    for (int i = 0; i < numranks; i++)
    {
        int index = (start + i) % numranks;
        if (rankings[index] >= 0)
            return index;
    }
    return 0;
}

int GeneticParentsAndChildSelection(int numranks, float *ranks, int *parent1, int *parent2, int *child)
{
    *parent1 = *parent2 = *child = 0;
    if (numranks > MAX_GENETIC_RANKS)
    {
        BotPrint(PRT_WARNING, "GeneticParentsAndChildSelection: too many bots\n");
        return 0;
    }
    int valid = 0;
    for (int i = 0; i < numranks; i++)
        if (ranks[i] >= 0)
            valid++;
    // Two parents and a child must all be different. This also rules out a zero count, which the
    // modulo in GeneticSelection could not take.
    if (valid < 3)
    {
        BotPrint(PRT_WARNING, "GeneticParentsAndChildSelection: too few valid bots\n");
        return 0;
    }
    float rankings[MAX_GENETIC_RANKS];
    for (int i = 0; i < numranks; i++)
        rankings[i] = ranks[i];
    *parent1 = GeneticSelection(numranks, rankings);
    // A negative score keeps the first parent out of the following draws.
    rankings[*parent1] = -1;
    *parent2 = GeneticSelection(numranks, rankings);
    rankings[*parent2] = -1;
    float max = 0;
    for (int i = 0; i < numranks; i++)
        if (rankings[i] > max)
            max = rankings[i];
    // Turn the scores round so that the weakest is the likeliest child: 1, 4 and 10 become 9, 6
    // and 0. Equal scores all become 0 and leave the choice to the random start.
    for (int i = 0; i < numranks; i++)
        if (rankings[i] >= 0)
            rankings[i] = max - rankings[i];
    *child = GeneticSelection(numranks, rankings);
    return 1;
}
