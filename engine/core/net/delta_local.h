// Helpers shared by the entity and player-state delta coders.
#pragma once
#include <cstdint>
#include <cstring>

#include "engine/shared/game_states.h"
#include "engine/shared/msg.h"

// Fields are compared and moved as 32-bit words, never as floats (-0.0 and NaN patterns
// survive).
inline uint32_t Delta_Word(const void *record, const delta_field_t *field)
{
    uint32_t word;
    memcpy(&word, (const uint8_t *)record + field->offset, sizeof(word));
    return word;
}

inline void Delta_SetWord(void *record, const delta_field_t *field, uint32_t word)
{
    memcpy((uint8_t *)record + field->offset, &word, sizeof(word));
}

// One more than the index of the last row whose words differ (0 when none).
int Delta_ChangeCount(const delta_field_t *fields, int count, const void *from, const void *to);
// The first count rows of a table: a changed bit per row, then the new value; with zeroFlag a
// changed row also says whether its new word is zero (and then sends no value).
void Delta_WriteFields(msg_t *msg, const delta_field_t *fields, int count, const void *from, const void *to,
                       bool zeroFlag);
// A float as 0 and a biased 13-bit integer, or 1 and its 32 raw bits.
void Delta_WriteFloat(msg_t *msg, uint32_t word);
// The inverse; with print set, "%s:%i " for a nonzero small value or "%s:%f " for a raw
// one, with the field's name.
uint32_t Delta_ReadFloat(msg_t *msg, const char *name, bool print);
// The inverse (a negative count sign-extends); prints a nonzero value when print is set.
uint32_t Delta_ReadValue(msg_t *msg, const delta_field_t *field, bool print);
