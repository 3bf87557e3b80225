// Reads a received message with every read routine, in both modes, driven by a script.
// Input: mode byte, script length, script, then the message bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/common.h"
#include "engine/core/error.h"
#include "engine/core/net/msg.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    int scriptLength = data[1] < size - 2 ? data[1] : (int)(size - 2);
    const uint8_t *script = data + 2;
    int contentSize = (int)(size - 2 - scriptLength);
    if (contentSize > MAX_MSGLEN)
        return 0;

    // Exactly what the message layer may touch: the sanitizer catches anything beyond.
    std::vector<uint8_t> buffer(MSG_BufferBytes(contentSize));
    memcpy(buffer.data(), script + scriptLength, contentSize);
    msg_t msg;
    if (data[0] & 1)
        MSG_SetBufferRaw(&msg, buffer.data(), contentSize);
    else
        MSG_SetBuffer(&msg, buffer.data(), contentSize);
    msg.cursize = contentSize;

    uint8_t block[64];
    try
    {
        for (int step = 0; step < 256; step++)
        {
            int op = scriptLength ? script[step % scriptLength] : step;
            switch (op % 11)
            {
            case 0:
                MSG_Fetch8(&msg);
                break;
            case 1:
                MSG_Fetch16(&msg);
                break;
            case 2:
                MSG_Fetch32(&msg);
                break;
            case 3:
                MSG_FetchBits(&msg, (op >> 2) % 63 - 31);
                break; // -31..31
            case 4:
                MSG_FetchString(&msg);
                break;
            case 5:
                MSG_FetchHugeString(&msg);
                break;
            case 6:
                MSG_FetchLine(&msg);
                break;
            case 7:
                MSG_FetchBlock(&msg, block, (op >> 4) % sizeof(block));
                break;
            case 8:
                MSG_EnableHuffman(&msg);
                break;
            case 9:
                MSG_RewindRaw(&msg);
                break;
            case 10:
                MSG_FetchBits(&msg, op & 0x80 ? -32 : 32);
                break;
            }
            if (msg.readPos > msg.cursize + 64)
                break;
        }
        Fuzz_Accepted(true);
    }
    catch (const com_unwind_t &)
    {
        Com_ResetErrorState(); // each input stands alone; no escalation across inputs
        // a drop error (a raw read of an odd width) ends the message
    }
    return 0;
}
