// Packets held back to simulate latency (cl_packetdelay, sv_packetdelay), sent in order.
#include <cstring>
#include "engine/core/net/net.h"
#include "engine/core/net/netchan.h"
#include "engine/core/zone.h"
#include "engine/platform/os/sys_os.h"

// Keeps copies of outgoing packets in one linked list, appended at s_tail and taken from s_head
// until their release time has passed. Both pointers are null when the list is empty.
static delayed_packet_t *s_head;
static delayed_packet_t *s_tail;

void NET_QueueDelayedPacket(int length, const void *data, net_address_t to, int delay)
{
    if (length < 0)
    {
        return;
    }
    if (delay > MAX_PACKET_DELAY_MSEC)
    {
        delay = MAX_PACKET_DELAY_MSEC;
    }
    delayed_packet_t *packet = (delayed_packet_t *)Z_AllocCleared(sizeof(delayed_packet_t));
    // A zero-length packet still gets a one-byte block, so data can be freed like the others.
    packet->data = (uint8_t *)Z_TagMalloc(length > 0 ? length : 1, TAG_GENERAL);
    memcpy(packet->data, data, length);
    packet->length = length;
    packet->to = to;
    packet->releaseTime = Sys_MsecClock() + delay;
    if (s_tail)
    {
        s_tail->next = packet;
    }
    else
    {
        s_head = packet;
    }
    s_tail = packet;
}

// Needs a non-empty list. Taking the last packet also clears s_tail; otherwise the next packet
// queued would be linked to a freed one.
static delayed_packet_t *PopHead()
{
    delayed_packet_t *packet = s_head;
    s_head = packet->next;
    if (!s_head)
    {
        s_tail = nullptr;
    }
    return packet;
}

static void FreePacket(delayed_packet_t *packet)
{
    Z_Free(packet->data);
    Z_Free(packet);
}

void NET_FlushDelayedPackets()
{
    // Read once, so one pass works against a fixed time. The test is strict: a packet queued with
    // delay 0 waits until the clock has moved on.
    int now = Sys_MsecClock();
    // The list is in queuing order: a packet not yet due holds back every later one.
    while (s_head && s_head->releaseTime < now)
    {
        delayed_packet_t *packet = PopHead();
        Sys_SendPacket(packet->length, packet->data, packet->to);
        FreePacket(packet);
    }
}

void NET_ClearPendingPackets()
{
    while (s_head)
    {
        FreePacket(PopHead());
    }
    NET_ClearLoopback();
}
