// Before a channel exists: the connectionless dispatcher, challenges and the connect that
// takes a client slot.
#include "engine/server/server.h"
#include "engine/server/server_local.h"

#include <cstdlib>
#include <cstring>

#include "engine/core/cmd.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/net/huffman.h"
#include "engine/core/net/msg.h"
#include "engine/core/net/net.h"
#include "engine/core/net/netchan.h"
#include "engine/core/print.h"
#include "engine/core/sys_helpers.h"
#include "engine/core/vm/vm.h"
#include "engine/shared/info.h"
#include "engine/shared/k_string.h"

// Handles packets that belong to no open channel. SV_HandleConnectionless reads the first word and
// picks a handler, and the usual path is a getchallenge, which records the sender in
// svs.challenges, followed by a connect that must bring the same number back. SVC_DirectConnect
// then checks protocol, reconnect delay, userinfo length and challenge, in that order, before it
// takes a slot and asks the game module. Loopback senders skip the challenge, and most refusals
// are answered with a "print" message.
static void SV_Reply(net_address_t to, const char *text)
{
    NET_SendConnectionlessText(NETSIDE_SERVER, to, "%s", text);
}

// A fresh challenge number from the secure source, so that a spoofed sender cannot guess it.
static int SV_DrawChallenge()
{
    // The secure bytes carry the unpredictability; mixing in svs.time does not reduce it.
    int32_t value = 0;
    Com_RandomBytes((uint8_t *)&value, sizeof(value));
    return value ^ svs.time;
}

// Finds the sender's unconnected record or takes over the one with the smallest time, so the table
// never grows and a flood of new addresses pushes out the oldest entries. Single-player games send
// no answer at all.
void SV_AnswerChallenge(net_address_t from)
{
    if (sv_gametype->integer == 2 || Cvar_IntValue("ui_singlePlayerActive"))
        return;
    challenge_record_t *oldest = &svs.challenges[0];
    challenge_record_t *match = nullptr;
    for (challenge_record_t &slot : svs.challenges)
    {
        if (!slot.connected && NET_CompareAdr(from, slot.address))
        {
            match = &slot;
            break;
        }
        // This candidate counts only if the loop ends without a match, since a match breaks out
        // first.
        if (slot.time < oldest->time)
            oldest = &slot;
    }
    if (!match)
    {
        match = oldest;
        match->address = from;
        match->challenge = SV_DrawChallenge();
        match->time = match->firstTime = svs.time;
        match->connected = 0;
    }
    // Renewed on repeated requests too, while the number stays the same. SV_CheckChallenge
    // measures from here: a challenge answered at 5000 and a connect arriving at 5080 give a ping
    // of 80.
    match->pingTime = svs.time;
    NET_SendConnectionlessText(NETSIDE_SERVER, from, "challengeResponse %i", match->challenge);
}

// A slot already held by this sender (same base address, and kport or port).
static server_client_t *SV_SlotOfSender(net_address_t from, int kport)
{
    for (int i = 0; i < svs.clientCount; i++)
    {
        server_client_t *cl = &svs.clients[i];
        if (cl->state == CS_FREE)
            continue;
        // Either port is enough, so a client whose UDP port changed on the way is still found by
        // its kport, and one with a new kport by its address port.
        if (NET_CompareBaseAdr(from, cl->netchan.remoteAddress) &&
            (cl->netchan.kport == kport || from.port == cl->netchan.remoteAddress.port))
            return cl;
    }
    return nullptr;
}

// Checks the challenge of a remote sender; false when the connect is refused.
static bool SV_CheckChallenge(net_address_t from, int challenge)
{
    challenge_record_t *slot = nullptr;
    for (challenge_record_t &candidate : svs.challenges)
    {
        if (NET_CompareAdr(from, candidate.address) && candidate.challenge == challenge)
        {
            slot = &candidate;
            break;
        }
    }
    if (!slot)
    {
        SV_Reply(from, "print\nNo or bad challenge for address.\n");
        return false;
    }
    int ping = svs.time - slot->pingTime;
    Com_PrintMessage("Client %i connecting with %i challenge ping\n", (int)(slot - svs.challenges), ping);
    // Marked before the ping limits are tested. From now on SV_AnswerChallenge passes over this
    // record when matching, so a further getchallenge from the same address takes another record
    // with a new number.
    slot->connected = 1;
    // Senders on the local network are exempt from both ping limits; for others a limit of 0
    // switches that test off.
    if (NET_OnLocalNetwork(from))
        return true;
    if (sv_minPing->integer && ping < sv_minPing->integer)
    {
        SV_Reply(from, "print\nServer is for high pings only\n");
        Com_PrintDeveloperMessage("Client %i rejected on a too low ping\n", (int)(slot - svs.challenges));
        // Without the sender's port the record no longer holds the address it was issued to, so a
        // retry has to begin with a new getchallenge and be measured again.
        slot->address.port = 0;
        return false;
    }
    if (sv_maxPing->integer && ping > sv_maxPing->integer)
    {
        SV_Reply(from, "print\nServer is for low pings only\n");
        Com_PrintDeveloperMessage("Client %i rejected on a too high ping\n", (int)(slot - svs.challenges));
        return false;
    }
    return true;
}

static bool SV_IsBotSlot(const server_client_t *cl)
{
    return cl->netchan.remoteAddress.type == ADDR_BOT;
}

// A free slot for a new client, or null after the refusal was sent.
static server_client_t *SV_FindFreeSlot(net_address_t from, const char *userinfo)
{
    const char *password = Info_ValueForKey(userinfo, "password");
    // The first sv_privateClients slots are kept for senders with the private password. With 2
    // private slots out of 8, an ordinary sender searches slots 2 to 7 and can be refused while 0
    // or 1 is free.
    int start = SV_SecretMatches(password, sv_privatePassword->string) ? 0 : sv_privateClients->integer;
    for (int i = start; i < svs.clientCount; i++)
    {
        if (svs.clients[i].state == CS_FREE)
            return &svs.clients[i];
    }
    if (NET_IsLoopback(from))
    {
        // Starts false when the range is empty, so the last slot is not taken if there was nothing
        // to search. One slot in the range not held by a bot is enough to keep the bots in place.
        bool onlyBots = start < svs.clientCount;
        for (int i = start; i < svs.clientCount; i++)
            onlyBots = onlyBots && SV_IsBotSlot(&svs.clients[i]);
        if (onlyBots)
        {
            server_client_t *last = &svs.clients[svs.clientCount - 1];
            SV_RemoveClient(last, "only bots on server");
            // Set by hand so the slot can be used at once instead of waiting for SV_ExpireClients
            // to release it.
            last->state = CS_FREE;
            return last;
        }
    }
    // a full server refuses the local player like anyone else instead of ending the program
    SV_Reply(from, "print\nServer is full.\n");
    Com_PrintDeveloperMessage("Rejected a connection.\n");
    return nullptr;
}

static void SVC_DirectConnect(net_address_t from)
{
    Com_PrintDeveloperMessage("SVC_DirectConnect ()\n");
    char userinfo[MAX_INFO_STRING];
    Cmd_CopyArg(1, userinfo, sizeof(userinfo));
    int version = atoi(Info_ValueForKey(userinfo, "protocol"));
    if (version != GAME_PROTOCOL_VERSION)
    {
        NET_SendConnectionlessText(NETSIDE_SERVER, from, "print\nServer uses protocol version %i.\n",
                                   GAME_PROTOCOL_VERSION);
        Com_PrintDeveloperMessage("    rejected connect from version %i\n", version);
        return;
    }
    int challenge = atoi(Info_ValueForKey(userinfo, "challenge"));
    int kport = atoi(Info_ValueForKey(userinfo, "kport"));

    server_client_t *previous = SV_SlotOfSender(from, kport);
    // Applies only to a sender already holding a slot. With sv_reconnectlimit at 3, a connect
    // within 3000 ms of the last accepted one is dropped without a reply.
    if (previous && svs.time - previous->lastConnectTime < 1000 * sv_reconnectlimit->integer)
    {
        Com_PrintDeveloperMessage("%s:reconnect rejected : too soon\n", NET_FormatAddress(from));
        return;
    }

    char ip[NET_ADDRESS_TEXT];
    K_strncpyz(ip, NET_IsLoopback(from) ? "localhost" : NET_FormatAddress(from), sizeof(ip));
    // The 4 stands for the characters of "\ip\" that go in front of the address. Testing first
    // means the key is never added to a string without room for it.
    if ((int)(strlen(userinfo) + strlen(ip)) + 4 >= MAX_INFO_STRING)
    {
        SV_Reply(from,
                 "print\nUserinfo string length exceeded.  Try removing setu cvars from your config.\n");
        return;
    }
    Info_SetValueForKey(userinfo, "ip", ip);

    if (!NET_IsLoopback(from) && !SV_CheckChallenge(from, challenge))
        return;

    // A reconnecting sender gets its old slot back and skips the search, so it can return even
    // when the server is full.
    server_client_t *slot = previous;
    if (slot)
        Com_PrintMessage("%s:reconnect\n", NET_FormatAddress(from));
    else
        slot = SV_FindFreeSlot(from, userinfo);
    if (!slot)
        return;

    int number = SV_ClientNumber(slot);
    // Must come before the memset, which wipes the queue pointers and would leave the held
    // messages unreachable.
    SV_Netchan_FreeQueue(slot); // messages still held for the slot's previous client
    memset(slot, 0, sizeof(*slot));
    slot->gentity = SV_EntityAt(number);
    slot->challenge = challenge;
    Netchan_Open(NETSIDE_SERVER, &slot->netchan, from, kport);
    // The tail points at the head pointer while the queue is empty. The memset left it null, and
    // appending through it needs a valid place to write.
    slot->netchanQueueTail = &slot->netchanQueueHead;
    K_strncpyz(slot->userinfo, userinfo, sizeof(slot->userinfo));

    // The slot is filled in before this call, so the game can already read its userinfo. A nonzero
    // result is the module's address of a refusal text, not an error code.
    intptr_t denied = VM_Call(gvm, GAME_CLIENT_CONNECT, number, 1, 0);
    if (denied)
    {
        const char *reason = VM_ResolveString(denied);
        NET_SendConnectionlessText(NETSIDE_SERVER, from, "print\n%s\n", reason);
        Com_PrintDeveloperMessage("Game rejected a connection: %s.\n", reason);
        slot->state = CS_FREE;
        return;
    }
    SV_ApplyUserinfo(slot);
    // SV_ApplyUserinfo can drop the client itself. Going on would overwrite the zombie state and
    // accept a client that was just removed.
    if (slot->state == CS_ZOMBIE) // dropped for its userinfo
        return;
    SV_Reply(from, "connectResponse");
    Com_PrintDeveloperMessage("Going from CS_FREE to CS_CONNECTED for %s\n", slot->name);
    slot->state = CS_CONNECTED;
    slot->nextSnapshotTime = slot->lastPacketTime = slot->lastConnectTime = svs.time;
    slot->gamestateMessageNum = -1;

    int connected = 0;
    for (int i = 0; i < svs.clientCount; i++)
        connected += svs.clients[i].state >= CS_CONNECTED;
    // The list servers are told early at two points, when the first client arrives and when the
    // last place fills.
    if (connected == 1 || connected == sv_maxclients->integer)
        SV_HeartbeatSoon();
}

// Decodes the Huffman-coded form of a "connect" packet in place.
static void SV_DecodeConnectPacket(msg_t *msg)
{
    // The word itself is compared uncoded at byte 4, behind the marker, and only the bytes from
    // CONNECTIONLESS_CODED_OFFSET on are decoded. Shorter packets are left as they are.
    if (msg->cursize > CONNECTIONLESS_CODED_OFFSET &&
        !K_CompareNoCaseN((const char *)msg->data + 4, "connect", 7))
        Huff_DecodeMessage(msg, CONNECTIONLESS_CODED_OFFSET);
}

void SV_HandleConnectionless(net_address_t from, msg_t *msg)
{
    // The order matters: the 32-bit marker is skipped, a connect is decoded in place, and only
    // then is the line read and split into the arguments the handlers fetch with Cmd_ArgAt.
    MSG_RewindRaw(msg);
    MSG_Fetch32(msg);
    SV_DecodeConnectPacket(msg);
    const char *text = MSG_FetchLine(msg);
    Cmd_Tokenize(text);
    const char *word = Cmd_ArgAt(0);
    Com_PrintDeveloperMessage("SV packet %s : %s\n", NET_FormatAddress(from), word);

    struct request_row_t
    {
        const char *word;
        void (*handler)(net_address_t from);
    };
    static const request_row_t requests[] = {
        {"getstatus", SV_StatusReply},
        {"getinfo", SV_InfoReply},
        {"getchallenge", SV_AnswerChallenge},
        {"connect", SVC_DirectConnect},
    };
    for (const request_row_t &row : requests)
    {
        if (!K_CompareNoCase(word, row.word))
        {
            row.handler(from);
            return;
        }
    }
    if (!K_CompareNoCase(word, "rcon"))
    {
        SV_RunRemoteConsole(from, text);
        return;
    }
    // Accepted without action, so that it is not logged as a bad packet.
    if (!K_CompareNoCase(word, "disconnect"))
        return;
    Com_PrintDeveloperMessage("bad connectionless packet from %s:\n%s\n", NET_FormatAddress(from), text);
}
