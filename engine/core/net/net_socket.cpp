// The engine's UDP socket: opening on a free port, datagram I/O (received and sent in
// batches), the idle wait, and the network cvars with configuration and "net_restart".
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/net/net_internal.h"
#include "engine/core/print.h"
#include "engine/shared/k_string.h"

net_socket_state_t net_state = {-1, -1, false, false, false, {}, {}};

cvar_record_t *net_noudp;
cvar_record_t *net_socksEnabled;
cvar_record_t *net_socksServer;
cvar_record_t *net_socksPort;
cvar_record_t *net_socksUsername;
cvar_record_t *net_socksPassword;
cvar_record_t *net_ip;
cvar_record_t *net_port;

void NET_CloseSocket(int *fd)
{
    if (*fd >= 0)
    {
        close(*fd);
        *fd = -1;
    }
}

bool NET_SocksRelayInUse()
{
    return net_state.relayInUse;
}

int NET_BoundPort()
{
    if (net_state.udpSocket < 0)
    {
        return 0;
    }
    sockaddr_in sa;
    socklen_t len = sizeof(sa);
    if (getsockname(net_state.udpSocket, (sockaddr *)&sa, &len) != 0)
    {
        return 0;
    }
    return ntohs(sa.sin_port);
}

bool NET_ReadRelayHeader(const uint8_t *data, int length, net_address_t *from)
{
    if (length < SOCKS_RELAY_HEADER || data[0] != 0 || data[1] != 0 || data[2] != 0 || data[3] != 1)
    {
        return false;
    }
    memset(from, 0, sizeof(*from));
    from->type = ADDR_IP;
    memcpy(from->ip, data + 4, 4);
    memcpy(&from->port, data + 8, 2);
    return true;
}

// Datagrams taken from the socket in one call and handed out one by one. A slot holds the
// largest message, so a datagram reads as cut exactly when a single receive would cut it.
constexpr int NET_RECEIVE_BATCH = 64;
constexpr int NET_RECEIVE_SLOT_BYTES = MAX_MSGLEN;

struct received_datagram_t
{
    uint8_t bytes[NET_RECEIVE_SLOT_BYTES];
    sockaddr_in sender;
    int length;
    bool cut; // longer than the slot
};

static received_datagram_t s_received[NET_RECEIVE_BATCH];
static int s_receivedCount;
static int s_receivedNext;

static void DropReceivedDatagrams()
{
    s_receivedCount = 0;
    s_receivedNext = 0;
}

// One receive error: the quiet ones are a drained socket and an ICMP port-unreachable
// (how Linux reports it on a UDP socket).
static void ReportReceiveError()
{
    if (errno != EWOULDBLOCK && errno != EAGAIN && errno != ECONNRESET && errno != ECONNREFUSED)
    {
        NET_NoteSocketError();
        Com_PrintMessage("NET_GetPacket: %s\n", NET_ErrorText());
    }
}

// One entry of a batched receive or send: a datagram's bytes and its peer's address.
static void DescribeDatagram(mmsghdr *header, iovec *part, uint8_t *bytes, size_t length, sockaddr_in *peer)
{
    *part = {bytes, length};
    header->msg_hdr.msg_iov = part;
    header->msg_hdr.msg_iovlen = 1;
    header->msg_hdr.msg_name = peer;
    header->msg_hdr.msg_namelen = sizeof(*peer);
}

// Fills the batch with what waits on the socket; false (error handled) when nothing did.
static bool ReceiveDatagrams()
{
    mmsghdr headers[NET_RECEIVE_BATCH];
    iovec parts[NET_RECEIVE_BATCH];
    memset(headers, 0, sizeof(headers));
    for (int i = 0; i < NET_RECEIVE_BATCH; i++)
    {
        DescribeDatagram(&headers[i], &parts[i], s_received[i].bytes, sizeof(s_received[i].bytes),
                         &s_received[i].sender);
    }
    int count = recvmmsg(net_state.udpSocket, headers, NET_RECEIVE_BATCH, MSG_DONTWAIT, nullptr);
    if (count <= 0)
    {
        ReportReceiveError();
        return false;
    }
    for (int i = 0; i < count; i++)
    {
        s_received[i].length = (int)headers[i].msg_len;
        s_received[i].cut = (headers[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    }
    s_receivedCount = count;
    s_receivedNext = 0;
    return true;
}

// A received datagram of length bytes (cut to maxsize, as the receive would) into msg.
static int AcceptDatagram(const sockaddr_in &sender, int length, net_address_t *from, msg_t *msg)
{
    memset(from, 0, sizeof(*from));
    if (net_state.relayInUse && sender.sin_addr.s_addr == net_state.relayAddress.sin_addr.s_addr &&
        sender.sin_port == net_state.relayAddress.sin_port)
    {
        if (!NET_ReadRelayHeader(msg->data, length, from))
        {
            return 0;
        }
        msg->readPos = SOCKS_RELAY_HEADER;
    }
    else
    {
        NET_SockaddrToAddress(&sender, from);
        msg->readPos = 0;
    }
    if (length == msg->maxsize)
    {
        Com_PrintMessage("Oversize packet from %s\n", NET_FormatAddress(*from));
        return 0;
    }
    msg->cursize = length;
    return 1;
}

// A buffer larger than a batch slot, with nothing batched before it, reads on its own.
static int GetPacketAlone(net_address_t *from, msg_t *msg)
{
    sockaddr_in sender;
    socklen_t senderLength = sizeof(sender);
    ssize_t length = recvfrom(net_state.udpSocket, msg->data, msg->maxsize, MSG_DONTWAIT, (sockaddr *)&sender,
                              &senderLength);
    if (length < 0)
    {
        ReportReceiveError();
        return 0;
    }
    return AcceptDatagram(sender, (int)length, from, msg);
}

int NET_GetPacket(net_address_t *from, msg_t *msg)
{
    if (net_state.udpSocket < 0)
    {
        return 0;
    }
    if (s_receivedNext == s_receivedCount)
    {
        if (msg->maxsize > NET_RECEIVE_SLOT_BYTES)
        {
            return GetPacketAlone(from, msg);
        }
        if (!ReceiveDatagrams())
        {
            return 0;
        }
    }
    const received_datagram_t *datagram = &s_received[s_receivedNext++];
    // cut by its slot, a datagram was longer than any message: oversize for every buffer
    int length = datagram->cut || datagram->length > msg->maxsize ? msg->maxsize : datagram->length;
    memcpy(msg->data, datagram->bytes, length < NET_RECEIVE_SLOT_BYTES ? length : NET_RECEIVE_SLOT_BYTES);
    return AcceptDatagram(datagram->sender, length, from, msg);
}

// Datagrams held by an open send batch; a longer datagram goes out alone, after the held ones.
constexpr int NET_SEND_BATCH = 128;
constexpr int NET_SEND_SLOT_BYTES = 1500;

struct held_datagram_t
{
    uint8_t bytes[NET_SEND_SLOT_BYTES];
    sockaddr_in target;
    int length;
    bool broadcast;
};

static held_datagram_t s_held[NET_SEND_BATCH];
static int s_heldCount;
static bool s_batchOpen;

static int SendManyDatagrams(int fd, mmsghdr *headers, unsigned count)
{
    return sendmmsg(fd, headers, count, 0);
}

net_send_many_t net_sendMany = SendManyDatagrams;

// One send error, as errno has it: a full socket drops the datagram quietly, and so does a
// host with no route for broadcasts (it says so with either error).
static void ReportSendError(bool broadcast)
{
    if (errno == EWOULDBLOCK || errno == EAGAIN)
    {
        return;
    }
    if (broadcast && (errno == EADDRNOTAVAIL || errno == ENETUNREACH))
    {
        return;
    }
    NET_NoteSocketError();
    Com_PrintMessage("NET_SendPacket: %s\n", NET_ErrorText());
}

// Sends the held datagrams in order. A call that stops short sent the ones before the first
// that failed; sending from that one again yields its error, handled as a single send's.
static void SendHeldDatagrams()
{
    mmsghdr headers[NET_SEND_BATCH];
    iovec parts[NET_SEND_BATCH];
    memset(headers, 0, sizeof(mmsghdr) * s_heldCount);
    for (int i = 0; i < s_heldCount; i++)
    {
        DescribeDatagram(&headers[i], &parts[i], s_held[i].bytes, (size_t)s_held[i].length,
                         &s_held[i].target);
    }
    int done = 0;
    while (done < s_heldCount)
    {
        int sent = net_sendMany(net_state.udpSocket, headers + done, (unsigned)(s_heldCount - done));
        if (sent > 0)
        {
            done += sent;
            continue;
        }
        if (sent < 0)
        {
            ReportSendError(s_held[done].broadcast);
        }
        done++; // the failed datagram is dropped, as a single send drops it
    }
    s_heldCount = 0;
}

// The datagram as the socket sends it: through the relay, the RFC 1928 header before the data.
static int WriteDatagram(bool relayed, const sockaddr_in &target, int length, const void *data, uint8_t *out)
{
    if (!relayed)
    {
        memcpy(out, data, length);
        return length;
    }
    out[0] = 0; // reserved
    out[1] = 0;
    out[2] = 0; // fragment number
    out[3] = 1; // IPv4
    memcpy(out + 4, &target.sin_addr.s_addr, 4);
    memcpy(out + 8, &target.sin_port, 2);
    memcpy(out + SOCKS_RELAY_HEADER, data, length);
    return length + SOCKS_RELAY_HEADER;
}

void Sys_SendPacket(int length, const void *data, net_address_t to)
{
    if (to.type != ADDR_BROADCAST && to.type != ADDR_IP)
    {
        Com_RaiseError(ERR_FATAL, "Sys_SendPacket: bad address type");
    }
    if (net_state.udpSocket < 0 || length < 0)
    {
        return;
    }
    sockaddr_in target;
    NET_AddressToSockaddr(to, &target);
    bool relayed = net_state.relayInUse && to.type == ADDR_IP;
    if (relayed && length > NET_MAX_DATAGRAM)
    {
        Com_PrintMessage("NET_SendPacket: %i bytes is too long for the SOCKS relay\n", length);
        return;
    }
    const sockaddr_in &destination = relayed ? net_state.relayAddress : target;
    if (s_batchOpen && length + SOCKS_RELAY_HEADER <= NET_SEND_SLOT_BYTES)
    {
        if (s_heldCount == NET_SEND_BATCH)
        {
            SendHeldDatagrams();
        }
        held_datagram_t *held = &s_held[s_heldCount++];
        held->length = WriteDatagram(relayed, target, length, data, held->bytes);
        held->target = destination;
        held->broadcast = to.type == ADDR_BROADCAST;
        return;
    }
    SendHeldDatagrams();
    const void *bytes = data;
    if (relayed)
    {
        length = WriteDatagram(true, target, length, data, net_state.relayBuffer);
        bytes = net_state.relayBuffer;
    }
    if (sendto(net_state.udpSocket, bytes, length, 0, (const sockaddr *)&destination, sizeof(destination)) <
        0)
    {
        ReportSendError(to.type == ADDR_BROADCAST);
    }
}

void NET_BeginSendBatch()
{
    s_batchOpen = true;
}

// Held datagrams go out before their socket closes.
static void FlushHeldDatagrams()
{
    if (net_state.udpSocket >= 0)
    {
        SendHeldDatagrams();
    }
    s_heldCount = 0;
}

void NET_EndSendBatch()
{
    s_batchOpen = false;
    FlushHeldDatagrams();
}

void NET_IdleWait(int ms)
{
    // datagrams already taken from the socket would not wake the wait
    if (!Cvar_IntValue("dedicated") || s_receivedNext < s_receivedCount)
    {
        return;
    }
    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(STDIN_FILENO, &readSet);
    int highest = STDIN_FILENO;
    if (net_state.udpSocket >= 0)
    {
        FD_SET(net_state.udpSocket, &readSet);
        if (net_state.udpSocket > highest)
        {
            highest = net_state.udpSocket;
        }
    }
    timeval timeout;
    timeval *limit = nullptr;
    if (ms >= 0)
    {
        timeout.tv_sec = ms / 1000;
        timeout.tv_usec = (ms % 1000) * 1000;
        limit = &timeout;
    }
    select(highest + 1, &readSet, nullptr, nullptr, limit);
}

// A bound non-blocking broadcast-capable UDP socket, or -1 (0 is a valid descriptor
// here). port -1 takes any port.
static int UDP_OpenSocket(const char *netInterface, int port)
{
    if (netInterface && netInterface[0])
    {
        Com_PrintMessage("Opening IP socket: %s:%i\n", netInterface, port);
    }
    else
    {
        Com_PrintMessage("Opening IP socket: localhost:%i\n", port);
    }
    int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0)
    {
        NET_NoteSocketError();
        if (errno != EAFNOSUPPORT)
        {
            Com_PrintMessage("WARNING: UDP_OpenSocket: socket: %s\n", NET_ErrorText());
        }
        return -1;
    }
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
    {
        NET_NoteSocketError();
        Com_PrintMessage("WARNING: UDP_OpenSocket: ioctl FIONBIO: %s\n", NET_ErrorText());
        close(fd);
        return -1;
    }
    int yes = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &yes, sizeof(yes)) < 0)
    {
        NET_NoteSocketError();
        Com_PrintMessage("WARNING: UDP_OpenSocket: setsockopt SO_BROADCAST: %s\n", NET_ErrorText());
        close(fd);
        return -1;
    }
    sockaddr_in local;
    memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    if (!netInterface || !netInterface[0] || !K_CompareNoCase(netInterface, "localhost"))
    {
        local.sin_addr.s_addr = INADDR_ANY;
    }
    else if (!Sys_StringToSockaddr(netInterface, &local))
    {
        // Never fall back to every interface when the named one cannot be found.
        Com_PrintMessage("WARNING: UDP_OpenSocket: bind: %s\n", NET_ErrorText());
        close(fd);
        return -1;
    }
    local.sin_port = port == -1 ? 0 : htons((uint16_t)port);
    if (bind(fd, (const sockaddr *)&local, sizeof(local)) < 0)
    {
        NET_NoteSocketError();
        Com_PrintMessage("WARNING: UDP_OpenSocket: bind: %s\n", NET_ErrorText());
        close(fd);
        return -1;
    }
    return fd;
}

// Opens the UDP socket on the first free port of net_port .. net_port + 9.
static void NET_OpenIP()
{
    net_ip = Cvar_Get("net_ip", "localhost", CVAR_LATCH);
    net_port = Cvar_Get("net_port", "27960", CVAR_LATCH);
    int port = net_port->integer;
    for (int i = 0; i < NET_PORT_TRIES; i++)
    {
        net_state.udpSocket = UDP_OpenSocket(net_ip->string, port + i);
        if (net_state.udpSocket >= 0)
        {
            Cvar_SetNumber("net_port", (float)(port + i));
            if (net_socksEnabled && net_socksEnabled->integer)
            {
                NET_OpenSocks(port + i);
            }
            NET_ReadLocalAddresses();
            return;
        }
    }
    Com_PrintMessage("WARNING: Couldn't allocate IP port\n");
}

// Registers one cvar and reports (and clears) its modified mark.
static bool ReadCvar(cvar_record_t **record, const char *name, const char *defaultValue, unsigned flags)
{
    *record = Cvar_Get(name, defaultValue, flags);
    bool modified = (*record)->modified;
    (*record)->modified = false;
    return modified;
}

bool NET_ReadCvars()
{
    bool modified = false;
    modified |= ReadCvar(&net_noudp, "net_noudp", "0", CVAR_LATCH | CVAR_ARCHIVE);
    modified |= ReadCvar(&net_socksEnabled, "net_socksEnabled", "0", CVAR_LATCH | CVAR_ARCHIVE);
    modified |= ReadCvar(&net_socksServer, "net_socksServer", "", CVAR_LATCH | CVAR_ARCHIVE);
    modified |= ReadCvar(&net_socksPort, "net_socksPort", "1080", CVAR_LATCH | CVAR_ARCHIVE);
    modified |= ReadCvar(&net_socksUsername, "net_socksUsername", "", CVAR_LATCH | CVAR_ARCHIVE);
    // Never archived, and hidden from listings, logs and game modules.
    modified |= ReadCvar(&net_socksPassword, "net_socksPassword", "", CVAR_LATCH | CVAR_SECRET);
    return modified;
}

static void CloseSockets()
{
    FlushHeldDatagrams();
    DropReceivedDatagrams();
    NET_CloseSocket(&net_state.udpSocket);
    NET_CloseSocket(&net_state.socksSocket);
    net_state.relayInUse = false;
}

static void OpenSockets()
{
    if (!net_noudp->integer)
    {
        NET_OpenIP();
    }
}

// Turns networking on or off, reopening the sockets when a cvar changed while on.
static void NET_Configure(bool enable)
{
    net_state.wanted = enable;
    bool modified = NET_ReadCvars();
    if (net_noudp->integer)
    {
        enable = false;
    }
    if (enable == net_state.enabled)
    {
        if (enable && modified)
        {
            CloseSockets();
            OpenSockets();
        }
        return;
    }
    net_state.enabled = enable;
    if (enable)
    {
        OpenSockets();
    }
    else
    {
        CloseSockets();
    }
}

// No socket library to start on this host: sockets are ready once the process runs.
void NET_Startup()
{
    NET_Configure(true);
    NET_KeepDeliveryCvars(true);
}

// The wanted state, not the current one: after net_noudp forced networking off, clearing
// it and restarting must turn networking on again.
void NET_Reconfigure()
{
    NET_Configure(net_state.wanted);
}

void NET_Shutdown()
{
    NET_EndSendBatch();
    CloseSockets();
    net_state.enabled = false;
    net_state.wanted = false;
    NET_KeepDeliveryCvars(false);
}
