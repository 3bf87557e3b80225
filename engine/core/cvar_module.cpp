// Cvars seen from outside: game-module copies, info strings, and the renderer's services.
#include <cstring>
#include <sys/types.h>

#include "engine/core/cvar.h"
#include "engine/core/cvar_local.h"
#include "engine/core/error.h"
#include "engine/shared/info.h"
#include "engine/shared/k_string.h"

// Gives code outside the cvar table its view of it: modules hold copies that refer to a record by
// index, and info strings are rebuilt from the list on request. Registration creates or finds the
// record, stores its index and fills the copy through Cvar_Update, which modules' copies then
// depend on for later changes. Secret values are blanked in copies and left out of info strings.
void Cvar_RegisterForModule(module_cvar_t *copy, const char *name, const char *defaultValue, unsigned flags)
{
    cvar_record_t *var = Cvar_Get(name, defaultValue, flags);
    if (!copy)
        return;
    copy->handle = (int32_t)(var - Cvar_RecordAt(0));
    // Records start at count 1, so -1 never matches and the first update copies the value.
    copy->modificationCount = -1;
    Cvar_Update(copy);
}

void Cvar_Update(module_cvar_t *copy)
{
    // the handle comes from a module's memory: anything outside the table is refused
    if (copy->handle < 0 || copy->handle >= Cvar_SlotCount())
        Com_RaiseError(ERR_DROP, "Cvar_Update: handle out of range");
    const cvar_record_t *var = Cvar_RecordAt(copy->handle);
    // A removed record has no string; the copy then keeps what it last held.
    if (var->modificationCount == copy->modificationCount || !var->string)
        return;
    copy->modificationCount = var->modificationCount;

    bool secret = (var->flags & CVAR_SECRET) != 0;
    const char *text = secret ? "" : var->string;
    // 255 characters plus the terminator just fit; 256 raise the error.
    if (strlen(text) + 1 > MAX_CVAR_VALUE_STRING)
        Com_RaiseError(ERR_DROP, "Cvar_Update: src %s length %zd exceeds MAX_CVAR_VALUE_STRING", text,
                       (ssize_t)strlen(text));
    K_strncpyz(copy->string, text, MAX_CVAR_VALUE_STRING);
    copy->value = secret ? 0.0f : var->value;
    copy->integer = secret ? 0 : var->integer;
}

// Lets one loop serve both buffer sizes.
typedef bool (*info_setter_t)(char *info, const char *key, const char *value);

// Pairs of every cvar with any of the mask's bits, in list order; secrets never go in.
static const char *Cvar_FillInfo(char *info, unsigned mask, info_setter_t set)
{
    info[0] = 0;
    for (cvar_record_t *var = Cvar_FirstRecord(); var; var = var->next)
    {
        if ((var->flags & mask) && !(var->flags & CVAR_SECRET))
            set(info, var->name, var->string);
    }
    return info;
}

const char *Cvar_BuildInfo(unsigned mask)
{
    // The next call overwrites this buffer, so a caller that keeps the text must copy it, as
    // Cvar_CopyInfo does.
    static char info[MAX_INFO_STRING];
    return Cvar_FillInfo(info, mask, Info_SetValueForKey);
}

const char *Cvar_BuildInfoBig(unsigned mask)
{
    static char info[BIG_INFO_STRING];
    return Cvar_FillInfo(info, mask, Info_SetValueForKey_Big);
}

void Cvar_CopyInfo(unsigned mask, char *buffer, int size)
{
    K_strncpyz(buffer, Cvar_BuildInfo(mask), size);
}

void Cvar_SetRange(cvar_record_t *record, float minimum, float maximum, bool integral)
{
    record->rangeMin = minimum;
    record->rangeMax = maximum;
    record->integral = integral;
    record->hasRange = true;
    Cvar_Assign(record->name, record->string, true);
}

cvar_record_t *Cvar_GetTagged(int tag, const char *name)
{
    // The empty default leaves an existing default alone and lets a later owner supply one.
    cvar_record_t *var = Cvar_Get(name, "", 0);
    var->tag = tag;
    return var;
}
