// The cvar table: registration, the set path, lookups, "C"-locale numbers, "seta" archiving.
#include "engine/core/cvar.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/core/cmd.h"
#include "engine/core/cmdline.h"
#include "engine/core/cvar_local.h"
#include "engine/core/error.h"
#include "engine/core/fs.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"
#include "engine/shared/k_string.h"

// The table is filled in order and never compacted, so handles (indexes) stay valid.
static cvar_record_t cvar_table[MAX_CVARS];
// Counts slots ever handed out, including those of removed records. It grows by one per creation
// and returns to 0 only in Cvar_Shutdown, so removing a cvar makes no room under MAX_CVARS.
static int cvar_slotCount;
static cvar_record_t *cvar_list; // newest first
static cvar_record_t *cvar_hash[CVAR_HASH_SIZE];
// Record of "sv_cheats", kept so the cheat test needs no lookup. It is null before Cvar_Setup and
// after Cvar_Shutdown, which counts as cheats off. Its CVAR_ROM flag makes cvar_restart skip it,
// so the pointer is not left on a removed record.
static cvar_record_t *cvar_cheats;
unsigned cvar_changedFlags;

// The weight grows with the position, so the order of letters matters: "ab" sums 97*119 + 98*120 =
// 23303 and lands in bucket 7, "ba" sums 23302 and lands in bucket 6.
int Cvar_HashName(const char *name)
{
    // unsigned, so a long name (a module may pass any) wraps instead of overflowing; the
    // low bits are the same either way
    unsigned hash = 0;
    for (int i = 0; name[i]; i++)
    {
        char c = name[i];
        // Folding has to go with the case-blind compare in Cvar_FindRecord; without it "Foo" and
        // "foo" could fall in different buckets and become two cvars.
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
        // The int8_t cast gives bytes above 127 the same negative value whether the platform's
        // char is signed or not.
        hash += (unsigned)((int8_t)c * (i + 119));
    }
    // The mask works as a modulo only while CVAR_HASH_SIZE is a power of two.
    return (int)(hash & (CVAR_HASH_SIZE - 1));
}

// Names that cannot appear in info strings or command lines are replaced by "BADNAME".
static const char *Cvar_ValidatedName(const char *name)
{
    if (strchr(name, '\\') || strchr(name, '"') || strchr(name, ';'))
    {
        Com_PrintMessage("invalid cvar name string: %s\n", name);
        // All refused names share this one cvar, so a second bad registration finds the record
        // made by the first.
        return "BADNAME";
    }
    return name;
}

// Gives null for a null name. A removed record is not found, because Cvar_RemoveRecord takes it
// out of its bucket.
cvar_record_t *Cvar_FindRecord(const char *name)
{
    if (!name)
        return nullptr;
    for (cvar_record_t *var = cvar_hash[Cvar_HashName(name)]; var; var = var->hashNext)
    {
        if (!K_CompareNoCase(name, var->name))
            return var;
    }
    return nullptr;
}

// Has to follow each change of string, or value and integer lag behind the text. The two readings
// are independent: "1.9" gives 1.9 and 1.
static void Cvar_ReadNumbers(cvar_record_t *var)
{
    var->value = Cvar_ParseFloat(var->string);
    var->integer = Cvar_ParseInt(var->string);
}

// Replaces a small-zone string field by a copy of text.
static void Cvar_ReplaceString(char **field, const char *text)
{
    // The copy is made before the old string is freed, so text may point into the very field being
    // replaced.
    char *copy = Z_DupString(text);
    if (*field)
        Z_Free(*field);
    *field = copy;
}

static void Cvar_FreeString(char **field)
{
    if (*field)
        Z_Free(*field);
    *field = nullptr;
}

// Each field ends up null, so Cvar_Shutdown can run this again on a slot that Cvar_RemoveRecord
// already emptied.
static void Cvar_FreeStrings(cvar_record_t *var)
{
    Cvar_FreeString(&var->name);
    Cvar_FreeString(&var->string);
    Cvar_FreeString(&var->latchedString);
    Cvar_FreeString(&var->defaultString);
}

// Does not look for a duplicate: callers must have validated the name and failed to find it. The
// first value doubles as the default, so a cvar made by a user's set resets to that value until an
// owner brings a default.
static cvar_record_t *Cvar_Create(const char *name, const char *defaultValue, unsigned flags)
{
    if (cvar_slotCount >= MAX_CVARS)
        Com_RaiseError(ERR_FATAL, "MAX_CVARS");
    cvar_record_t *var = &cvar_table[cvar_slotCount++];
    *var = cvar_record_t{};
    var->name = Z_DupString(name);
    var->string = Z_DupString(defaultValue);
    var->defaultString = Z_DupString(defaultValue);
    var->modified = true;
    var->modificationCount = 1;
    Cvar_ReadNumbers(var);
    var->flags = flags;

    var->next = cvar_list;
    cvar_list = var;
    int hash = Cvar_HashName(var->name);
    var->hashNext = cvar_hash[hash];
    cvar_hash[hash] = var;
    return var;
}

// For an existing cvar the current value is kept; the arguments only affect the default and add
// flags. Flags from earlier registrations stay, apart from the user-created mark.
cvar_record_t *Cvar_Get(const char *name, const char *defaultValue, unsigned flags)
{
    if (!name || !defaultValue)
        Com_RaiseError(ERR_FATAL, "Cvar_Get: NULL parameter");
    name = Cvar_ValidatedName(name);

    cvar_record_t *var = Cvar_FindRecord(name);
    if (!var)
        return Cvar_Create(name, defaultValue, flags);

    // An owner registers a cvar that a set created: it is no longer the user's to remove
    // (the owner keeps the pointer), even when the owner's default is empty.
    if ((var->flags & CVAR_USER_CREATED) && !(flags & CVAR_USER_CREATED))
    {
        var->flags &= ~CVAR_USER_CREATED;
        if (defaultValue[0])
        {
            // After "set foo 5" both value and default are "5"; an owner registering foo with "1"
            // leaves the value at "5" but makes "1" what a reset returns to.
            Cvar_ReplaceString(&var->defaultString, defaultValue);
            cvar_changedFlags |= flags;
        }
    }
    var->flags |= flags;

    // An empty default counts as not given yet, so a later registration may fill it in. Once there
    // is one, a different default is only reported and the first stays.
    if (!var->defaultString[0])
        Cvar_ReplaceString(&var->defaultString, defaultValue);
    else if (defaultValue[0] && strcmp(var->defaultString, defaultValue))
        Com_PrintDeveloperMessage("Warning: cvar \"%s\" given initial values: \"%s\" and \"%s\"\n", var->name,
                                  var->defaultString, defaultValue);

    // a latched value takes effect when the owner registers the cvar again
    if (var->latchedString)
    {
        char *latched = var->latchedString;
        // The pending text is detached first: left in the record, it would equal the value passed
        // to Cvar_Assign, which would return without applying it.
        var->latchedString = nullptr;
        Cvar_Assign(var->name, latched, true);
        Z_Free(latched);
    }
    return var;
}

static bool Cvar_CheatsAllowed()
{
    return cvar_cheats && cvar_cheats->integer;
}

// Finds or creates the record, stops if the text is the same, then applies the user rules, and
// only then replaces the string. A forced set skips the read-only, write-protect, latch and cheat
// tests.
cvar_record_t *Cvar_Assign(const char *name, const char *value, bool force)
{
    name = Cvar_ValidatedName(name);
    cvar_record_t *var = Cvar_FindRecord(name);
    if (!var)
    {
        if (!value)
            return nullptr;
        // Only an unforced set marks the record as user-created, which is what lets cvar_restart
        // remove it instead of resetting it.
        return Cvar_Create(name, value, force ? 0u : (unsigned)CVAR_USER_CREATED);
    }

    if (!value)
        value = var->defaultString;
    // A latched cvar is compared with its pending text, so a user can take a change back: with
    // string "4" and "8" pending, setting "8" stops here, while setting "4" goes on and replaces
    // the pending "8".
    const char *current =
        ((var->flags & CVAR_LATCH) && var->latchedString) ? var->latchedString : var->string;
    if (!strcmp(value, current))
        return var;

    // Raised before the latch branch, since archiving writes the pending text and a latched change
    // therefore also needs saving.
    cvar_changedFlags |= var->flags;

    if (!force)
    {
        if (var->flags & CVAR_ROM)
        {
            Com_PrintMessage("%s is read only.\n", var->name);
            return var;
        }
        if (var->flags & CVAR_INIT)
        {
            Com_PrintMessage("%s is write protected.\n", var->name);
            return var;
        }
        if (var->flags & CVAR_LATCH)
        {
            if (var->latchedString)
            {
                if (!strcmp(value, var->latchedString))
                    return var;
                Cvar_FreeString(&var->latchedString);
            }
            else if (!strcmp(value, var->string))
                return var;
            Com_PrintMessage("%s will be changed upon restarting.\n", var->name);
            var->latchedString = Z_DupString(value);
            // The count and modified go up although string, value and integer keep the old reading
            // until Cvar_Get applies the pending text.
            var->modificationCount++;
            var->modified = true;
            return var;
        }
        if ((var->flags & CVAR_CHEAT) && !Cvar_CheatsAllowed())
        {
            Com_PrintMessage("%s is cheat protected.\n", var->name);
            return var;
        }
    }
    else
        Cvar_FreeString(&var->latchedString);

    // Reached by a forced set back to the current value while another was pending: the latch is
    // gone by now, and the count stays as it was because the string does not change.
    if (!strcmp(value, var->string))
        return var;
    var->modified = true;
    var->modificationCount++;
    Cvar_ReplaceString(&var->string, value);
    Cvar_ReadNumbers(var);
    return var;
}

cvar_record_t *Cvar_ForceSet(const char *name, const char *value)
{
    return Cvar_Assign(name, value, true);
}

cvar_record_t *Cvar_SetAsUser(const char *name, const char *value)
{
    return Cvar_Assign(name, value, false);
}

// 3.0 is stored as "3" and 0.5 as "0.500000".
void Cvar_SetNumber(const char *name, float value)
{
    char text[32];
    // The range test comes first because converting a float outside int's range is undefined. The
    // constant rounds to 2147483648 as a float, so "<" is needed to keep that value out, and NaN
    // fails the comparison too.
    if (std::fabs(value) < 2147483647.0f && value == (float)(int)value)
        Com_sprintf(text, sizeof(text), "%i", (int)value);
    else
        Com_sprintf(text, sizeof(text), "%f", value);
    Cvar_Assign(name, text, true);
}

void Cvar_RestoreDefault(const char *name)
{
    Cvar_Assign(name, nullptr, false);
}

void Cvar_SetNumberAsDefault(const char *name, float value)
{
    Cvar_SetNumber(name, value);
    cvar_record_t *var = Cvar_FindRecord(name);
    if (!var)
        return;
    Z_Free(var->defaultString);
    // Copied from the stored string, not formatted again, so value and default are the same text
    // and a later reset sees no change.
    var->defaultString = Z_DupString(var->string);
}

float Cvar_FloatValue(const char *name)
{
    cvar_record_t *var = Cvar_FindRecord(name);
    return var ? var->value : 0.0f;
}

int Cvar_IntValue(const char *name)
{
    cvar_record_t *var = Cvar_FindRecord(name);
    return var ? var->integer : 0;
}

// The pointer is the record's own string, which the next change of the cvar frees; a caller that
// keeps the text must copy it.
const char *Cvar_StringValue(const char *name)
{
    cvar_record_t *var = Cvar_FindRecord(name);
    return var ? var->string : "";
}

void Cvar_CopyStringValueForModule(const char *name, char *buffer, int size)
{
    cvar_record_t *var = Cvar_FindRecord(name);
    K_strncpyz(buffer, (var && !(var->flags & CVAR_SECRET)) ? var->string : "", size);
}

// Test for -1 before testing bits: it has every bit set, so a missing cvar would seem to carry
// each flag.
int Cvar_FlagsOf(const char *name)
{
    cvar_record_t *var = Cvar_FindRecord(name);
    return var ? (int)var->flags : -1;
}

void Cvar_ResetCheatVars()
{
    for (cvar_record_t *var = cvar_list; var; var = var->next)
    {
        if (!(var->flags & CVAR_CHEAT))
            continue;
        // Dropped before the set, because Cvar_Assign compares with pending text first: with
        // string "2", default "1" and "1" pending, it would return and leave "2" in force.
        Cvar_FreeString(&var->latchedString);
        if (strcmp(var->string, var->defaultString))
            Cvar_Assign(var->name, var->defaultString, true);
    }
}

void Cvar_Setup()
{
    cvar_cheats = Cvar_Get("sv_cheats", "1", CVAR_ROM | CVAR_SYSTEMINFO);
    Cmd_AddCommand("toggle", Cvar_Toggle_f);
    Cmd_AddCommand("set", Cvar_Set_f);
    // The three flagged forms share a handler, which tells them apart by the command word in
    // argument 0.
    Cmd_AddCommand("sets", Cvar_SetWithFlag_f);
    Cmd_AddCommand("setu", Cvar_SetWithFlag_f);
    Cmd_AddCommand("seta", Cvar_SetWithFlag_f);
    Cmd_AddCommand("reset", Cvar_Reset_f);
    Cmd_AddCommand("cvarlist", Cvar_List_f);
    Cmd_AddCommand("cvar_restart", Cvar_Restart_f);
}

// Unlinks a record from the list and its hash bucket and frees its strings; the table slot
// stays used, so a module handle to it finds a record without a string.
void Cvar_RemoveRecord(cvar_record_t *var)
{
    // Walking the links instead of the records lets the head and a middle entry be unlinked in the
    // same way.
    for (cvar_record_t **link = &cvar_list; *link; link = &(*link)->next)
    {
        if (*link == var)
        {
            *link = var->next;
            break;
        }
    }
    // The bucket is computed from the name, so this must run before the strings are freed.
    for (cvar_record_t **link = &cvar_hash[Cvar_HashName(var->name)]; *link; link = &(*link)->hashNext)
    {
        if (*link == var)
        {
            *link = var->hashNext;
            break;
        }
    }
    // Clearing next means a caller walking the list must have read it beforehand, as
    // Cvar_Restart_f does.
    var->next = var->hashNext = nullptr;
    Cvar_FreeStrings(var);
}

cvar_record_t *Cvar_FirstRecord()
{
    return cvar_list;
}

// The callback must not remove the cvar it is given: that clears next and ends the walk early.
void Cvar_VisitNames(void (*callback)(const char *name))
{
    for (cvar_record_t *var = cvar_list; var; var = var->next)
        if (var->name)
            callback(var->name);
}

int Cvar_SlotCount()
{
    return cvar_slotCount;
}

// A slot whose record was removed is still returned, with null strings, so callers must check
// before reading them.
cvar_record_t *Cvar_RecordAt(int index)
{
    if (index < 0 || index >= cvar_slotCount)
        return nullptr;
    return &cvar_table[index];
}

void Cvar_Shutdown()
{
    // Goes through slots, not the list, because removed records are no longer linked. Pointers
    // obtained earlier from Cvar_Get then refer to blank records.
    for (int i = 0; i < cvar_slotCount; i++)
    {
        cvar_record_t *var = &cvar_table[i];
        Cvar_FreeStrings(var);
        *var = cvar_record_t{};
    }
    cvar_slotCount = 0;
    cvar_list = nullptr;
    memset(cvar_hash, 0, sizeof(cvar_hash));
    cvar_cheats = nullptr;
    cvar_changedFlags = 0;
}

// Skips blanks and one sign; returns the first character after them.
static const char *Cvar_SkipBlanksAndSign(const char *text, bool *negative)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        text++;
    *negative = false;
    // Takes one sign only: "--5" leaves "-5", and both callers then refuse it because no digit
    // comes first.
    if (*text == '+' || *text == '-')
        *negative = *text++ == '-';
    return text;
}

float Cvar_ParseFloat(const char *text)
{
    bool negative;
    text = Cvar_SkipBlanksAndSign(text, &negative);
    // only decimal numbers: no second sign, no "inf", "nan" or hexadecimal forms
    bool digitFirst = (*text >= '0' && *text <= '9') || (*text == '.' && text[1] >= '0' && text[1] <= '9');
    if (!digitFirst)
        return 0.0f;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return 0.0f;
    double value = 0.0;
    // Reading stops at the first character that does not fit, so "12abc" gives 12, and exponents
    // count: "1e3" gives 1000.
    auto result = std::from_chars(text, text + strlen(text), value, std::chars_format::general);
    // The range is checked while still in double, since narrowing a value beyond float's range is
    // undefined; "1e39" gives 0.
    if (result.ec != std::errc() || !std::isfinite(value) ||
        std::fabs(value) > std::numeric_limits<float>::max())
        return 0.0f;
    return (float)(negative ? -value : value);
}

// Takes leading digits only, so it can differ from the float reading: "1e3" gives 1 and ".5" gives
// 0.
int32_t Cvar_ParseInt(const char *text)
{
    bool negative;
    text = Cvar_SkipBlanksAndSign(text, &negative);
    if (*text < '0' || *text > '9')
        return 0;
    int64_t value = 0;
    auto result = std::from_chars(text, text + strlen(text), value);
    // On overflow from_chars leaves value at 0, so the error code has to decide: twenty nines
    // clamp to 2147483647.
    if (result.ec == std::errc::result_out_of_range)
        return negative ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    // Cannot overflow, as value is not negative here; "-3000000000" is negated in 64 bits and then
    // clamped to -2147483648.
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return (int32_t)value;
}

void Cvar_FormatArchived(cvar_line_writer_t writer)
{
    // Name and value together stay below the limit; the 64 extra bytes are for the command word
    // and the rest of the line around them.
    char line[CVAR_ARCHIVE_LINE_LIMIT + 64];

    for (cvar_record_t *var = Cvar_FirstRecord(); var; var = var->next)
    {
        if (!(var->flags & CVAR_ARCHIVE) || (var->flags & CVAR_SECRET))
            continue; // secrets are never stored in the clear
        // The pending text is preferred, so a change waiting for a restart is not lost when the
        // process ends first.
        const char *text = var->latchedString ? var->latchedString : var->string;
        if (strlen(var->name) + strlen(text) >= CVAR_ARCHIVE_LINE_LIMIT)
        {
            Com_PrintMessage("^3WARNING: value of variable \"%s\" too long to write to file\n", var->name);
            continue;
        }
        if (!Com_FormatConfigLine(line, sizeof(line), "seta", var->name, text))
        {
            Com_PrintMessage("^3WARNING: name of variable \"%s\" can't be written to file\n", var->name);
            continue;
        }
        writer(line);
    }
}

// The writer callback receives only the line, so the handle travels through this variable, which
// is set just for the length of one Cvar_WriteArchived call.
static int cvar_archiveHandle;

static void Cvar_WriteArchivedLine(const char *line)
{
    FS_Write(line, (int)strlen(line), cvar_archiveHandle);
}

void Cvar_WriteArchived(int fileHandle)
{
    cvar_archiveHandle = fileHandle;
    Cvar_FormatArchived(Cvar_WriteArchivedLine);
    cvar_archiveHandle = 0;
}
