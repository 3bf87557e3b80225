// The pushed-event ring and the event loop, which hands every event to the program above.
#include "engine/core/events.h"
#include "engine/core/app_calls.h"
#include "engine/core/cmd.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/net/msg.h"
#include "engine/core/net/netchan.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"
#include "engine/platform/os/sys_os.h"
#include "engine/shared/k_math.h"

#include <cstring>

// Carries engine events from the platform or the journal to the handlers above. Com_EventLoop
// takes one event at a time, the pushed ring first and then Com_NextRealEvent, and dispatches it,
// until an EV_NONE event ends the pass; loopback messages are delivered just before it returns.
// Com_CurrentMsec drains the same real source to learn the time and parks what it meets in the
// ring, so that a later loop still sees those events in order. An event's data is a zone block,
// freed after dispatch or when a full ring drops the event.
struct pushed_event_ring_t
{
    engine_event_t events[MAX_PUSHED_EVENTS];
    uint32_t head;
    uint32_t tail;
    bool overflowWarned; // one warning per overflow episode
};

static pushed_event_ring_t com_pushed;

// Frees a dispatched event's data on every way out, an unwinding error included.
struct event_data_owner_t
{
    void *data;
    ~event_data_owner_t()
    {
        if (data)
            Z_Free(data);
    }
};
static int32_t com_dropSeed;

void Com_ClearPushedEvents()
{
    com_pushed.head = 0;
    com_pushed.tail = 0;
    com_pushed.overflowWarned = false;
}

void Com_PushEvent(const engine_event_t *event)
{
    // The counters run on without being reduced; only the index is masked, which needs
    // MAX_PUSHED_EVENTS to be a power of two. With head 1030 and tail 1020, ten events wait and
    // the next goes into slot 1030 & 1023 = 6.
    engine_event_t *slot = &com_pushed.events[com_pushed.head & (MAX_PUSHED_EVENTS - 1)];
    if (com_pushed.head - com_pushed.tail >= MAX_PUSHED_EVENTS)
    {
        if (!com_pushed.overflowWarned)
        {
            com_pushed.overflowWarned = true;
            Com_PrintMessage("WARNING: Com_PushEvent overflow\n");
        }
        // In a full ring the head's slot is also the oldest event's, so its data must be freed
        // before the new event overwrites the pointer.
        if (slot->data)
            Z_Free(slot->data);
        com_pushed.tail++;
    }
    else
    {
        com_pushed.overflowWarned = false;
    }
    *slot = *event;
    com_pushed.head++;
}

engine_event_t Com_NextEvent()
{
    if (com_pushed.tail != com_pushed.head)
        return com_pushed.events[com_pushed.tail++ & (MAX_PUSHED_EVENTS - 1)];
    return Com_NextRealEvent();
}

int Com_CurrentMsec()
{
    for (;;)
    {
        // Real events go behind those already pushed, which keeps their order. Only EV_NONE ends
        // the loop, and its time is the result.
        engine_event_t event = Com_NextRealEvent();
        if (event.type == EV_NONE)
            return event.time;
        Com_PushEvent(&event);
    }
}

static bool Com_ServerRunning()
{
    return com_svRunning && com_svRunning->integer;
}

static void Com_ServerPacket(net_address_t from, msg_t *message)
{
    if (com_app.ServerPacket)
        com_app.ServerPacket(from, message);
}

static void Com_ClientPacket(net_address_t from, msg_t *message)
{
    if (com_app.ClientPacket)
        com_app.ClientPacket(from, message);
}

static void Com_DispatchPacket(const engine_event_t *event, msg_t *buffer)
{
    // Simulated packet loss. Returning early leaks nothing, because the event's data still belongs
    // to the owner object in Com_EventLoop.
    if (com_dropsim && com_dropsim->value > 0 && RandomFromSeed(&com_dropSeed) < com_dropsim->value)
        return;
    if (event->dataLength < NET_ADDRESS_BYTES || !event->data)
        return; // no room for the sender's address: not a packet
    net_address_t from;
    memcpy(&from, event->data, NET_ADDRESS_BYTES);
    // An event of 100 bytes carries 88 bytes of payload; one of exactly 12 is passed on as an
    // empty message.
    int payload = event->dataLength - NET_ADDRESS_BYTES;
    if (payload > buffer->maxsize)
    {
        Com_PrintMessage("Com_EventLoop: oversize packet\n");
        return;
    }
    // The buffer is reused for every packet of the loop, so the read positions left by the
    // previous one must be cleared.
    buffer->cursize = payload;
    buffer->readPos = 0;
    buffer->bitPos = 0;
    memcpy(buffer->data, (const uint8_t *)event->data + NET_ADDRESS_BYTES, payload);
    if (Com_ServerRunning())
        Com_ServerPacket(from, buffer);
    else
        Com_ClientPacket(from, buffer);
}

static void Com_DispatchEvent(const engine_event_t *event, msg_t *buffer)
{
    switch (event->type)
    {
    case EV_KEY:
        if (com_app.KeyEvent)
            com_app.KeyEvent(event->value, event->value2, (unsigned)event->time);
        break;
    case EV_CHAR:
        if (com_app.CharEvent)
            com_app.CharEvent(event->value);
        break;
    case EV_MOUSE:
        if (com_app.MouseMoveEvent)
            com_app.MouseMoveEvent(event->value, event->value2);
        break;
    case EV_JOYSTICK:
        if (com_app.JoystickEvent)
            com_app.JoystickEvent(event->value, event->value2);
        break;
    case EV_CONSOLE:
        if (event->data && event->dataLength > 0)
        {
            ((char *)event->data)[event->dataLength - 1] = 0; // never read past the block
            Cbuf_AddText((const char *)event->data);
            Cbuf_AddText("\n");
        }
        break;
    case EV_PACKET:
        Com_DispatchPacket(event, buffer);
        break;
    default:
        Com_RaiseError(ERR_FATAL, "Com_EventLoop: bad event type %i", event->type);
    }
}

static void Com_DeliverLoopback(msg_t *buffer)
{
    net_address_t from;
    while (NET_TakeLoopbackMessage(NETSIDE_CLIENT, &from, buffer))
        Com_ClientPacket(from, buffer);
    // Server messages are taken off the queue even when no server runs; they are then discarded
    // instead of waiting for the next server.
    while (NET_TakeLoopbackMessage(NETSIDE_SERVER, &from, buffer))
    {
        if (Com_ServerRunning())
            Com_ServerPacket(from, buffer);
    }
}

int Com_EventLoop()
{
    static uint8_t packetData[MSG_BufferBytes(MAX_EVENT_PACKET)];
    msg_t buffer;
    MSG_SetBuffer(&buffer, packetData, MAX_EVENT_PACKET);

    for (;;)
    {
        NET_FlushDelayedPackets();
        engine_event_t event = Com_NextEvent();
        if (event.type == EV_NONE)
        {
            Com_DeliverLoopback(&buffer);
            return event.time;
        }
        // Created only after the EV_NONE test, once per event: the block is freed at the end of
        // this turn, or during the unwind if a handler raises an error.
        event_data_owner_t owner{event.data};
        Com_DispatchEvent(&event, &buffer);
    }
}
