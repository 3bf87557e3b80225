// Delta coding of user commands, keyed by XOR with the caller's key and the command time.
#include "engine/core/net/delta.h"
#include "engine/core/net/msg.h"
#include "engine/core/print.h"

// The field is sent as (value XOR key) in its width when it changed.
static void WriteKeyed(msg_t *msg, int key, int from, int to, int bits)
{
    if (from == to)
    {
        MSG_WriteBits(msg, 0, 1);
        return;
    }
    MSG_WriteBits(msg, 1, 1);
    // Only the low bits of the result are sent. With key 0x1234, value 5 and 8 bits, 0x1231 goes
    // out as 0x31.
    MSG_WriteBits(msg, to ^ key, bits);
}

static int ReadKeyed(msg_t *msg, int key, int from, int bits)
{
    // The key is cut to the field's width, or its upper bits would end up in the value: 0x31 ^
    // 0x34 gives 5 again. The shift needs bits in 1..32.
    if (MSG_FetchBits(msg, 1))
        return MSG_FetchBits(msg, bits) ^ (key & (int)(0xFFFFFFFFu >> (32 - bits)));
    return from;
}

void MSG_PackUsercmd(msg_t *msg, int key, const user_command_t *from, const user_command_t *to)
{
    // Unsigned subtraction keeps a wrapping clock well defined. A step from 1000 to 1050 is sent
    // as 50 in 9 bits with its flag; a step backwards or above 255 sends the full time in 33.
    int32_t elapsed = (int32_t)((uint32_t)to->serverTime - (uint32_t)from->serverTime);
    if (elapsed >= 0 && elapsed <= 255)
    {
        MSG_WriteBits(msg, 1, 1);
        MSG_WriteBits(msg, elapsed, 8);
    }
    else
    {
        MSG_WriteBits(msg, 0, 1);
        MSG_WriteBits(msg, to->serverTime, 32);
    }

    if (from->angles[0] == to->angles[0] && from->angles[1] == to->angles[1] &&
        from->angles[2] == to->angles[2] && from->forwardMove == to->forwardMove &&
        from->rightMove == to->rightMove && from->upMove == to->upMove && from->buttons == to->buttons &&
        from->weapon == to->weapon)
    {
        MSG_WriteBits(msg, 0, 1);
        return;
    }
    MSG_WriteBits(msg, 1, 1);
    // The time is mixed in only after it was sent without the key, because the reader needs it to
    // form the same key.
    key ^= to->serverTime;
    // Order and widths must match the reads in MSG_UnpackUsercmd.
    WriteKeyed(msg, key, from->angles[0], to->angles[0], 16);
    WriteKeyed(msg, key, from->angles[1], to->angles[1], 16);
    WriteKeyed(msg, key, from->angles[2], to->angles[2], 16);
    WriteKeyed(msg, key, from->forwardMove, to->forwardMove, 8);
    WriteKeyed(msg, key, from->rightMove, to->rightMove, 8);
    WriteKeyed(msg, key, from->upMove, to->upMove, 8);
    WriteKeyed(msg, key, from->buttons, to->buttons, 16);
    WriteKeyed(msg, key, from->weapon, to->weapon, 8);
}

void MSG_UnpackUsercmd(msg_t *msg, int key, const user_command_t *from, user_command_t *to)
{
    if (MSG_FetchBits(msg, 1))
        to->serverTime = (int32_t)((uint32_t)from->serverTime + (uint32_t)MSG_FetchBits(msg, 8));
    else
        to->serverTime = MSG_FetchBits(msg, 32);

    // A clear bit means that nothing but the time may differ, so the rest comes from the base.
    if (!MSG_FetchBits(msg, 1))
    {
        for (int i = 0; i < 3; i++)
            to->angles[i] = from->angles[i];
        to->forwardMove = from->forwardMove;
        to->rightMove = from->rightMove;
        to->upMove = from->upMove;
        to->buttons = from->buttons;
        to->weapon = from->weapon;
        return;
    }
    // Relies on to->serverTime having been decoded above.
    key ^= to->serverTime;
    for (int i = 0; i < 3; i++)
        to->angles[i] = ReadKeyed(msg, key, from->angles[i], 16);
    // The 8 bits arrive unsigned, and the cast restores the sign: -127 travels as 0x81 before the
    // key, reads as 129 and becomes -127 again. The weapon is cast to uint8_t instead and stays in
    // 0..255.
    to->forwardMove = (int8_t)ReadKeyed(msg, key, from->forwardMove, 8);
    to->rightMove = (int8_t)ReadKeyed(msg, key, from->rightMove, 8);
    to->upMove = (int8_t)ReadKeyed(msg, key, from->upMove, 8);
    to->buttons = ReadKeyed(msg, key, from->buttons, 16);
    to->weapon = (uint8_t)ReadKeyed(msg, key, from->weapon, 8);
}

// Use counts by index; nothing counts into it, so the listing is empty.
static int msg_vectorUse[256];

void MSG_ChangeVectors_f()
{
    for (int i = 0; i < 256; i++)
    {
        if (msg_vectorUse[i])
            Com_PrintMessage("%d used %d\n", i, msg_vectorUse[i]);
    }
}
