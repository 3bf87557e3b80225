// Test support: the scripted client (see client_peer.h).
#include "tests/engine/support/client_peer.h"

#include <cstring>

#include "engine/core/net/delta.h"
#include "engine/core/net/huffman.h"
#include "engine/core/net/msg.h"
#include "engine/core/net/netchan.h"
#include "engine/server/server_local.h"
#include "engine/shared/k_string.h"

// Plays a scripted client against the server: it builds the packets by hand and decodes from the
// replies only the texts and sequence numbers. Handshake runs the order the code needs:
// GetChallenge stores the number, Connect sends it back, then SendMessage and SendMoves bring the
// slot into the world. Packets leave through SendDatagram and come in through Receive, which
// updates incomingSequence, and the next SendMessage uses that as its acknowledge and in its keys.
// The slot, level id and reliable acknowledge come from the server's globals, so the server must
// share this process even over UDP.
client_peer_t::client_peer_t(int port, int kportValue) : serverPort(port), kport(kportValue)
{
    if (serverPort)
        socket = std::make_unique<udp_peer_t>(0);
}

void client_peer_t::SendDatagram(const std::vector<uint8_t> &bytes)
{
    // A held message has already used its outgoing sequence number and filled lastPacket, so a
    // test can clear hold and pass those bytes here later. The pump does not run either.
    if (hold)
        return;
    if (serverPort)
    {
        socket->SendTo(serverPort, bytes.data(), (int)bytes.size());
    }
    else
    {
        net_address_t server = {};
        server.type = ADDR_LOOPBACK;
        NET_DeliverPacket(NETSIDE_CLIENT, (int)bytes.size(), bytes.data(), server);
    }
    if (pump)
        pump();
}

static std::vector<uint8_t> ConnectionlessBytes(const std::string &text)
{
    const std::string packet = "\xff\xff\xff\xff" + text; // one piece: no growing insert to warn about
    return std::vector<uint8_t>(packet.begin(), packet.end());
}

void client_peer_t::Receive()
{
    // One buffer serves every peer and each datagram overwrites it, so whatever must last is
    // copied out before the loop turns.
    static uint8_t data[MSG_BufferBytes(MAX_MSGLEN)];
    for (;;)
    {
        msg_t msg;
        MSG_SetBufferRaw(&msg, data, MAX_MSGLEN);
        if (serverPort)
        {
            // The first reply gets a full second. Once a text or a channel message has come, the
            // wait is receiveWaitMs (50 by default), and running into it is what ends the loop
            // over UDP.
            std::vector<uint8_t> bytes =
                socket->Receive(texts.empty() && incomingSequence == 0 ? 1000 : receiveWaitMs);
            if (bytes.empty())
                return;
            memcpy(data, bytes.data(), bytes.size());
            msg.cursize = (int)bytes.size();
        }
        else
        {
            net_address_t from;
            if (!NET_TakeLoopbackMessage(NETSIDE_CLIENT, &from, &msg))
                return;
        }
        // The size is tested first because the static buffer may still hold the marker from an
        // earlier datagram.
        if (msg.cursize >= 4 && !memcmp(data, "\xff\xff\xff\xff", 4))
        {
            texts.emplace_back((const char *)data + 4, msg.cursize - 4);
            lastReply = texts.back();
            continue;
        }
        receivedBytes += msg.cursize;
        receivedDatagrams++;
        MSG_RewindRaw(&msg);
        // The top bit is not part of the number: 0x80000005 counts as 5. A late or repeated
        // datagram cannot move incomingSequence back, as only a higher number replaces it.
        int sequence = MSG_Fetch32(&msg) & 0x7fffffff;
        if (sequence > incomingSequence)
            incomingSequence = sequence;
    }
}

int client_peer_t::GetChallenge()
{
    texts.clear();
    SendDatagram(ConnectionlessBytes("getchallenge"));
    // Over loopback Receive does not wait, so the reply must already be queued here, which is what
    // the pump inside SendDatagram is for.
    Receive();
    for (const std::string &text : texts)
    {
        // 18 is the length of the word with its space, so atoi starts at the number. Without a
        // match, challenge keeps its old value.
        if (!text.compare(0, 18, "challengeResponse "))
            return challenge = atoi(text.c_str() + 18);
    }
    return -1;
}

std::string client_peer_t::Connect(const std::string &userinfo, int protocol)
{
    std::string info = userinfo + "\\protocol\\" + std::to_string(protocol) + "\\challenge\\" +
                       std::to_string(challenge) + "\\kport\\" + std::to_string(kport);
    std::vector<uint8_t> bytes = ConnectionlessBytes("connect \"" + info + "\"");
    static uint8_t data[MSG_BufferBytes(CONNECTIONLESS_DATA_BUFFER)];
    memcpy(data, bytes.data(), bytes.size());
    msg_t packet;
    MSG_SetBufferRaw(&packet, data, CONNECTIONLESS_DATA_BUFFER);
    packet.cursize = (int)bytes.size();
    // The coding works in place and can change cursize, so the datagram is cut at packet.cursize
    // and not at bytes.size().
    Huff_EncodeMessage(&packet, CONNECTIONLESS_CODED_OFFSET);
    texts.clear();
    // Without this a silent server would appear to answer with the text of the challenge reply.
    lastReply.clear();
    SendDatagram(std::vector<uint8_t>(data, data + packet.cursize));
    Receive();
    return lastReply;
}

int client_peer_t::Handshake(const std::string &name)
{
    // Only UDP gives up without a challenge; over loopback the connect still goes out with the
    // stored number, 0 at first.
    if (GetChallenge() < 0 && serverPort)
        return -1;
    if (Connect("\\name\\" + name) != "connectResponse")
        return -1;
    slot = -1;
    // The reply does not tell the slot, so it is looked up by kport. Peers connected at the same
    // time therefore need different kport values.
    for (int i = 0; i < sv_maxclients->integer && slot < 0; i++)
    {
        if (svs.clients[i].state == CS_CONNECTED && svs.clients[i].netchan.kport == kport)
            slot = i;
    }
    // any message from a fresh client makes the server send the gamestate; the first move
    // after it enters the world
    serverIdOverride = 0;
    SendMessage({}, {});
    // Back to the level's own id for the moves that follow; an override set before Handshake is
    // lost.
    serverIdOverride = -1;
    Receive();
    SendMoves(1, sv.time);
    Receive();
    return slot;
}

void client_peer_t::SendMessage(const std::vector<std::string> &commands,
                                const std::vector<user_command_t> &moves, int firstSequence)
{
    static uint8_t body[MSG_BufferBytes(MAX_MSGLEN)];
    msg_t msg;
    MSG_SetBuffer(&msg, body, MAX_MSGLEN);
    // the peer acknowledges every reliable command the server queued, read here in the
    // same process (the peer reads only sequence numbers off the wire; sv_messages_test
    // decodes whole messages)
    const server_client_t *cl = slot >= 0 ? &svs.clients[slot] : nullptr;
    int reliableAck = cl ? cl->reliableSequence : 0;
    int serverId = serverIdOverride >= 0 ? serverIdOverride : sv.serverId;
    MSG_Write32(&msg, serverId);
    MSG_Write32(&msg, incomingSequence);
    MSG_Write32(&msg, reliableAck);
    // With reliableSequence at 5, commands go out from 6. A firstSequence of 4 sends number 4
    // again without lowering reliableSequence, and 8 leaves a gap.
    int sequence = firstSequence >= 0 ? firstSequence : reliableSequence + 1;
    for (const std::string &text : commands)
    {
        MSG_Write8(&msg, clc_reliableCommand);
        MSG_Write32(&msg, sequence);
        MSG_WriteString(&msg, text.c_str());
        if (sequence > reliableSequence)
            reliableSequence = sequence;
        sequence++;
    }
    if (!moves.empty() || writeEmptyMoves)
    {
        MSG_Write8(&msg, deltaMoves ? clc_usercmds : clc_usercmdsNoDelta);
        MSG_Write8(&msg, (int)moves.size());
        const char *acked = cl ? cl->reliableCommands[reliableAck & (MAX_RELIABLE_COMMANDS - 1)] : "";
        // The server has to derive the same key from its own copy of these values, or the moves
        // decode to nonsense.
        int key = sv.checksumFeed ^ incomingSequence ^ Com_StringKey(acked, 32);
        // The first move is a delta against an all-zero command and each later one against the
        // move before it, so their order matters.
        user_command_t previous = {};
        for (const user_command_t &move : moves)
        {
            MSG_PackUsercmd(&msg, key, &previous, &move);
            previous = move;
        }
    }
    MSG_Write8(&msg, clc_end);

    static uint8_t data[MSG_BufferBytes(MAX_MSGLEN)];
    msg_t packet;
    MSG_SetBufferRaw(&packet, data, MAX_MSGLEN);
    MSG_Write32(&packet, outgoingSequence++);
    MSG_Write16(&packet, kport);
    MSG_WriteBlock(&packet, body, msg.cursize);
    // scrambled past the header and the first 12 body bytes, as a client does
    const char *ackedText = cl ? cl->reliableCommands[reliableAck & (MAX_RELIABLE_COMMANDS - 1)] : "";
    // The header is 4 + 2 = 6 bytes, so scrambling starts at byte 18. The key takes serverId as
    // sent, override included.
    SV_ScrambleBytes(data, packet.cursize - msg.cursize + 12, packet.cursize,
                     (cl ? cl->challenge : challenge) ^ serverId ^ incomingSequence, ackedText);
    lastPacket.assign(data, data + packet.cursize);
    SendDatagram(lastPacket);
}

void client_peer_t::SendMoves(int count, int startTime, int forward, int right, int yaw)
{
    std::vector<user_command_t> moves(count);
    for (int i = 0; i < count; i++)
    {
        moves[i] = {};
        // Times are 10 apart and start one past startTime: three moves from 1000 carry 1001, 1011
        // and 1021.
        moves[i].serverTime = startTime + 1 + i * 10;
        moves[i].forwardMove = (int8_t)forward;
        moves[i].rightMove = (int8_t)right;
        moves[i].angles[1] = yaw;
    }
    SendMessage({}, moves);
}
