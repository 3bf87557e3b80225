// The delta field tables of entity and player states, and their common float coding.
#include <cstddef>

#include "engine/core/net/delta.h"
#include "engine/core/net/delta_local.h"
#include "engine/core/net/msg.h"
#include "engine/core/print.h"

// Describes each transmitted member by name, byte offset and bit count, and codes those members as
// 32-bit words. A writer gets the row count from Delta_ChangeCount, sends it, and passes it to
// Delta_WriteFields; the readers walk the same rows and call Delta_ReadValue. The message holds no
// row names or widths, so both ends need identical tables: moving a row or changing its bits
// changes the format. A bit count of 0 selects the float coding, a negative one a signed integer.
#define ENT_FIELD(f, bits)                                                                                   \
    {                                                                                                        \
#f, (int32_t)offsetof(ent_state_t, f), bits                                                          \
    }
// The offset belongs to pl_state_t. The coders take untyped records, so the compiler will not
// notice this table being used with an entity state.
#define PL_FIELD(f, bits)                                                                                    \
    {                                                                                                        \
#f, (int32_t)offsetof(pl_state_t, f), bits                                                           \
    }

// Transmission order: the rows most likely to change come first, which keeps the change
// count small.
const delta_field_t delta_entityFields[ENTITY_FIELD_COUNT] = {
    ENT_FIELD(pos.trTime, 32),
    ENT_FIELD(pos.trBase[0], 0),
    ENT_FIELD(pos.trBase[1], 0),
    ENT_FIELD(pos.trDelta[0], 0),
    ENT_FIELD(pos.trDelta[1], 0),
    ENT_FIELD(pos.trBase[2], 0),
    ENT_FIELD(apos.trBase[1], 0),
    ENT_FIELD(pos.trDelta[2], 0),
    ENT_FIELD(apos.trBase[0], 0),
    ENT_FIELD(event, 10),
    ENT_FIELD(angles2[1], 0),
    ENT_FIELD(eType, 8),
    ENT_FIELD(torsoAnim, 8),
    ENT_FIELD(eventParm, 8),
    ENT_FIELD(legsAnim, 8),
    ENT_FIELD(groundEntityNum, GENTITYNUM_BITS),
    ENT_FIELD(pos.trType, 8),
    ENT_FIELD(eFlags, 19),
    ENT_FIELD(otherEntityNum, GENTITYNUM_BITS),
    ENT_FIELD(weapon, 8),
    ENT_FIELD(clientNum, 8),
    ENT_FIELD(angles[1], 0),
    ENT_FIELD(pos.trDuration, 32),
    ENT_FIELD(apos.trType, 8),
    ENT_FIELD(origin[0], 0),
    ENT_FIELD(origin[1], 0),
    ENT_FIELD(origin[2], 0),
    ENT_FIELD(solid, 24),
    ENT_FIELD(powerups, 16),
    ENT_FIELD(modelindex, 8),
    ENT_FIELD(otherEntityNum2, GENTITYNUM_BITS),
    ENT_FIELD(loopSound, 8),
    ENT_FIELD(generic1, 8),
    ENT_FIELD(origin2[2], 0),
    ENT_FIELD(origin2[0], 0),
    ENT_FIELD(origin2[1], 0),
    ENT_FIELD(modelindex2, 8),
    ENT_FIELD(angles[0], 0),
    ENT_FIELD(time, 32),
    ENT_FIELD(apos.trTime, 32),
    ENT_FIELD(apos.trDuration, 32),
    ENT_FIELD(apos.trBase[2], 0),
    ENT_FIELD(apos.trDelta[0], 0),
    ENT_FIELD(apos.trDelta[1], 0),
    ENT_FIELD(apos.trDelta[2], 0),
    ENT_FIELD(time2, 32),
    ENT_FIELD(angles[2], 0),
    ENT_FIELD(angles2[0], 0),
    ENT_FIELD(angles2[2], 0),
    ENT_FIELD(constantLight, 32),
    ENT_FIELD(frame, 16),
};

// The signed rows are weaponTime, pm_time and viewheight. With a plain 16 instead of -16, a
// weaponTime of -1 would come back as 65535. Widths also bound the values: weapon has 5 bits and
// so carries 0 to 31.
const delta_field_t delta_playerFields[PLAYER_FIELD_COUNT] = {
    PL_FIELD(commandTime, 32),
    PL_FIELD(origin[0], 0),
    PL_FIELD(origin[1], 0),
    PL_FIELD(bobCycle, 8),
    PL_FIELD(velocity[0], 0),
    PL_FIELD(velocity[1], 0),
    PL_FIELD(viewangles[1], 0),
    PL_FIELD(viewangles[0], 0),
    PL_FIELD(weaponTime, -16),
    PL_FIELD(origin[2], 0),
    PL_FIELD(velocity[2], 0),
    PL_FIELD(legsTimer, 8),
    PL_FIELD(pm_time, -16),
    PL_FIELD(eventSequence, 16),
    PL_FIELD(torsoAnim, 8),
    PL_FIELD(movementDir, 4),
    PL_FIELD(events[0], 8),
    PL_FIELD(legsAnim, 8),
    PL_FIELD(events[1], 8),
    PL_FIELD(pm_flags, 16),
    PL_FIELD(groundEntityNum, GENTITYNUM_BITS),
    PL_FIELD(weaponstate, 4),
    PL_FIELD(eFlags, 16),
    PL_FIELD(externalEvent, 10),
    PL_FIELD(gravity, 16),
    PL_FIELD(speed, 16),
    PL_FIELD(delta_angles[1], 16),
    PL_FIELD(externalEventParm, 8),
    PL_FIELD(viewheight, -8),
    PL_FIELD(damageEvent, 8),
    PL_FIELD(damageYaw, 8),
    PL_FIELD(damagePitch, 8),
    PL_FIELD(damageCount, 8),
    PL_FIELD(generic1, 8),
    PL_FIELD(pm_type, 8),
    PL_FIELD(delta_angles[0], 16),
    PL_FIELD(delta_angles[2], 16),
    PL_FIELD(torsoTimer, 12),
    PL_FIELD(eventParms[0], 8),
    PL_FIELD(eventParms[1], 8),
    PL_FIELD(clientNum, 8),
    PL_FIELD(weapon, 5),
    PL_FIELD(viewangles[2], 0),
    PL_FIELD(grapplePoint[0], 0),
    PL_FIELD(grapplePoint[1], 0),
    PL_FIELD(grapplePoint[2], 0),
    PL_FIELD(jumppad_ent, GENTITYNUM_BITS),
    PL_FIELD(loopSound, 16),
};

// Runs through the whole table and remembers the last difference instead of stopping at the first.
// With changes in commandTime (row 0) and weaponTime (row 8) the result is 9, and the unchanged
// rows between them are still covered.
int Delta_ChangeCount(const delta_field_t *fields, int count, const void *from, const void *to)
{
    int lc = 0;
    for (int i = 0; i < count; i++)
    {
        if (Delta_Word(from, &fields[i]) != Delta_Word(to, &fields[i]))
            lc = i + 1;
    }
    return lc;
}

void Delta_WriteFloat(msg_t *msg, uint32_t word)
{
    float value;
    memcpy(&value, &word, sizeof(value));
    // The short form only when it gives back the very same word: -0.0 and NaN go raw.
    if (value >= -FLOAT_INT_BIAS && value < FLOAT_INT_BIAS)
    {
        // The range test has to come before this cast, since converting an out-of-range float to
        // int is undefined. NaN fails both comparisons and never gets here.
        int truncated = (int)value;
        float back = (float)truncated;
        uint32_t backWord;
        memcpy(&backWord, &back, sizeof(backWord));
        // Words are compared because -0.0 == 0.0 holds for floats. A fraction fails here too: 0.5
        // truncates to 0, whose word differs, so it goes raw.
        if (backWord == word)
        {
            MSG_WriteBits(msg, 0, 1);
            MSG_WriteBits(msg, truncated + FLOAT_INT_BIAS, FLOAT_INT_BITS);
            return;
        }
    }
    MSG_WriteBits(msg, 1, 1);
    MSG_WriteBits(msg, (int)word, 32);
}

uint32_t Delta_ReadFloat(msg_t *msg, const char *name, bool print)
{
    if (MSG_FetchBits(msg, 1) == 0)
    {
        // Takes the bias off again: 4196 gives 100, and the float conversion is exact in this
        // range.
        int truncated = MSG_FetchBits(msg, FLOAT_INT_BITS) - FLOAT_INT_BIAS;
        float value = (float)truncated;
        uint32_t word;
        memcpy(&word, &value, sizeof(word));
        if (print && truncated)
            Com_PrintMessage("%s:%i ", name, truncated);
        return word;
    }
    uint32_t word = (uint32_t)MSG_FetchBits(msg, 32);
    if (print)
    {
        float value;
        memcpy(&value, &word, sizeof(value));
        Com_PrintMessage("%s:%f ", name, (double)value);
    }
    return word;
}

// A field's value: the float coding, or the row's bit count for an integer.
static void Delta_WriteValue(msg_t *msg, const delta_field_t *field, uint32_t word)
{
    // Zero is a marker here, not a width; the float coding picks its own length.
    if (field->bits == 0)
        Delta_WriteFloat(msg, word);
    else
        MSG_WriteBits(msg, (int)word, field->bits);
}

uint32_t Delta_ReadValue(msg_t *msg, const delta_field_t *field, bool print)
{
    if (field->bits == 0)
        return Delta_ReadFloat(msg, field->name, print);
    // A negative width makes the fetched value signed, and the cast to a word keeps its upper
    // bits, so the field gets back its full 32-bit pattern.
    uint32_t word = (uint32_t)MSG_FetchBits(msg, field->bits);
    if (print && word)
        Com_PrintMessage("%s:%i ", field->name, (int)word);
    return word;
}

// The count must already be in the message, because nothing marks the end of the rows. A count of
// 0 writes nothing.
void Delta_WriteFields(msg_t *msg, const delta_field_t *fields, int count, const void *from, const void *to,
                       bool zeroFlag)
{
    for (int i = 0; i < count; i++)
    {
        const delta_field_t *field = &fields[i];
        uint32_t word = Delta_Word(to, field);
        if (Delta_Word(from, field) == word)
        {
            // Unchanged rows below the count still cost one bit, which keeps the reader on the
            // right row.
            MSG_WriteBits(msg, 0, 1);
            continue;
        }
        MSG_WriteBits(msg, 1, 1);
        // Only +0.0 takes the zero flag; -0.0 keeps its sign through the float coding.
        if (zeroFlag)
        {
            // The reader must expect this bit exactly when zeroFlag was set: MSG_UnpackEntity
            // reads it, MSG_UnpackPlayerState does not. A float that changes to +0.0 then takes 2
            // bits, where the short form without the flag takes 15.
            MSG_WriteBits(msg, word != 0, 1);
            if (word == 0)
                continue;
        }
        Delta_WriteValue(msg, field, word);
    }
}
