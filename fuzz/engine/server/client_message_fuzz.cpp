// Fuzz harness: the message of a connected client, behind a channel header the channel
// accepts, read by the server for slot 0, and the server's reply message to it.
#include <cstdint>
#include <cstring>

#include "engine/core/net/msg.h"
#include "engine/core/net/netchan.h"
#include "fuzz/engine/server/fuzz_server.h"
#include "fuzz/fuzz_accept.h"

constexpr int FUZZ_KPORT = 1234;

// Slot 0 as an active player again, whatever the last input left.
static void FuzzServer_ResetSlot(net_address_t from)
{
    server_client_t *cl = &svs.clients[0];
    if (cl->state == CS_ACTIVE)
        return;
    int sequence = cl->netchan.incomingSeq;
    SV_ReleaseDownload(cl);
    SV_Netchan_FreeQueue(cl);
    memset(cl, 0, sizeof(*cl));
    Netchan_Open(NETSIDE_SERVER, &cl->netchan, from, FUZZ_KPORT);
    cl->netchan.incomingSeq = sequence;
    cl->netchanQueueTail = &cl->netchanQueueHead;
    cl->state = CS_PRIMED;
    user_command_t first = {};
    SV_EnterWorld(cl, &first);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = FuzzServer_Start();
    if (!ready)
        __builtin_trap(); // the harness itself is broken
    net_address_t from = {};
    from.type = ADDR_LOOPBACK;
    FuzzServer_ResetSlot(from);

    static uint8_t packet[MSG_BufferBytes(MAX_MSGLEN)];
    size_t length = size < (size_t)MAX_MSGLEN - 6 ? size : (size_t)MAX_MSGLEN - 6;
    int sequence = svs.clients[0].netchan.incomingSeq + 1;
    memcpy(packet, &sequence, 4); // little-endian, as the channel writes it
    uint16_t kport = FUZZ_KPORT;
    memcpy(packet + 4, &kport, 2);
    memcpy(packet + 6, data, length);
    FuzzServer_Packet(from, packet, (int)length + 6);
    Fuzz_Accepted(svs.clients[0].netchan.incomingSeq == sequence); // the channel took it
    // the reply message: download names the input asked for are looked up and refused
    // or served here
    try
    {
        svs.clients[0].nextSnapshotTime = 0;
        SV_SendAllClients();
    }
    catch (...)
    {
    }
    NET_ClearLoopback(); // the replies pile up otherwise
    return 0;
}
