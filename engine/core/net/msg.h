// The message bit-stream: set-up, writing and reading of values, blocks and strings in
// raw mode (plain little-endian bytes) and Huffman mode (bit-packed, bytes Huffman-coded).
#pragma once
#include <cstdint>
#include "engine/core/net/huffman.h"
#include "engine/shared/msg.h"

// Set-up. The buffer holds size + MSG_SPARE_BYTES bytes. The first set-up of the process
// seeds the message Huffman code.
void MSG_SetBuffer(msg_t *msg, uint8_t *data, int size);    // Huffman mode
void MSG_SetBufferRaw(msg_t *msg, uint8_t *data, int size); // raw mode
// cursize, overflowFlag and bitPos to 0; the mode is kept.
void MSG_Reset(msg_t *msg);
// What follows is Huffman-coded from the current bit position.
void MSG_EnableHuffman(msg_t *msg);
// readPos and bitPos to 0 in raw mode: start reading a received packet.
void MSG_RewindRaw(msg_t *msg);
// Copies the record and its cursize bytes into buffer (length usable bytes); drop error
// when length is below the source's cursize. The copy's maxsize never exceeds length.
void MSG_Copy(msg_t *dest, uint8_t *buffer, int length, const msg_t *src);

// Writing. bits 1..32 writes the low bits of value, -1..-31 a signed value of that width.
// With fewer than 4 bytes of room the write is dropped and overflowFlag set.
void MSG_WriteBits(msg_t *msg, int value, int bits);
void MSG_Write16(msg_t *msg, int value);
void MSG_Write32(msg_t *msg, int value);
void MSG_WriteBlock(msg_t *msg, const void *bytes, int count);
// Appends count bits coded before (a Huffman-mode message's bits from bit 0 of bits) at the
// bit position, as the writes that made them would; the caller has checked the room.
void MSG_WriteCodedBits(msg_t *msg, const uint8_t *bits, int count);
// Shorter than MAX_STRING_CHARS, else a warning and the empty string; high-bit bytes as '.'.
void MSG_WriteString(msg_t *msg, const char *text);
// The same with BIG_INFO_STRING.
void MSG_WriteHugeString(msg_t *msg, const char *text);

// Reading. A negative count sign-extends.
int MSG_FetchBits(msg_t *msg, int bits);
// Signed 16-bit value, or -1 once the read ran past cursize.
int MSG_Fetch16(msg_t *msg);
// 32-bit value, or -1 once the read ran past cursize.
int MSG_Fetch32(msg_t *msg);
// count bytes; bytes past the end of the message read as 0xFF.
void MSG_FetchBlock(msg_t *msg, void *out, int count);
// Up to a zero byte or the end, at most 1023 characters; '%' and bytes >= 128 become '.'.
// Returns a static buffer that the next call of the same reader overwrites.
char *MSG_FetchString(msg_t *msg);
char *MSG_FetchHugeString(msg_t *msg); // at most 8191 characters, own buffer
char *MSG_FetchLine(msg_t *msg);       // also stops at (and consumes) a newline

// Seeds the message layer's Huffman pair from the fixed byte-frequency table (once).
void MSG_SeedHuffman();

// One byte, the commonest write and read, inline: a Huffman-mode byte with its room is one
// table code; everything else takes the general path.
inline void MSG_Write8(msg_t *msg, int value)
{
    if (msg->rawMode || msg->maxsize - msg->cursize < 4)
    {
        MSG_WriteBits(msg, value, 8);
        return;
    }
    // with 4 bytes of room an 11-bit code cannot reach the buffer's end
    Huff_PutFixedCode(&msg_huffTable, value & 0xFF, msg->data, &msg->bitPos, msg->maxsize + MSG_SPARE_BYTES);
    msg->cursize = (msg->bitPos >> 3) + 1;
}

// 0..255, or -1 once the read ran past cursize.
inline int MSG_Fetch8(msg_t *msg)
{
    if (msg->rawMode)
    {
        int c = (uint8_t)MSG_FetchBits(msg, 8);
        return msg->readPos > msg->cursize ? -1 : c;
    }
    int limit = msg->maxsize + MSG_SPARE_BYTES; // nothing past cursize or the buffer is read
    if (msg->cursize < limit)
        limit = msg->cursize;
    int c = Huff_GetFixedCode(&msg_huffTable, msg->data, &msg->bitPos, limit) &
            0xFF; // the escape leaf reads as 0
    msg->readPos = (msg->bitPos >> 3) + 1;
    return msg->readPos > msg->cursize ? -1 : c;
}
