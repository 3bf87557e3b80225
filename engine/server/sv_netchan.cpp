// The server's side of a client channel: byte scrambling both ways, and whole messages held
// in order while an earlier one still goes out in fragments.
#include "engine/server/server_local.h"

#include <cstring>

#include "engine/core/error.h"
#include "engine/core/net/msg.h"
#include "engine/core/net/netchan.h"
#include "engine/core/net/scramble.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"

// Sends and receives whole messages on a client's channel, scrambling the part after the plain
// header. If an earlier message still has fragments to go, SV_Netchan_Transmit puts the new one on
// the client's linked queue, and SV_Netchan_TransmitNextFragment takes it off when its turn comes.
// Queued messages are kept unscrambled, because the key uses the sequence number current at
// sending.
constexpr int SCRAMBLE_START = 4;          // the sequence number stays plain
constexpr int UNSCRAMBLE_HEADER_SKIP = 12; // server id, message and reliable acknowledges

struct queued_message_t
{
    // Its bytes live in the data member beside it, so a node must stay where it was allocated
    // until freed.
    msg_t msg;
    uint8_t data[MSG_BufferBytes(MAX_MSGLEN)];
    queued_message_t *next;
};

void SV_ScrambleOutgoing(msg_t *msg, const server_client_t *cl)
{
    if (msg->cursize < SCRAMBLE_START)
        return;
    // The key takes in outgoingSeq, so this must run directly before Netchan_Transmit, with no
    // other send in between.
    NET_ScrambleBytes(msg->data, SCRAMBLE_START, msg->cursize, cl->netchan.outgoingSeq ^ cl->challenge,
                      cl->lastClientCommandString);
}

static void SV_UnscrambleIncoming(const server_client_t *cl, msg_t *msg)
{
    // The three 32-bit values read here are the 12 bytes that UNSCRAMBLE_HEADER_SKIP leaves alone;
    // they supply the key for the rest.
    msg_t probe = *msg; // read ahead without consuming
    MSG_EnableHuffman(&probe);
    int serverId = MSG_Fetch32(&probe);
    int messageAcknowledge = MSG_Fetch32(&probe);
    int reliableAcknowledge = MSG_Fetch32(&probe);
    // The mask keeps the index inside the ring whatever number arrived.
    const char *text = cl->reliableCommands[reliableAcknowledge & (MAX_RELIABLE_COMMANDS - 1)];
    NET_ScrambleBytes(msg->data, msg->readPos + UNSCRAMBLE_HEADER_SKIP, msg->cursize,
                      cl->challenge ^ serverId ^ messageAcknowledge, text);
}

static void SV_ScrambleAndTransmit(server_client_t *cl, msg_t *msg)
{
    SV_ScrambleOutgoing(msg, cl);
    Netchan_Transmit(&cl->netchan, msg->cursize, msg->data);
}

void SV_Netchan_Transmit(server_client_t *cl, msg_t *msg)
{
    // Added before the branch, so a queued message is already complete when it is popped.
    MSG_Write8(msg, svc_end);
    if (!cl->netchan.unsentPending)
    {
        SV_ScrambleAndTransmit(cl, msg);
        return;
    }
    Com_PrintDeveloperMessage("#462 SV_Netchan_Transmit: unsent fragments, stacked\n");
    queued_message_t *node = (queued_message_t *)Z_AllocCleared(sizeof(queued_message_t));
    // A full copy is needed because the callers build messages in static buffers that the next
    // message reuses.
    MSG_Copy(&node->msg, node->data, MAX_MSGLEN, msg);
    node->next = nullptr;
    *cl->netchanQueueTail = node;
    // The tail addresses the last node's next field, or the head when the queue is empty, so
    // appending needs no special case.
    cl->netchanQueueTail = (void **)&node->next;
    Netchan_TransmitNextFragment(&cl->netchan);
}

void SV_Netchan_TransmitNextFragment(server_client_t *cl)
{
    // only a pending message has a next fragment: sending one otherwise repeats stale bytes
    if (cl->netchan.unsentPending)
        Netchan_TransmitNextFragment(&cl->netchan);
    // Once the last fragment has gone, the first queued message starts in this same call.
    if (cl->netchan.unsentPending)
        return;
    if (!cl->netchanQueueTail)
        Com_RaiseError(ERR_DROP,
                       "netchan queue is not properly initialized in SV_Netchan_TransmitNextFragment\n");
    queued_message_t *node = (queued_message_t *)cl->netchanQueueHead;
    if (!node)
        return;
    Com_PrintDeveloperMessage("#462 Netchan_TransmitNextFragment: popping a queued message for transmit\n");
    SV_ScrambleAndTransmit(cl, &node->msg);
    cl->netchanQueueHead = node->next;
    if (cl->netchanQueueHead)
    {
        Com_PrintDeveloperMessage("#462 Netchan_TransmitNextFragment: remaining queued message\n");
    }
    else
    {
        Com_PrintDeveloperMessage("#462 Netchan_TransmitNextFragment: emptied queue\n");
        cl->netchanQueueTail = &cl->netchanQueueHead;
    }
    Z_Free(node);
}

void SV_Netchan_FreeQueue(server_client_t *cl)
{
    queued_message_t *node = (queued_message_t *)cl->netchanQueueHead;
    while (node)
    {
        queued_message_t *next = node->next;
        Z_Free(node);
        node = next;
    }
    // Leaves the queue ready for use, with the tail on this slot's own head.
    cl->netchanQueueHead = nullptr;
    cl->netchanQueueTail = &cl->netchanQueueHead;
}

int SV_ChannelReceive(server_client_t *cl, msg_t *msg)
{
    // Zero means there is no message to process, and nothing is unscrambled.
    if (!Netchan_Receive(&cl->netchan, msg))
        return 0;
    SV_UnscrambleIncoming(cl, msg);
    return 1;
}
