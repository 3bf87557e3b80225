// The message record every packet is built and parsed through, and its size limits.
#pragma once
#include <cstdint>

constexpr int MAX_MSGLEN = 16384;      // largest message
constexpr int MAX_STRING_CHARS = 1024; // MSG_WriteString texts are shorter
constexpr int BIG_INFO_STRING = 8192;  // MSG_WriteHugeString texts are shorter

// A Huffman-mode write that starts with 4 bytes of room can end up to 2 bytes past
// maxsize (four 11-bit codes from bit 7 of the last byte). Every buffer handed to
// MSG_SetBuffer/MSG_SetBufferRaw/MSG_Copy therefore holds maxsize + MSG_SPARE_BYTES bytes;
// the message layer never touches memory beyond that.
constexpr int MSG_SPARE_BYTES = 2;
// Bytes to allocate for a message of n usable bytes.
constexpr int MSG_BufferBytes(int n)
{
    return n + MSG_SPARE_BYTES;
}

// One message being written or read. The data buffer belongs to whoever set it up.
struct msg_t
{
    int32_t overflowFlag; // a write was refused for lack of room (cleared by set-up/reset)
    int32_t rawMode;      // 1 raw bytes, 0 Huffman-coded bits
    uint8_t *data;
    int32_t maxsize; // capacity in bytes (the buffer holds MSG_SPARE_BYTES more)
    int32_t cursize; // bytes written, or bytes received
    int32_t readPos; // bytes consumed by reading
    int32_t bitPos;  // next bit to write or read, from bit 0 of data[0]
};
