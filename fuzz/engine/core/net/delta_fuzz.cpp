// Decodes entity, player-state and user-command deltas from arbitrary Huffman-mode input.
// Input: a script byte per record kind choice, then the message bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/net/delta.h"
#include "engine/core/common.h"
#include "engine/core/error.h"
#include "engine/core/net/msg.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size - 1 > (size_t)MAX_MSGLEN)
        return 0;
    int contentSize = (int)(size - 1);
    std::vector<uint8_t> buffer(MSG_BufferBytes(contentSize));
    memcpy(buffer.data(), data + 1, contentSize);
    msg_t msg;
    MSG_SetBuffer(&msg, buffer.data(), contentSize);
    msg.cursize = contentSize;

    ent_state_t entity = {}, nextEntity;
    pl_state_t player = {}, nextPlayer;
    user_command_t command = {}, nextCommand;
    int key = (int)(data[0] * 0x01010101u);
    try
    {
        for (int step = 0; step < 64 && msg.readPos <= msg.cursize; step++)
        {
            switch ((data[0] >> (step % 4 * 2)) & 3)
            {
            case 0:
            case 1:
                MSG_UnpackEntity(&msg, &entity, &nextEntity, MSG_FetchBits(&msg, GENTITYNUM_BITS));
                entity = nextEntity;
                break;
            case 2:
                MSG_UnpackPlayerState(&msg, step ? &player : nullptr, &nextPlayer);
                player = nextPlayer;
                break;
            case 3:
                MSG_UnpackUsercmd(&msg, key, &command, &nextCommand);
                command = nextCommand;
                break;
            }
            if (step == 0)
                Fuzz_Accepted(true); // the first record read whole
        }
    }
    catch (const com_unwind_t &)
    {
        Com_ResetErrorState(); // each input stands alone; no escalation across inputs
        // refused input: a drop error, as for a bad packet
    }
    return 0;
}
