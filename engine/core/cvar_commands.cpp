// The cvar console commands: toggle, set and its flagged forms, reset, cvarlist, cvar_restart,
// and a cvar's name typed as a command.
#include <cmath>
#include <cstring>

#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/cvar_local.h"
#include "engine/core/print.h"
#include "engine/shared/k_string.h"

// Turns tokenised console lines into calls on the cvar table. Changes to a named cvar go through
// Cvar_Assign unforced, so read-only, latch and cheat rules apply to what is typed, while
// cvar_restart forces its resets. The flagged forms run the plain set first and then mark the
// record it found or made. Values are printed through Cvar_ShownText, which hides secrets.
constexpr int SET_JOIN_LIMIT = 1022; // "set" joins its value words to fewer characters

int Cvar_RunAsCommand()
{
    cvar_record_t *var = Cvar_FindRecord(Cmd_ArgAt(0));
    if (!var)
        return 0;
    if (Cmd_ArgCount() == 1)
    {
        Com_PrintMessage("\"%s\" is:\"%s^7\" default:\"%s^7\"\n", var->name, Cvar_ShownText(var, var->string),
                         Cvar_ShownText(var, var->defaultString));
        if (var->latchedString)
            Com_PrintMessage("latched: \"%s\"\n", Cvar_ShownText(var, var->latchedString));
        return 1;
    }
    // Only the first word after the name counts: "foo 1 2" stores "1", whereas "set foo 1 2"
    // stores "1 2".
    Cvar_Assign(var->name, Cmd_ArgAt(1), false);
    return 1;
}

void Cvar_Toggle_f()
{
    if (Cmd_ArgCount() != 2)
    {
        Com_PrintMessage("usage: toggle <variable>\n");
        return;
    }
    float value = Cvar_FloatValue(Cmd_ArgAt(1));
    // Truncation makes 0.5 count as off, so it becomes "1", while 2 becomes "0". A missing cvar
    // reads as 0 and is created with "1".
    Cvar_SetAsUser(Cmd_ArgAt(1), std::trunc(value) == 0.0f ? "1" : "0");
}

void Cvar_Set_f()
{
    int count = Cmd_ArgCount();
    if (count < 3)
    {
        Com_PrintMessage("usage: set <variable> <value>\n");
        return;
    }
    char combined[SET_JOIN_LIMIT + 2];
    int length = 0;
    combined[0] = 0;
    for (int i = 2; i < count; i++)
    {
        const char *word = Cmd_ArgAt(i);
        int separator = i > 2 ? 1 : 0;
        int wordLength = (int)strlen(word);
        // Words are kept whole: the first that does not fit ends the join. At most 1021 characters
        // plus the terminator are stored.
        if (length + separator + wordLength >= SET_JOIN_LIMIT)
            break;
        if (separator)
            combined[length++] = ' ';
        // The extra byte is the terminator, so combined is a complete string whenever the loop
        // stops.
        memcpy(combined + length, word, wordLength + 1);
        length += wordLength;
    }
    Cvar_SetAsUser(Cmd_ArgAt(1), combined);
}

// The flagged set commands and the flag each adds.
struct set_with_flag_t
{
    const char *command;
    unsigned flag;
    const char *usage;
};
static const set_with_flag_t cvar_setWithFlag[] = {
    {"setu", CVAR_USERINFO, "usage: setu <variable> <value>\n"},
    {"sets", CVAR_SERVERINFO, "usage: sets <variable> <value>\n"},
    {"seta", CVAR_ARCHIVE, "usage: seta <variable> <value>\n"},
};

void Cvar_SetWithFlag_f()
{
    const set_with_flag_t *form = nullptr;
    for (const set_with_flag_t &f : cvar_setWithFlag)
    {
        if (!K_CompareNoCase(Cmd_ArgAt(0), f.command))
            form = &f;
    }
    if (!form)
        return;
    // Unlike plain "set", a value of several words has to arrive as one argument.
    if (Cmd_ArgCount() != 3)
    {
        Com_PrintMessage("%s", form->usage);
        return;
    }
    Cvar_Set_f();
    cvar_record_t *var = Cvar_FindRecord(Cmd_ArgAt(1));
    // Done after the set, which may be what creates the record.
    if (var)
        var->flags |= form->flag;
}

// A missing name changes nothing, because Cvar_Assign creates no record from a null value.
void Cvar_Reset_f()
{
    if (Cmd_ArgCount() != 2)
    {
        Com_PrintMessage("usage: reset <variable>\n");
        return;
    }
    Cvar_RestoreDefault(Cmd_ArgAt(1));
}

// Listing columns: letter and flag, in print order.
struct cvar_column_t
{
    char letter;
    unsigned flag;
};
static const cvar_column_t cvar_columns[] = {
    {'S', CVAR_SERVERINFO}, {'U', CVAR_USERINFO}, {'R', CVAR_ROM},   {'I', CVAR_INIT},
    {'A', CVAR_ARCHIVE},    {'L', CVAR_LATCH},    {'C', CVAR_CHEAT},
};

void Cvar_List_f()
{
    const char *filter = Cmd_ArgCount() > 1 ? Cmd_ArgAt(1) : nullptr;
    int total = 0;
    for (cvar_record_t *var = Cvar_FirstRecord(); var; var = var->next)
    {
        // Counted before the filter, so the total covers the whole list. The index count below can
        // be higher, since removed cvars keep their slots.
        total++;
        if (filter && !Com_MatchPattern(filter, var->name, false))
            continue;
        // Sized from the column table, one character each plus the terminator, so a new column
        // needs no change here.
        char columns[sizeof(cvar_columns) / sizeof(cvar_columns[0]) + 1];
        int n = 0;
        for (const cvar_column_t &column : cvar_columns)
            columns[n++] = (var->flags & column.flag) ? column.letter : ' ';
        columns[n] = 0;
        Com_PrintMessage("%s %s \"%s\"\n", columns, var->name, Cvar_ShownText(var, var->string));
    }
    Com_PrintMessage("\n%i total cvars\n", total);
    Com_PrintMessage("%i cvar indexes\n", Cvar_SlotCount());
}

void Cvar_Restart_f()
{
    cvar_record_t *var = Cvar_FirstRecord();
    while (var)
    {
        // Read first, because Cvar_RemoveRecord clears the record's next.
        cvar_record_t *next = var->next;
        if (!(var->flags & (CVAR_ROM | CVAR_INIT | CVAR_NORESTART)))
        {
            if (var->flags & CVAR_USER_CREATED)
                Cvar_RemoveRecord(var); // no owner registered it, so nobody holds it
            else
                Cvar_Assign(var->name, var->defaultString, true);
        }
        var = next;
    }
}
