// Bot characters: character files by skill level, their cache, fallbacks, blending and getters.
#include <cstring>

#include "engine/botlib/ai/bl_ai.h"
#include "engine/botlib/bl_libvar.h"
#include "engine/botlib/bl_log.h"
#include "engine/botlib/bl_memory.h"
#include "engine/botlib/botlib_local.h"
#include "engine/botlib/script/bl_precompiler.h"
#include "engine/shared/k_string.h"

// Loads bot characters from script files into a table of handles and answers queries for their
// numbered values. BotAcquireCharacter clamps the skill, then either loads one level or blends the
// two around it. Loading tries the cache, the file and a chain of fallbacks, and fills gaps from
// the default character. The table doubles as the cache, so callers asking for the same file and
// skill can get the same handle. The getters share BotCharacteristic, which checks handle, number
// and presence before a value is read.
constexpr int MAX_CHARACTERS = 64;           // handles 1-64
constexpr int MAX_CHARACTERISTICS = 80;      // numbers every getter handles
constexpr int MAX_CHARACTERISTIC_SLOTS = 81; // the loader also takes number 80
constexpr const char *DEFAULT_CHARACTER = "bots/default_c.c";

// Unset must stay 0: records are allocated cleared, and the code tests type as a yes or no.
enum
{
    CT_UNSET = 0,
    CT_INTEGER = 1,
    CT_FLOAT = 2,
    CT_STRING = 3,
};

// One value, with type telling which union member is valid. A string belongs to the record that
// holds it and is freed with it.
struct bot_characteristic_t
{
    unsigned char type;
    union
    {
        int integer;
        float _float;
        char *string;
    } value;
};

struct bot_character_record_t
{
    char filename[64];
    // The level given in the file, or the wanted skill in a blended record; the cache lookup
    // compares against it.
    float skill;
    bot_characteristic_t c[MAX_CHARACTERISTIC_SLOTS];
};

// Indexed by handle. Entry 0 stays unused because handle 0 means failure, and a null entry is
// free.
static bot_character_record_t *botcharacters[MAX_CHARACTERS + 1];

// Strings in every slot, number 80 included, so that nothing the loader stored leaks.
static void BotFreeCharacterStrings(bot_character_record_t *ch)
{
    for (int i = 0; i < MAX_CHARACTERISTIC_SLOTS; i++)
        if (ch->c[i].type == CT_STRING)
            BotMemFree(ch->c[i].value.string);
}

// The strings go first, because the pointers to them lie inside the record. Also works on a partly
// filled record, as BotReadCharacterFile needs when a block fails.
static void BotFreeCharacterRecord(bot_character_record_t *ch)
{
    BotFreeCharacterStrings(ch);
    BotMemFree(ch);
}

// Clears the entry after freeing, which makes the handle available again and a second call
// harmless.
static void BotFreeCharacter(int handle)
{
    if (!botcharacters[handle])
        return;
    BotFreeCharacterRecord(botcharacters[handle]);
    botcharacters[handle] = nullptr;
}

static void BotDumpCharacter(const bot_character_record_t *ch)
{
    BotLogWrite("%s", ch->filename);
    BotLogWrite("skill %d\n", (int)ch->skill);
    BotLogWrite("{\n");
    for (int i = 0; i < MAX_CHARACTERISTICS; i++)
    {
        switch (ch->c[i].type)
        {
        case CT_INTEGER:
            BotLogWrite(" %4d %d\n", i, ch->c[i].value.integer);
            break;
        case CT_FLOAT:
            BotLogWrite(" %4d %f\n", i, ch->c[i].value._float);
            break;
        case CT_STRING:
            BotLogWrite(" %4d %s\n", i, ch->c[i].value.string);
            break;
        default:
            break;
        }
    }
    BotLogWrite("}\n");
}

// Skips a block whose opening brace has been read.
static int BotSkipBlock(pc_source_t *source)
{
    int depth = 1;
    lex_token_t token;
    while (depth > 0)
    {
        // A file that ends inside the block is a failure, so the caller stops looking for further
        // levels.
        if (!PC_NextToken(source, &token))
            return 0;
        if (!strcmp(token.string, "{"))
            depth++;
        else if (!strcmp(token.string, "}"))
            depth--;
    }
    return 1;
}

// Reads the pairs of one block up to its closing brace (or the end of the file).
static int BotReadCharacteristics(pc_source_t *source, bot_character_record_t *ch)
{
    lex_token_t token;
    while (PC_NextToken(source, &token))
    {
        if (!strcmp(token.string, "}"))
            return 1;
        // A number written as a float is refused as an index.
        if (token.type != TT_NUMBER || !(token.subtype & TT_INTEGER))
        {
            PC_ReportError(source, "expected integer index, found %s\n", token.string);
            return 0;
        }
        int index = (int)token.intvalue;
        if (index < 0 || index > MAX_CHARACTERISTICS)
        {
            PC_ReportError(source, "characteristic index out of range [0, %d]\n", MAX_CHARACTERISTICS);
            return 0;
        }
        // A number may appear once in a block. Overwriting it would also lose the pointer to a
        // string already stored there.
        if (ch->c[index].type)
        {
            PC_ReportError(source, "characteristic %d already initialized\n", index);
            return 0;
        }
        if (!PC_RequireAnyToken(source, &token))
            return 0;
        // The way a number is written decides its type, and that matters later: only floats are
        // interpolated between two levels, while integers are taken from the lower one.
        if (token.type == TT_NUMBER && (token.subtype & TT_FLOAT))
        {
            ch->c[index].type = CT_FLOAT;
            ch->c[index].value._float = (float)token.floatvalue;
        }
        else if (token.type == TT_NUMBER)
        {
            ch->c[index].type = CT_INTEGER;
            ch->c[index].value.integer = (int)token.intvalue;
        }
        else if (token.type == TT_STRING)
        {
            Lex_UnquoteString(token.string);
            // The token is a local that the next read overwrites, so the record needs its own
            // copy.
            char *copy = BotMemCopyString(token.string);
            if (!copy)
                return 0;
            // The type is set only once the copy exists; a failed copy therefore leaves the slot
            // unset and BotFreeCharacterStrings passes over it.
            ch->c[index].type = CT_STRING;
            ch->c[index].value.string = copy;
        }
        else
        {
            PC_ReportError(source, "expected integer, float or string, found %s\n", token.string);
            return 0;
        }
    }
    return 1;
}

// One skill block of a file (wanted skill -1: the first block); null when none is read.
static bot_character_record_t *BotReadCharacterFile(const char *filename, int skill)
{
    PC_SetScriptFolder("botfiles");
    pc_source_t *source = PC_OpenSource(filename);
    if (!source)
    {
        BotPrint(PRT_ERROR, "counldn't load %s\n", filename);
        return nullptr;
    }
    // Cleared memory makes every slot unset, which the duplicate check and the freeing both rely
    // on.
    auto *ch = (bot_character_record_t *)BotMemAllocCleared(sizeof(bot_character_record_t));
    if (!ch)
    {
        PC_CloseSource(source);
        return nullptr;
    }
    K_strncpyz(ch->filename, filename, sizeof ch->filename);
    int found = 0, failed = 0;
    lex_token_t token;
    while (!found && !failed && PC_NextToken(source, &token))
    {
        if (strcmp(token.string, "skill"))
        {
            PC_ReportError(source, "unknown definition %s\n", token.string);
            failed = 1;
            break;
        }
        if (!PC_RequireTokenKind(source, TT_NUMBER, 0, &token) || !PC_RequireString(source, "{"))
        {
            failed = 1;
            break;
        }
        // Blocks for other levels are skipped, and a skip that fails ends the loop. A negative
        // wanted skill lets the first block through whatever its level.
        if (skill >= 0 && (int)token.intvalue != skill)
        {
            failed = !BotSkipBlock(source);
            continue;
        }
        ch->skill = (float)token.floatvalue;
        if (!BotReadCharacteristics(source, ch))
            failed = 1;
        else
            found = 1;
    }
    PC_CloseSource(source);
    // Covers both a bad file and one without the wanted level. The record is dropped whole, so no
    // half-read character reaches the table.
    if (!found || failed)
    {
        BotFreeCharacterRecord(ch);
        return nullptr;
    }
    return ch;
}

// Finds a loaded record by file name and skill, or by name alone when skill is negative. Levels
// match when less than 0.01 apart, so 3.995 finds 4 but 3.9 does not.
static int BotCharacterCacheLookup(const char *filename, float skill)
{
    for (int handle = 1; handle <= MAX_CHARACTERS; handle++)
    {
        const bot_character_record_t *ch = botcharacters[handle];
        if (!ch || strcmp(ch->filename, filename))
            continue;
        if (skill < 0 || (ch->skill - skill < 0.01f && skill - ch->skill < 0.01f))
            return handle;
    }
    return 0;
}

// Gives the lowest empty handle without reserving it; it counts as taken only once a record is
// stored there. The answer is 0 when all 64 are in use.
static int BotFreeCharacterHandle()
{
    for (int handle = 1; handle <= MAX_CHARACTERS; handle++)
        if (!botcharacters[handle])
            return handle;
    return 0;
}

// A cached character (with reload off) or the file read into the free handle; 0 when neither.
// The skill of whatever was found is left in *foundSkill.
static int BotCachedOrRead(int handle, const char *filename, float cacheSkill, int readSkill, int reload,
                           int *cached, float *foundSkill)
{
    *cached = 0;
    // With reload on, the cache is passed by and the file is read again into the given handle,
    // even if an older record exists.
    if (!reload)
    {
        int c = BotCharacterCacheLookup(filename, cacheSkill);
        if (c)
        {
            *cached = 1;
            *foundSkill = botcharacters[c]->skill;
            return c;
        }
    }
    // A failed read stores null, so the same handle stays free for the next fallback.
    botcharacters[handle] = BotReadCharacterFile(filename, readSkill);
    if (!botcharacters[handle])
        return 0;
    *foundSkill = botcharacters[handle]->skill;
    return handle;
}

// Tries, in order, the named file at the wanted level, the default file at that level, any level
// of the named file, and any level of the default file. The right level thus counts for more than
// the right file. A cached record is returned under its own handle, and the free one found here
// stays empty.
static int BotLoadCharacterWithFallbacks(const char *filename, float skill, int reload)
{
    int handle = BotFreeCharacterHandle();
    if (!handle)
        return 0;
    // Files are searched by whole level, rounded to the nearest: 3.4 looks for 3 and 3.5 for 4.
    int intskill = (int)(skill + 0.5f);
    int cached;
    float found;
    if (!reload)
    {
        int c = BotCharacterCacheLookup(filename, skill);
        if (c)
        {
            BotPrint(PRT_MESSAGE, "loaded cached skill %f from %s\n", skill, filename);
            return c;
        }
    }
    botcharacters[handle] = BotReadCharacterFile(filename, intskill);
    if (botcharacters[handle])
    {
        BotPrint(PRT_MESSAGE, "loaded skill %d from %s\n", intskill, filename);
        return handle;
    }
    BotPrint(PRT_WARNING, "couldn't find skill %d in %s\n", intskill, filename);
    int c = BotCachedOrRead(handle, DEFAULT_CHARACTER, (float)intskill, intskill, reload, &cached, &found);
    if (c)
    {
        BotPrint(PRT_MESSAGE,
                 cached ? "loaded cached default skill %d from %s\n" : "loaded default skill %d from %s\n",
                 intskill, filename);
        return c;
    }
    // The -1 for both skills accepts whichever level of the file is cached or comes first; found
    // then holds its real level for the message.
    c = BotCachedOrRead(handle, filename, -1, -1, reload, &cached, &found);
    if (c)
    {
        BotPrint(PRT_MESSAGE, cached ? "loaded cached skill %f from %s\n" : "loaded skill %f from %s\n",
                 found, filename);
        return c;
    }
    c = BotCachedOrRead(handle, DEFAULT_CHARACTER, -1, -1, reload, &cached, &found);
    if (c)
    {
        BotPrint(PRT_MESSAGE,
                 cached ? "loaded cached default skill %f from %s\n" : "loaded default skill %f from %s\n",
                 found, filename);
        return c;
    }
    BotPrint(PRT_WARNING, "couldn't load any skill from %s\n", filename);
    return 0;
}

// Loads the default character and the wanted one at the same skill, then gives the wanted one
// every value it lacks. If the default cannot be loaded, the character is returned with its gaps.
static int BotLoadCharacterLevel(const char *filename, float skill)
{
    // The default is taken from the cache even when bot_reloadcharacters is set, since reload is
    // passed as 0.
    int defaultHandle = BotLoadCharacterWithFallbacks(DEFAULT_CHARACTER, skill, 0);
    int reload = (int)LibVarObtainNumber("bot_reloadcharacters", "0");
    int handle = BotLoadCharacterWithFallbacks(filename, skill, reload);
    // Equal handles mean that the request itself ended at the default character, so there is
    // nothing to fill in.
    if (!defaultHandle || !handle || defaultHandle == handle)
        return handle;
    bot_character_record_t *ch = botcharacters[handle];
    const bot_character_record_t *def = botcharacters[defaultHandle];
    for (int i = 0; i < MAX_CHARACTERISTICS; i++)
    {
        // Only gaps are filled; a value from the character's own file is never replaced.
        if (ch->c[i].type || !def->c[i].type)
            continue;
        if (def->c[i].type == CT_STRING)
        {
            // Each record frees its own strings, so sharing the pointer would free the same memory
            // twice.
            char *copy = BotMemCopyString(def->c[i].value.string);
            // Leaving before the type is written keeps the slot unset, so no getter meets a
            // missing string.
            if (!copy)
                continue;
            ch->c[i].value.string = copy;
        }
        else
            ch->c[i].value = def->c[i].value;
        ch->c[i].type = def->c[i].type;
    }
    return handle;
}

// Builds a new record between two levels, with its own copies of strings. Both sources stay in the
// table untouched.
static int BotBlendCharacters(const bot_character_record_t *first, const bot_character_record_t *second,
                              float skill)
{
    int handle = BotFreeCharacterHandle();
    if (!handle)
        return 0;
    auto *ch = (bot_character_record_t *)BotMemAllocCleared(sizeof(bot_character_record_t));
    if (!ch)
        return 0;
    K_strncpyz(ch->filename, first->filename, sizeof ch->filename);
    ch->skill = skill;
    // The wanted skill's place between the levels: 2.5 between 1 and 4 gives 0.5, so floats of 0.2
    // and 0.8 blend to 0.5.
    float scale = (skill - first->skill) / (second->skill - first->skill);
    for (int i = 0; i < MAX_CHARACTERISTICS; i++)
    {
        const bot_characteristic_t &a = first->c[i];
        const bot_characteristic_t &b = second->c[i];
        // Both sides must be floats. A float in the first record without a float partner in the
        // second leaves the slot unset.
        if (a.type == CT_FLOAT && b.type == CT_FLOAT)
        {
            ch->c[i].type = CT_FLOAT;
            ch->c[i].value._float = a.value._float + (b.value._float - a.value._float) * scale;
        }
        else if (a.type == CT_INTEGER)
        {
            // Integers, and strings below, come from the first record alone, whatever the second
            // holds.
            ch->c[i] = a;
        }
        else if (a.type == CT_STRING)
        {
            char *copy = BotMemCopyString(a.value.string);
            if (copy)
            {
                ch->c[i].type = CT_STRING;
                ch->c[i].value.string = copy;
            }
        }
    }
    // Stored under its fractional skill, so the next request for the same file and skill finds it
    // in the cache.
    botcharacters[handle] = ch;
    return handle;
}

// Answers a handle, or 0 on failure. Skill is first brought into 1 to 5, so 0.5 counts as 1 and 7
// as 5. Levels 1, 4 and 5 are loaded directly; everything else, 2 and 3 included, is blended.
int BotAcquireCharacter(const char *characterFile, float skill)
{
    if (skill < 1.0f)
        skill = 1.0f;
    else if (skill > 5.0f)
        skill = 5.0f;
    else if (skill != 1.0f && skill != 4.0f && skill != 5.0f)
    {
        int cached = BotCharacterCacheLookup(characterFile, skill);
        if (cached)
        {
            BotPrint(PRT_MESSAGE, "loaded cached skill %f from %s\n", skill, characterFile);
            return cached;
        }
        // Picks the levels on either side: 2 uses 1 and 4 with a scale of one third, while 4.5
        // uses 4 and 5.
        float low = skill < 4.0f ? 1.0f : 4.0f;
        float high = skill < 4.0f ? 4.0f : 5.0f;
        int first = BotLoadCharacterLevel(characterFile, low);
        if (!first)
            return 0;
        int second = BotLoadCharacterLevel(characterFile, high);
        // Without an upper level there is nothing to blend with, so the lower one serves as it is.
        if (!second)
            return first;
        int handle = BotBlendCharacters(botcharacters[first], botcharacters[second], skill);
        if (handle)
            BotDumpCharacter(botcharacters[handle]);
        return handle;
    }
    return BotLoadCharacterLevel(characterFile, skill);
}

void BotReleaseCharacter(int character)
{
    if (character <= 0 || character > MAX_CHARACTERS)
    {
        BotPrint(PRT_FATAL, "character handle %d out of range\n", character);
        return;
    }
    if (!botcharacters[character])
    {
        BotPrint(PRT_FATAL, "invalid character %d\n", character);
        return;
    }
    // Records normally stay loaded as the cache, and other users may hold the same handle. They
    // are freed here only in reload mode, and otherwise by BotCharactersShutdown.
    if (LibVarNumberOf("bot_reloadcharacters"))
        BotFreeCharacter(character);
}

// The characteristic of a valid handle and number that is set; null after printing why not.
static const bot_characteristic_t *BotCharacteristic(int character, int index)
{
    if (character <= 0 || character > MAX_CHARACTERS)
    {
        BotPrint(PRT_FATAL, "character handle %d out of range\n", character);
        return nullptr;
    }
    const bot_character_record_t *ch = botcharacters[character];
    if (!ch)
    {
        BotPrint(PRT_FATAL, "invalid character %d\n", character);
        return nullptr;
    }
    // The upper limit is exclusive, so number 80, which the loader accepts, cannot be read back.
    if (index < 0 || index >= MAX_CHARACTERISTICS)
    {
        BotPrint(PRT_ERROR, "characteristic %d does not exist\n", index);
        return nullptr;
    }
    if (!ch->c[index].type)
    {
        BotPrint(PRT_ERROR, "characteristic %d is not initialized\n", index);
        return nullptr;
    }
    // Points into the record itself, so it is valid only until that handle is freed.
    return &ch->c[index];
}

// Integers are converted; a string prints an error and gives 0. A 0 may therefore be a real value
// or a failure.
float BotCharacteristicAsFloat(int character, int index)
{
    const bot_characteristic_t *c = BotCharacteristic(character, index);
    if (!c)
        return 0;
    if (c->type == CT_INTEGER)
        return (float)c->value.integer;
    if (c->type == CT_FLOAT)
        return c->value._float;
    BotPrint(PRT_ERROR, "characteristic %d is not a float\n", index);
    return 0;
}

// Reversed bounds give 0 without a lookup. A missing value counts as 0 and is then clamped, so
// bounds of 0.2 and 1 answer 0.2.
float BotCharacteristicBoundedFloat(int character, int index, float min, float max)
{
    if (max < min)
    {
        BotPrint(PRT_ERROR, "cannot bound characteristic %d between %f and %f\n", index, min, max);
        return 0;
    }
    float value = BotCharacteristicAsFloat(character, index);
    return value < min ? min : value > max ? max : value;
}

int BotCharacteristicAsInt(int character, int index)
{
    const bot_characteristic_t *c = BotCharacteristic(character, index);
    if (!c)
        return 0;
    if (c->type == CT_INTEGER)
        return c->value.integer;
    // The conversion cuts toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (c->type == CT_FLOAT)
        return (int)c->value._float;
    BotPrint(PRT_ERROR, "characteristic %d is not a integer\n", index);
    return 0;
}

// Works like the float version: a missing value counts as 0 before clamping, so bounds of 1 and 10
// answer 1.
int BotCharacteristicBoundedInt(int character, int index, int min, int max)
{
    if (max < min)
    {
        BotPrint(PRT_ERROR, "cannot bound characteristic %d between %d and %d\n", index, min, max);
        return 0;
    }
    int value = BotCharacteristicAsInt(character, index);
    return value < min ? min : value > max ? max : value;
}

// Leaves the buffer untouched on every failure, so a caller that reads it regardless must set it
// beforehand. Numbers are not turned into text.
void BotCharacteristicAsString(int character, int index, char *buffer, int size)
{
    const bot_characteristic_t *c = BotCharacteristic(character, index);
    if (!c || !buffer || size < 1)
        return;
    if (c->type != CT_STRING)
    {
        BotPrint(PRT_ERROR, "characteristic %d is not a string\n", index);
        return;
    }
    K_strncpyz(buffer, c->value.string, size);
}

// Empties the table whatever bot_reloadcharacters says. A handle kept past this point is reported
// as invalid until a new load reuses it.
void BotCharactersShutdown()
{
    for (int handle = 1; handle <= MAX_CHARACTERS; handle++)
        BotFreeCharacter(handle);
}
