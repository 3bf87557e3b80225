// Delivery of every outgoing datagram: loopback rings between the local client and server,
// the delayed list, or the socket.
#include <cstring>
#include "engine/core/cvar.h"
#include "engine/core/net/net.h"
#include "engine/core/net/net_internal.h"
#include "engine/core/net/netchan.h"
#include "engine/core/print.h"

// The cvars every packet reads, kept from NET_Startup to NET_Shutdown so that a packet does
// not look them up by name; null when they did not exist at start-up.
static cvar_record_t *s_showPackets;
static cvar_record_t *s_packetDelay[2]; // by side
static const char *const s_packetDelayNames[2] = {"cl_packetdelay", "sv_packetdelay"};

void NET_KeepDeliveryCvars(bool keep)
{
    s_showPackets = keep ? Cvar_FindRecord("showpackets") : nullptr;
    for (int side = 0; side < 2; side++)
        s_packetDelay[side] = keep ? Cvar_FindRecord(s_packetDelayNames[side]) : nullptr;
}

// The kept record's value, or the one found by name when none is kept (or it was removed).
static int DeliveryCvarValue(const cvar_record_t *kept, const char *name)
{
    return kept && kept->name ? kept->integer : Cvar_IntValue(name);
}

// rings[side] is the ring that side reads from.
static loopback_ring_t s_rings[2];

static loopback_ring_t *RingOf(int side)
{
    return &s_rings[side == NETSIDE_SERVER];
}

static void PutLoopback(int side, int length, const void *data)
{
    loopback_ring_t *ring = RingOf(side == NETSIDE_SERVER ? NETSIDE_CLIENT : NETSIDE_SERVER);
    // No receiver takes more than a message; a longer packet would overrun the slot.
    if (length < 0 || length > LOOPBACK_SLOT_BYTES)
    {
        Com_PrintMessage("NET_DeliverPacket: loopback packet of %i bytes dropped\n", length);
        return;
    }
    loopback_slot_t *slot = &ring->slots[ring->sendCount % MAX_LOOPBACK];
    ring->sendCount++;
    memcpy(slot->data, data, length);
    slot->length = length;
}

int NET_TakeLoopbackMessage(int side, net_address_t *from, msg_t *msg)
{
    loopback_ring_t *ring = RingOf(side);
    if (ring->sendCount - ring->receiveCount > MAX_LOOPBACK)
    {
        ring->receiveCount = ring->sendCount - MAX_LOOPBACK; // the oldest are lost
    }
    while (ring->receiveCount < ring->sendCount)
    {
        const loopback_slot_t *slot = &ring->slots[ring->receiveCount % MAX_LOOPBACK];
        ring->receiveCount++;
        if (slot->length > msg->maxsize)
        {
            Com_PrintMessage("NET_TakeLoopbackMessage: %i-byte message too large, dropped\n", slot->length);
            continue;
        }
        memcpy(msg->data, slot->data, slot->length);
        msg->cursize = slot->length;
        msg->readPos = 0;
        msg->bitPos = 0;
        memset(from, 0, sizeof(*from));
        from->type = ADDR_LOOPBACK;
        return 1;
    }
    return 0;
}

void NET_DeliverPacket(int side, int length, const void *data, net_address_t to)
{
    const uint8_t *bytes = (const uint8_t *)data;
    if (DeliveryCvarValue(s_showPackets, "showpackets") && length >= 4 && bytes[0] == 0xFF &&
        bytes[1] == 0xFF && bytes[2] == 0xFF && bytes[3] == 0xFF)
    {
        Com_PrintMessage("send packet %4i\n", length);
    }
    if (to.type == ADDR_BOT || to.type == ADDR_BAD)
    {
        return;
    }
    if (to.type == ADDR_LOOPBACK)
    {
        PutLoopback(side, length, data);
        return;
    }
    int index = side == NETSIDE_CLIENT ? NETSIDE_CLIENT : NETSIDE_SERVER;
    int delay = DeliveryCvarValue(s_packetDelay[index], s_packetDelayNames[index]);
    if (delay > 0)
    {
        NET_QueueDelayedPacket(length, data, to, delay);
    }
    else
    {
        Sys_SendPacket(length, data, to);
    }
}

void NET_ClearLoopback()
{
    memset(s_rings, 0, sizeof(s_rings));
}
