// Delta coding of entity states through the entity field table.
#include "engine/core/net/delta.h"
#include "engine/core/net/delta_local.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/net/msg.h"
#include "engine/core/print.h"

// Writes one entity as a change against a base record and rebuilds it on the other side. After the
// entity number comes a removed bit, then a delta bit, then an 8-bit row count and the rows
// themselves. The number travels outside the field table, so the reader's caller fetches it and
// passes it in. This zero record replaces a null base in both directions, and the two sides must
// use the same base.
static const ent_state_t delta_zeroEntity = {};

void MSG_WriteDeltaEntity(msg_t *msg, const ent_state_t *from, const ent_state_t *to, bool force)
{
    if (!to)
    {
        if (!from)
            return;
        MSG_WriteBits(msg, from->number, GENTITYNUM_BITS);
        MSG_WriteBits(msg, 1, 1); // removed
        return;
    }
    if (to->number < 0 || to->number >= MAX_GENTITIES)
        Com_RaiseError(ERR_FATAL, "MSG_WriteDeltaEntity: Bad entity number: %i", to->number);
    if (!from)
        from = &delta_zeroEntity;

    // Rows from lc on are not sent. If only eType differs (row 11), lc is 12: eleven clear bits,
    // then the changed bit, the nonzero bit and 8 value bits.
    int lc = Delta_ChangeCount(delta_entityFields, ENTITY_FIELD_COUNT, from, to);
    if (lc == 0)
    {
        if (!force)
            return;
        MSG_WriteBits(msg, to->number, GENTITYNUM_BITS);
        MSG_WriteBits(msg, 0, 1); // not removed
        MSG_WriteBits(msg, 0, 1); // no delta
        return;
    }

    MSG_WriteBits(msg, to->number, GENTITYNUM_BITS);
    MSG_WriteBits(msg, 0, 1);
    MSG_WriteBits(msg, 1, 1);
    MSG_WriteBits(msg, lc, 8);
    Delta_WriteFields(msg, delta_entityFields, lc, from, to, true);
}

void MSG_UnpackEntity(msg_t *msg, const ent_state_t *from, ent_state_t *to, int number)
{
    if (number < 0 || number >= MAX_GENTITIES)
        Com_RaiseError(ERR_DROP, "Bad delta entity number: %i", number);
    if (!from)
        from = &delta_zeroEntity;

    // The caller has already read the number; stepping back counts its bits in the printed total.
    int startBit = msg->bitPos - GENTITYNUM_BITS;
    int shownet = Cvar_IntValue("cl_shownet");
    bool print = shownet >= 2 || shownet == -1;

    if (MSG_FetchBits(msg, 1) == 1)
    {
        *to = delta_zeroEntity;
        to->number = ENTITYNUM_NONE;
        if (print)
            Com_PrintMessage("%3i: #%-3i remove\n", msg->readPos, number);
        return;
    }
    if (MSG_FetchBits(msg, 1) == 0)
    {
        *to = *from;
        // The base may carry another number, so it is set after the copy.
        to->number = number;
        return;
    }

    int lc = MSG_Fetch8(msg);
    if (lc < 0 || lc > ENTITY_FIELD_COUNT)
        Com_RaiseError(ERR_DROP, "Bad delta entity field count: %i", lc);
    to->number = number;
    if (print)
        Com_PrintMessage("%3i: #%-3i ", msg->readPos, number);

    for (int i = 0; i < ENTITY_FIELD_COUNT; i++)
    {
        const delta_field_t *field = &delta_entityFields[i];
        // The test of i comes first: rows past lc have no bit in the message, and reading one
        // would shift everything after it.
        if (i >= lc || MSG_FetchBits(msg, 1) == 0)
        {
            Delta_SetWord(to, field, Delta_Word(from, field));
            continue;
        }
        // A clear bit is the zero flag: 0 or +0.0.
        uint32_t word = MSG_FetchBits(msg, 1) ? Delta_ReadValue(msg, field, print) : 0;
        Delta_SetWord(to, field, word);
    }

    if (print)
        Com_PrintMessage(" (%i bits)\n", msg->bitPos - startBit);
}
