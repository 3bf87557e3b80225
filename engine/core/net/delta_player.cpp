// Delta coding of player states: the player field table, then the four 16-entry arrays.
#include "engine/core/net/delta.h"
#include "engine/core/net/delta_local.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/net/msg.h"
#include "engine/core/print.h"

// Codes a player state as table rows followed by the changed entries of four arrays. The writer
// sends a row count and the rows, then one bit for all arrays together, and only if that is set a
// bit, a mask and values per array. The reader starts from a copy of the base and overwrites what
// arrives, so both sides need the same base.
static const pl_state_t delta_zeroPlayer = {};

// The arrays in transmission order (not record order), with their entry widths.
struct ps_array_t
{
    const char *label;
    size_t offset;
    // The reader takes 16 as a 16-bit fetch and anything else as 32 bits, so another width needs a
    // change there too.
    int bits;
};
static const ps_array_t ps_arrays[4] = {
    {"PS_STATS", offsetof(pl_state_t, stats), 16},
    {"PS_PERSISTANT", offsetof(pl_state_t, persistant), 16},
    {"PS_AMMO", offsetof(pl_state_t, ammo), 16},
    {"PS_POWERUPS", offsetof(pl_state_t, powerups), 32},
};

static const int32_t *ArrayOf(const pl_state_t *ps, const ps_array_t *array)
{
    return (const int32_t *)((const uint8_t *)ps + array->offset);
}

static int32_t *ArrayOf(pl_state_t *ps, const ps_array_t *array)
{
    return (int32_t *)((uint8_t *)ps + array->offset);
}

void MSG_PackPlayerState(msg_t *msg, const pl_state_t *from, const pl_state_t *to)
{
    if (!from)
        from = &delta_zeroPlayer;

    int lc = Delta_ChangeCount(delta_playerFields, PLAYER_FIELD_COUNT, from, to);
    MSG_WriteBits(msg, lc, 8);
    Delta_WriteFields(msg, delta_playerFields, lc, from, to, false);

    // All masks are built before anything is written, since the first array bit depends on all
    // four. An unchanged player state thus ends after 9 bits: the count 0 and this clear bit.
    int masks[4];
    int any = 0;
    for (int a = 0; a < 4; a++)
    {
        const int32_t *old = ArrayOf(from, &ps_arrays[a]);
        const int32_t *now = ArrayOf(to, &ps_arrays[a]);
        masks[a] = 0;
        for (int i = 0; i < MAX_PS_ARRAY; i++)
        {
            if (old[i] != now[i])
                masks[a] |= 1 << i;
        }
        any |= masks[a];
    }
    if (!any)
    {
        MSG_WriteBits(msg, 0, 1);
        return;
    }
    MSG_WriteBits(msg, 1, 1);
    for (int a = 0; a < 4; a++)
    {
        if (!masks[a])
        {
            MSG_WriteBits(msg, 0, 1);
            continue;
        }
        MSG_WriteBits(msg, 1, 1);
        // Bit i stands for entry i. Changes in entries 0 and 3 give mask 9, followed by those two
        // values in rising order, sent whole and not as differences.
        MSG_WriteBits(msg, masks[a], MAX_PS_ARRAY);
        const int32_t *now = ArrayOf(to, &ps_arrays[a]);
        for (int i = 0; i < MAX_PS_ARRAY; i++)
        {
            if (masks[a] & (1 << i))
                MSG_WriteBits(msg, now[i], ps_arrays[a].bits);
        }
    }
}

void MSG_UnpackPlayerState(msg_t *msg, const pl_state_t *from, pl_state_t *to)
{
    if (!from)
        from = &delta_zeroPlayer;
    // Decoding in place is allowed: with to equal to from the base is already there. Otherwise the
    // copy supplies every row and entry the message leaves out.
    if (to != from)
        *to = *from;

    int startBit = msg->bitPos;
    int shownet = Cvar_IntValue("cl_shownet");
    bool print = shownet >= 2 || shownet == -2;
    if (print)
        Com_PrintMessage("%3i: playerstate ", msg->readPos);

    int lc = MSG_Fetch8(msg);
    if (lc < 0 || lc > PLAYER_FIELD_COUNT)
        Com_RaiseError(ERR_DROP, "Bad delta player state field count: %i", lc);
    for (int i = 0; i < lc; i++)
    {
        const delta_field_t *field = &delta_playerFields[i];
        if (MSG_FetchBits(msg, 1))
            Delta_SetWord(to, field, Delta_ReadValue(msg, field, print));
    }

    if (MSG_FetchBits(msg, 1))
    {
        for (int a = 0; a < 4; a++)
        {
            if (!MSG_FetchBits(msg, 1))
                continue;
            // Labels need exactly 4, a value at which the field printing is on as well.
            if (shownet == 4)
                Com_PrintMessage("%s ", ps_arrays[a].label);
            int mask = MSG_FetchBits(msg, MAX_PS_ARRAY);
            int32_t *now = ArrayOf(to, &ps_arrays[a]);
            for (int i = 0; i < MAX_PS_ARRAY; i++)
            {
                if (mask & (1 << i))
                    now[i] = ps_arrays[a].bits == 16 ? MSG_Fetch16(msg) : MSG_Fetch32(msg);
            }
        }
    }

    if (print)
        Com_PrintMessage(" (%i bits)\n", msg->bitPos - startBit);
}
