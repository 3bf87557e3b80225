// Fuzz harness: a server browser's replies ("statusResponse", "infoResponse") as connectionless
// packets from a server that has a status request and a ping waiting, in both list sources:
// the status slot filled (printed or not), the ping completed, the local list grown.
#include <cstdint>
#include <cstring>

#include "engine/client/cl_browser.h"
#include "engine/core/net/net.h"
#include "fuzz/engine/client/fuzz_client.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = FuzzClient_Start();
    if (!ready)
        __builtin_trap(); // the harness itself is broken
    net_address_t from = Fuzz_LoopbackSender();
    // One status request and one ping waiting on the sender, as the browser leaves them.
    memset(cl_browser.statusSlots, 0, sizeof(cl_browser.statusSlots));
    server_status_slot_t &status = cl_browser.statusSlots[0];
    status.address = from;
    status.pending = 1;
    status.print = (int32_t)(size & 1);
    memset(cl_browser.pingList, 0, sizeof(cl_browser.pingList));
    ping_slot_t &ping = cl_browser.pingList[size & 2 ? 0 : 1];
    ping.adr = from;
    ping.start = cls.realtime;
    cl_browser.pingUpdateSource = size & 4 ? AS_LOCAL : AS_GLOBAL;
    if (cl_browser.numLocalServers >= MAX_OTHER_SERVERS)
        cl_browser.numLocalServers = 0;

    uint8_t *packet;
    int length = Fuzz_ConnectionlessPacket(data, size, &packet);
    msg_t msg;
    MSG_SetBufferRaw(&msg, packet, MAX_MSGLEN);
    msg.cursize = length;
    FuzzClient_Run([&] { CL_HandlePacket(from, &msg); });
    Fuzz_Accepted(status.string[0] != 0 || ping.time != 0);
    if (strnlen(status.string, sizeof(status.string)) >= sizeof(status.string) ||
        strnlen(ping.info, sizeof(ping.info)) >= sizeof(ping.info))
        __builtin_trap(); // both stay terminated within their slots
    return 0;
}
