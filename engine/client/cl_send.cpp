// The client-to-server message: packet timing, the reliable command ring, scrambling and the
// channel wrapper.
#include <cstring>

#include "engine/client/client_local.h"
#include "engine/core/common.h"
#include "engine/core/error.h"
#include "engine/core/net/delta.h"
#include "engine/core/net/msg.h"
#include "engine/core/net/net.h"
#include "engine/core/net/scramble.h"
#include "engine/core/print.h"
#include "engine/shared/k_string.h"

// Builds the client's packets and undoes the scrambling of the server's. CL_SendCommands queues
// the new user command, asks CL_PacketDue whether it is time, and lets CL_BuildAndSendPacket write
// the header, the unacknowledged reliable commands and the recent user commands.
// CL_ChannelTransmit closes the message, scrambles it and passes it to the channel;
// CL_ChannelReceive reverses that for incoming data. Both directions derive their key from the
// challenge and a command text held in a ring, so the rings and sequence numbers in clc must match
// the server's.
constexpr int CL_SCRAMBLE_HEADER = 12;   // server id and both acknowledges stay plain
constexpr int CL_UNSCRAMBLE_SKIP = 4;    // the reliable acknowledge stays plain
constexpr int CL_USERCMD_KEY_CHARS = 32; // characters of the command text in the key

void CL_ScrambleOutgoing(msg_t *msg)
{
    // A message with nothing beyond the plain header has no bytes to scramble.
    if (msg->cursize <= CL_SCRAMBLE_HEADER)
        return;
    // Reads through a copy, so the message's own read position is left alone. The three numbers
    // come back in the order CL_BuildAndSendPacket wrote them.
    msg_t probe = *msg;
    probe.readPos = 0;
    probe.bitPos = 0;
    int serverId = MSG_Fetch32(&probe);
    int messageAcknowledge = MSG_Fetch32(&probe);
    int reliableAcknowledge = MSG_Fetch32(&probe);
    // The key text is the server command this packet acknowledges, which the other side can find
    // from the plain acknowledge in the header.
    const char *text = clc.serverCommands[reliableAcknowledge & CL_RELIABLE_MASK];
    NET_ScrambleBytes(msg->data, CL_SCRAMBLE_HEADER, msg->cursize,
                      clc.challenge ^ serverId ^ messageAcknowledge, text);
}

static void CL_UnscrambleIncoming(msg_t *msg)
{
    // The copy keeps the real read position where the channel left it; the caller still has to
    // read the acknowledge itself.
    msg_t probe = *msg;
    MSG_EnableHuffman(&probe);
    int reliableAcknowledge = MSG_Fetch32(&probe);
    const char *text = clc.reliableCommands[reliableAcknowledge & CL_RELIABLE_MASK];
    NET_ScrambleBytes(msg->data, msg->readPos + CL_UNSCRAMBLE_SKIP, msg->cursize,
                      msg->data[0] ^ clc.challenge, text);
}

static void CL_ChannelTransmit(net_channel_t *channel, msg_t *msg)
{
    // The end mark must be written before the scrambling, which covers the message up to its
    // current size.
    MSG_Write8(msg, clc_end);
    CL_ScrambleOutgoing(msg);
    Netchan_Transmit(channel, msg->cursize, msg->data);
}

static void CL_ChannelNextFragment(net_channel_t *channel)
{
    Netchan_TransmitNextFragment(channel);
}

static int cl_receivedBytes;

int CL_ChannelReceive(net_channel_t *channel, msg_t *msg)
{
    if (!Netchan_Receive(channel, msg))
        return 0;
    CL_UnscrambleIncoming(msg);
    cl_receivedBytes += msg->cursize;
    return 1;
}

void CL_QueueReliableCommand(const char *text)
{
    // Counts commands the server has not acknowledged. Past the limit, a new one would take the
    // slot of a command that may still need resending, so the connection is dropped instead.
    if (clc.reliableSequence - clc.reliableAcknowledge >= CL_MAX_RELIABLE_COMMANDS)
        Com_RaiseError(ERR_DROP, "Client command overflow");
    clc.reliableSequence++;
    K_strncpyz(clc.reliableCommands[clc.reliableSequence & CL_RELIABLE_MASK], text, MAX_STRING_CHARS);
}

int CL_PacketDue()
{
    if (clc.demoplaying || cls.state == CLS_CINEMATIC)
        return 0;
    int sinceLast = cls.realtime - clc.lastPacketSentTime;
    // During a download packets go out at most every 50 ms; below, a client neither primed nor
    // active and without a download sends one a second.
    if (clc.download && sinceLast < 50)
        return 0;
    if (cls.state != CLS_ACTIVE && cls.state != CLS_PRIMED && !clc.download && sinceLast < 1000)
        return 0;
    if (clc.netchan.remoteAddress.type == ADDR_LOOPBACK)
        return 1;
    if (cl_lanForcePackets->integer && NET_OnLocalNetwork(clc.netchan.remoteAddress))
        return 1;
    // The limit is forced into 15 to 125 before it serves as a divisor, so a setting of 0 is
    // caught here.
    if (cl_maxpackets->integer < 15)
        Cvar_ForceSet("cl_maxpackets", "15");
    else if (cl_maxpackets->integer > 125)
        Cvar_ForceSet("cl_maxpackets", "125");
    // The slot of the previous packet, whose send time starts the interval. With a limit of 30 the
    // wait is 33 ms, with 125 it is 8.
    int oldPacketNum = (clc.netchan.outgoingSeq - 1) & CL_PACKET_MASK;
    int delta = cls.realtime - cl.outPackets[oldPacketNum].p_realtime;
    return delta >= 1000 / cl_maxpackets->integer;
}

// The op for the commands: deltas need a snapshot the server still holds for us.
static int CL_UserCommandOp()
{
    if (cl_nodelta->integer || !cl.snap.valid || clc.demowaiting ||
        clc.serverMessageSequence != cl.snap.messageNum)
        return clc_usercmdsNoDelta;
    return clc_usercmds;
}

void CL_BuildAndSendPacket()
{
    if (clc.demoplaying || cls.state == CLS_CINEMATIC)
        return;
    static uint8_t data[MSG_BufferBytes(MAX_MSGLEN)];
    msg_t buf;
    MSG_SetBuffer(&buf, data, MAX_MSGLEN);
    MSG_Write32(&buf, cl.serverId);
    MSG_Write32(&buf, clc.serverMessageSequence);
    MSG_Write32(&buf, clc.serverCommandSequence);
    // Repeats each command the server has not acknowledged, with its number, so a lost packet
    // loses none of them.
    for (int i = clc.reliableAcknowledge + 1; i <= clc.reliableSequence; i++)
    {
        MSG_Write8(&buf, clc_reliableCommand);
        MSG_Write32(&buf, i);
        MSG_WriteString(&buf, clc.reliableCommands[i & CL_RELIABLE_MASK]);
    }
    if (cl_packetdup->integer < 0)
        Cvar_ForceSet("cl_packetdup", "0");
    else if (cl_packetdup->integer > 5)
        Cvar_ForceSet("cl_packetdup", "5");
    // Goes back past the duplicated packets. With cl_packetdup 1 and next sequence 10 this is
    // packet 8; if that ended at command 101 and the newest is 105, count is 4 and commands 102 to
    // 105 are sent, including those packet 9 carried.
    int oldPacketNum = (clc.netchan.outgoingSeq - 1 - cl_packetdup->integer) & CL_PACKET_MASK;
    int count = cl.cmdNumber - cl.outPackets[oldPacketNum].p_cmdNumber;
    if (count > CL_MAX_PACKET_USERCMDS)
    {
        count = CL_MAX_PACKET_USERCMDS;
        Com_PrintMessage("MAX_PACKET_USERCMDS\n");
    }
    int lastServerTime = 0;
    if (count >= 1)
    {
        if (cl_showSend->integer)
            Com_PrintMessage("(%i)", count);
        MSG_Write8(&buf, CL_UserCommandOp());
        MSG_Write8(&buf, count);
        // Mixes in values from the server's latest message and command, so the key for the user
        // commands changes as those advance.
        int key = clc.checksumFeed ^ clc.serverMessageSequence ^
                  Com_StringKey(clc.serverCommands[clc.serverCommandSequence & CL_RELIABLE_MASK],
                                CL_USERCMD_KEY_CHARS);
        user_command_t nullcmd;
        memset(&nullcmd, 0, sizeof(nullcmd));
        // The first command is packed against an all-zero one and each later one against its
        // predecessor, so the order must stay oldest to newest.
        const user_command_t *oldcmd = &nullcmd;
        for (int i = 0; i < count; i++)
        {
            const user_command_t *cmd = &cl.cmds[(cl.cmdNumber - count + i + 1) & CL_CMD_MASK];
            MSG_PackUsercmd(&buf, key, oldcmd, cmd);
            oldcmd = cmd;
        }
        lastServerTime = oldcmd->serverTime;
    }
    // Recorded under the sequence number this packet is about to use, before transmission, because
    // later calls look it up by counting back from outgoingSeq.
    int packetNum = clc.netchan.outgoingSeq & CL_PACKET_MASK;
    cl.outPackets[packetNum].p_realtime = cls.realtime;
    cl.outPackets[packetNum].p_serverTime = lastServerTime;
    cl.outPackets[packetNum].p_cmdNumber = cl.cmdNumber;
    clc.lastPacketSentTime = cls.realtime;
    if (cl_showSend->integer)
        Com_PrintMessage("%i ", buf.cursize);
    CL_ChannelTransmit(&clc.netchan, &buf);
    while (clc.netchan.unsentPending)
    {
        Com_PrintDeveloperMessage("WARNING: #462 unsent fragments (not supposed to happen!)\n");
        CL_ChannelNextFragment(&clc.netchan);
    }
}

void CL_SendCommands()
{
    if (cls.state < CLS_CONNECTED)
        return;
    // Sends nothing while a local server runs and both it and the client are paused.
    if (com_svRunning->integer && com_svPaused->integer && com_clPaused->integer)
        return;
    // Comes before the timing test, so input is still gathered on frames that send no packet and
    // goes out with the next one.
    CL_QueueNewCommand();
    if (!CL_PacketDue())
    {
        if (cl_showSend->integer)
            Com_PrintMessage(". ");
        return;
    }
    CL_BuildAndSendPacket();
}
