// Internal links between the cvar files (not for other subsystems).
#pragma once
#include "engine/core/cvar.h"

// Head of the list of all cvars, newest first.
cvar_record_t *Cvar_FirstRecord();
// Unlinks from the list and the hash bucket and frees the strings; the slot stays used.
void Cvar_RemoveRecord(cvar_record_t *var);
// What listings and printing show for a secret value.
constexpr const char *CVAR_HIDDEN_TEXT = "<hidden>";
// The value to show (listings, typing the name): hidden for a secret cvar.
inline const char *Cvar_ShownText(const cvar_record_t *var, const char *text)
{
    return (var->flags & CVAR_SECRET) ? CVAR_HIDDEN_TEXT : text;
}
