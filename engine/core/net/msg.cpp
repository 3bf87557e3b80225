// Message set-up, mode changes and copies.
#include "engine/core/net/msg.h"

#include <cstring>

#include "engine/core/error.h"

static void BindBuffer(msg_t *msg, uint8_t *data, int size, int rawMode)
{
    // Seeding comes before any message is usable because MSG_Write8 and MSG_Fetch8 read
    // msg_huffTable without a check; after the first call this returns at once.
    MSG_SeedHuffman();
    memset(msg, 0, sizeof(*msg));
    msg->data = data;
    msg->maxsize = size;
    msg->rawMode = rawMode;
}

void MSG_SetBuffer(msg_t *msg, uint8_t *data, int size)
{
    BindBuffer(msg, data, size, 0);
}

void MSG_SetBufferRaw(msg_t *msg, uint8_t *data, int size)
{
    BindBuffer(msg, data, size, 1);
}

void MSG_Reset(msg_t *msg)
{
    // readPos, the buffer and its size stay as they are.
    msg->cursize = 0;
    msg->overflowFlag = 0;
    msg->bitPos = 0;
}

void MSG_EnableHuffman(msg_t *msg)
{
    msg->rawMode = 0;
}

void MSG_RewindRaw(msg_t *msg)
{
    // cursize is kept, since it marks where the received data ends.
    msg->readPos = 0;
    msg->bitPos = 0;
    msg->rawMode = 1;
}

void MSG_Copy(msg_t *dest, uint8_t *buffer, int length, const msg_t *src)
{
    if (length < src->cursize)
        Com_RaiseError(ERR_DROP, "MSG_Copy: can't copy into a smaller msg_t buffer");
    *dest = *src;
    // The record copy brought the source's data pointer along; without this line both messages
    // would write into one buffer.
    dest->data = buffer;
    // Later writes into the copy must stay inside the new buffer.
    if (dest->maxsize > length)
        dest->maxsize = length;
    memcpy(dest->data, src->data, src->cursize);
}
