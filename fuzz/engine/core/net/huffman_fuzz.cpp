// The packet Huffman coder: decoding arbitrary tails stays inside the buffer, and any
// tail survives an encode/decode round trip.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/net/huffman.h"
#include "engine/core/net/msg.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size - 2 > (size_t)MAX_MSGLEN)
        return 0;
    int offset = data[0] % 16;
    int room = data[1]; // extra room past the received bytes
    int tail = (int)(size - 2);
    int length = offset + tail;
    int maxsize = length + room;

    std::vector<uint8_t> buffer(MSG_BufferBytes(maxsize));
    memcpy(buffer.data() + offset, data + 2, tail);
    msg_t msg;
    MSG_SetBufferRaw(&msg, buffer.data(), maxsize);
    msg.cursize = length;
    Huff_DecodeMessage(&msg, offset);
    if (msg.cursize < offset || msg.cursize > maxsize)
        __builtin_trap();

    // Round trip of the same bytes as a plain tail, in a buffer the coder may fill.
    std::vector<uint8_t> big(MSG_BufferBytes(MAX_MSGLEN * 3));
    memcpy(big.data() + offset, data + 2, tail);
    MSG_SetBufferRaw(&msg, big.data(), MAX_MSGLEN * 3);
    msg.cursize = length;
    Huff_EncodeMessage(&msg, offset);
    if (msg.overflowFlag)
        __builtin_trap();
    Huff_DecodeMessage(&msg, offset);
    if (msg.cursize != length || memcmp(big.data() + offset, data + 2, tail) != 0)
        __builtin_trap();
    Fuzz_Accepted(true);
    return 0;
}
