// Packets for the client: connectionless replies, the master list, sequenced messages.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "engine/client/client.h"
#include "engine/client/cl_browser.h"
#include "engine/client/client_local.h"
#include "engine/core/cmd.h"
#include "engine/core/common.h"
#include "engine/core/net/msg.h"
#include "engine/core/net/net.h"
#include "engine/core/net/netchan.h"
#include "engine/core/print.h"
#include "common/byte_order.h"
#include "engine/shared/k_string.h"

// Sorts incoming packets by their first four bytes: all ones mark a connectionless text reply,
// anything else has to belong to the open channel. Connectionless replies drive the handshake,
// where a challenge moves the state from CLS_CONNECTING to CLS_CHALLENGING and a connect reply
// moves it to CLS_CONNECTED, or they feed the server browser and the master list. Sequenced
// messages pass an address check and the channel before CL_ParseServerMessage reads them. The
// handshake's sender checks rest on clc.serverAddress.
constexpr int CL_MASTER_ENTRY_BYTES = 7; // '\', four address bytes, port
static const char CL_SERVERS_RESPONSE[] = "getserversResponse";

// True when a reply comes from the server being connected to (its base address).
static bool CL_FromServer(net_address_t from)
{
    return cls.state >= CLS_CONNECTING && NET_CompareBaseAdr(from, clc.serverAddress);
}

static void CL_ChallengeResponse(net_address_t from)
{
    if (cls.state != CLS_CONNECTING)
    {
        Com_PrintMessage("Unwanted challenge response received.  Ignored.\n");
        return;
    }
    // only the server asked may answer; anyone else could steer the client elsewhere
    if (!NET_CompareBaseAdr(from, clc.serverAddress))
    {
        Com_PrintDeveloperMessage("challengeResponse from %s ignored\n", NET_FormatAddress(from));
        return;
    }
    clc.challenge = atoi(Cmd_ArgAt(1));
    cls.state = CLS_CHALLENGING;
    clc.connectPacketCount = 0;
    // Lies far in the past, so the time elapsed since then is large from the start: at a realtime
    // of 500 it is 100499.
    clc.connectTime = -99999;
    // The check above compared base addresses only, so the reply's own address is kept in full for
    // the steps that follow.
    clc.serverAddress = from;
    Com_PrintDeveloperMessage("challengeResponse: %d\n", clc.challenge);
}

static void CL_ConnectResponse(net_address_t from)
{
    // Tested first so that a repeated reply on a live connection is reported as a duplicate and
    // leaves the open channel alone.
    if (cls.state >= CLS_CONNECTED)
    {
        Com_PrintMessage("Dup connect received.  Ignored.\n");
        return;
    }
    if (cls.state != CLS_CHALLENGING)
    {
        Com_PrintMessage("connectResponse packet while not connecting.  Ignored.\n");
        return;
    }
    if (!NET_CompareBaseAdr(from, clc.serverAddress))
    {
        Com_PrintMessage("connectResponse from a different address.  Ignored.\n");
        Com_PrintMessage("%s should have been %s\n", NET_FormatAddress(from),
                         NET_FormatAddress(clc.serverAddress));
        return;
    }
    // The channel is opened before the state changes, since from CLS_CONNECTED on CL_HandlePacket
    // reads clc.netchan.
    Netchan_Open(NETSIDE_CLIENT, &clc.netchan, from, Cvar_IntValue("net_kport"));
    cls.state = CLS_CONNECTED;
    clc.lastPacketSentTime = -9999;
}

int CL_ParseMasterEntries(const uint8_t *data, int size, net_address_t *out, int capacity)
{
    int count = 0;
    int pos = 0;
    while (pos < size && data[pos] != '\\')
        pos++;
    // An entry counts only when all seven bytes are there: with 20 bytes left, the entries at 0
    // and 7 are read and the 6 bytes from 14 are dropped.
    while (count < capacity && size - pos >= CL_MASTER_ENTRY_BYTES)
    {
        const uint8_t *entry = data + pos + 1;
        net_address_t a;
        memset(&a, 0, sizeof(a));
        a.type = ADDR_IP;
        memcpy(a.ip, entry, 4);
        memcpy(&a.port, entry + 4, 2);
        pos += CL_MASTER_ENTRY_BYTES;
        out[count++] = a;
        Com_PrintDeveloperMessage("server: %d ip: %d.%d.%d.%d:%d\n", count, a.ip[0], a.ip[1], a.ip[2],
                                  a.ip[3], ntohs(a.port));
        if (pos >= size || data[pos] != '\\')
            break;
        // The end mark opens with the same backslash as an entry. Without this test, three more
        // bytes after it would turn it into an entry with the address 69.79.84.x.
        if (size - pos >= 4 && !memcmp(data + pos + 1, "EOT", 3))
            break;
    }
    return count;
}

static void CL_ServersResponsePacket(net_address_t, msg_t *msg)
{
    Com_PrintMessage("CL_ServersResponsePacket\n");
    net_address_t entries[CL_MAX_MASTER_ENTRIES];
    // Counted from the start of the message, not from readPos, because the line read in
    // CL_HandleConnectionless may have moved into the binary entries.
    int start = CONNECTIONLESS_MARKER + (int)strlen(CL_SERVERS_RESPONSE);
    int count = msg->cursize > start ? CL_ParseMasterEntries(msg->data + start, msg->cursize - start, entries,
                                                             CL_MAX_MASTER_ENTRIES)
                                     : 0;
    int total = CL_StoreMasterEntries(cls.lastGlobalMaster, entries, count);
    Com_PrintMessage("%d servers parsed (total %d)\n", count, total);
}

static void CL_HandleConnectionless(net_address_t from, msg_t *msg)
{
    MSG_RewindRaw(msg);
    MSG_Fetch32(msg);
    const char *line = MSG_FetchLine(msg);
    Cmd_Tokenize(line);
    const char *word = Cmd_ArgAt(0);
    Com_PrintDeveloperMessage("CL packet %s: %s\n", NET_FormatAddress(from), word);
    if (!K_CompareNoCase(word, "challengeResponse"))
        CL_ChallengeResponse(from);
    else if (!K_CompareNoCase(word, "connectResponse"))
        CL_ConnectResponse(from);
    else if (!K_CompareNoCase(word, "infoResponse"))
        CL_BrowserInfoResponse(from, msg);
    else if (!K_CompareNoCase(word, "statusResponse"))
        CL_BrowserStatusResponse(from, msg);
    else if (!K_CompareNoCase(word, "disconnect"))
    {
        // a connection ends through its own channel, never on a connectionless word
    }
    else if (!K_CompareNoCase(word, "echo"))
    {
        // answering anyone would make the client a reflector for spoofed sources
        if (CL_FromServer(from))
            NET_SendConnectionlessText(NETSIDE_CLIENT, from, "%s", Cmd_ArgAt(1));
    }
    else if (!K_CompareNoCase(word, "motd"))
    {
    }
    else if (!K_CompareNoCase(word, "print"))
    {
        // Text from the rcon target is accepted without a connection, but the full address has to
        // match; type 0 counts as no target.
        bool fromRcon = cls.rconAddress.type != 0 && NET_CompareAdr(from, cls.rconAddress);
        if (!CL_FromServer(from) && !fromRcon)
            return;
        K_strncpyz(clc.serverMessage, MSG_FetchString(msg), sizeof(clc.serverMessage));
        // Passed as an argument, so percent signs in the received text are printed and not read as
        // formats.
        Com_PrintMessage("%s", clc.serverMessage);
    }
    else if (!strncmp(word, CL_SERVERS_RESPONSE, strlen(CL_SERVERS_RESPONSE)))
    {
        // The word is matched by prefix because binary entries can follow it with no space. The
        // list is taken only from the master the browser knows.
        net_address_t master;
        if (CL_BrowserMasterAddress(&master) && NET_CompareAdr(from, master))
            CL_ServersResponsePacket(from, msg);
    }
    else
        Com_PrintDeveloperMessage("Unknown connectionless packet command.\n");
}

// The connectionless test comes before the state test, as handshake and browser replies arrive
// while there is no channel.
void CL_HandlePacket(net_address_t from, msg_t *msg)
{
    clc.lastPacketTime = cls.realtime;
    if (msg->cursize >= 4 && LE_Read32(msg->data) == 0xffffffffu)
    {
        CL_HandleConnectionless(from, msg);
        return;
    }
    if (cls.state < CLS_CONNECTED)
        return;
    if (msg->cursize < 4)
    {
        Com_PrintMessage("%s: Runt packet\n", NET_FormatAddress(from));
        return;
    }
    if (!NET_CompareAdr(from, clc.netchan.remoteAddress))
    {
        Com_PrintDeveloperMessage("%s:sequenced packet without connection\n", NET_FormatAddress(from));
        return;
    }
    if (!CL_ChannelReceive(&clc.netchan, msg))
        return;
    // Taken before parsing moves readPos, so the demo writer learns where the channel header ends.
    int headerBytes = msg->readPos;
    // Set before parsing because CL_ParseSnapshot takes its message number from here.
    clc.serverMessageSequence = (int32_t)LE_Read32(msg->data);
    clc.lastPacketTime = cls.realtime;
    CL_ParseServerMessage(msg);
    // Tested after parsing: a snapshot without a base clears demowaiting, so that same message is
    // the first one recorded.
    if (clc.demorecording && !clc.demowaiting)
        CL_AppendDemoMessage(msg, headerBytes);
}
