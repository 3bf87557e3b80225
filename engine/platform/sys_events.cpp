// The platform event ring: producers append, the core's event loop takes one at a time.
#include "engine/platform/sys_public.h"
#include "engine/platform/sys_host.h"
#include "engine/core/net/msg.h"
#include "engine/core/net/net.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"

#include <cstring>
#include <mutex>

// Counters only grow; unsigned arithmetic keeps head - tail right across a wrap.
struct sys_event_ring_t
{
    // Slots are found by masking a counter with MAX_SYS_EVENTS - 1, which needs a power-of-two
    // size.
    engine_event_t events[MAX_SYS_EVENTS];
    uint32_t head; // events ever appended
    uint32_t tail; // events ever taken or dropped
};

static sys_event_ring_t sys_ring;
// Held for every access to sys_ring, as head, tail and the slots must change together.
static std::mutex sys_ringLock;
static sys_packet_source_fn sys_packetSource = NET_GetPacket;

// Null puts NET_GetPacket back.
void Sys_SetPacketSource(sys_packet_source_fn source)
{
    sys_packetSource = source ? source : NET_GetPacket;
}

void Sys_ClearEventRing()
{
    std::lock_guard<std::mutex> hold(sys_ringLock);
    // Only events between tail and head still own their data; a taken event's pointer stays in its
    // slot but belongs to the taker.
    for (uint32_t n = sys_ring.tail; n != sys_ring.head; n++)
        if (void *data = sys_ring.events[n & (MAX_SYS_EVENTS - 1)].data)
            Z_Free(data);
    sys_ring = sys_event_ring_t{};
}

int Sys_QueuedEventCount()
{
    std::lock_guard<std::mutex> hold(sys_ringLock);
    return (int)(sys_ring.head - sys_ring.tail);
}

// Takes over data, which must come from the zone allocator because a dropped event's data goes to
// Z_Free. A time of 0 is replaced by the current clock.
void Sys_QueEvent(int time, int type, int value, int value2, int dataLength, void *data)
{
    std::lock_guard<std::mutex> hold(sys_ringLock);
    engine_event_t *slot = &sys_ring.events[sys_ring.head & (MAX_SYS_EVENTS - 1)];
    // When the ring is full, head and tail mask to the same slot, so slot is the oldest event: its
    // data is freed and tail moves past it before the slot is reused.
    if (sys_ring.head - sys_ring.tail >= MAX_SYS_EVENTS)
    {
        Com_PrintMessage("Sys_QueEvent: overflow\n");
        if (slot->data)
            Z_Free(slot->data);
        sys_ring.tail++;
    }
    if (time == 0)
        time = Sys_MsecClock();
    slot->time = time;
    slot->type = type;
    slot->value = value;
    slot->value2 = value2;
    slot->dataLength = dataLength;
    slot->data = data;
    sys_ring.head++;
}

static bool Sys_PopEvent(engine_event_t *out)
{
    std::lock_guard<std::mutex> hold(sys_ringLock);
    if (sys_ring.head == sys_ring.tail)
        return false;
    *out = sys_ring.events[sys_ring.tail & (MAX_SYS_EVENTS - 1)];
    sys_ring.tail++;
    return true;
}

// The typed text without its final line feed; the length counts that line feed plus one.
static void Sys_QueueConsoleInput()
{
    const char *typed = Sys_TakeConsoleInput();
    if (!typed)
        return;
    // For "map\n" strlen is 4 and length 5: three characters are copied and copy[3] ends the text.
    // Typed text holds at least its line feed, so length - 2 can't go negative.
    int length = (int)strlen(typed) + 1;
    char *copy = (char *)Z_AllocCleared(length);
    memcpy(copy, typed, length - 2);
    copy[length - 2] = 0;
    Sys_QueEvent(0, EV_CONSOLE, 0, 0, length, copy);
}

static void Sys_PollNetwork()
{
    static uint8_t receiveBuffer[MSG_BufferBytes(MAX_EVENT_PACKET)];
    msg_t message;
    net_address_t from;
    MSG_SetBuffer(&message, receiveBuffer, MAX_EVENT_PACKET);
    if (!sys_packetSource(&from, &message))
        return;
    // Bytes the source has already read past are left out of the event.
    int payload = message.cursize - message.readPos;
    if (payload < 0)
        payload = 0;
    // The event's data is the sender's address followed directly by the payload.
    int length = NET_ADDRESS_BYTES + payload;
    uint8_t *data = (uint8_t *)Z_AllocCleared(length);
    memcpy(data, &from, NET_ADDRESS_BYTES);
    memcpy(data + NET_ADDRESS_BYTES, message.data + message.readPos, payload);
    Sys_QueEvent(0, EV_PACKET, 0, 0, length, data);
}

// Queued events go first; the host, console and network are polled only once the ring is empty.
// The caller then owns the returned event's data.
engine_event_t Sys_NextEvent()
{
    engine_event_t event;
    if (Sys_PopEvent(&event))
        return event;

    Sys_Host()->pump();
    Sys_QueueConsoleInput();
    Sys_PollNetwork();

    // Polling may have queued several events; one is returned now and the rest wait for later
    // calls.
    if (Sys_PopEvent(&event))
        return event;
    // One clock for every event: the empty event carries Sys_MsecClock as well.
    event = engine_event_t{};
    event.time = Sys_MsecClock();
    return event;
}
