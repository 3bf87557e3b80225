// The engine's UDP socket: opening on a free port, datagram I/O, the idle wait, and the
// network cvars with configuration and "net_restart".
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

int NET_GetPacket(net_address_t *from, msg_t *msg)
{
    if (net_state.udpSocket < 0)
    {
        return 0;
    }
    sockaddr_in sender;
    socklen_t senderLength = sizeof(sender);
    ssize_t length = recvfrom(net_state.udpSocket, msg->data, msg->maxsize, MSG_DONTWAIT, (sockaddr *)&sender,
                              &senderLength);
    if (length < 0)
    {
        // ECONNREFUSED is how Linux reports an ICMP port-unreachable on a UDP socket.
        if (errno != EWOULDBLOCK && errno != EAGAIN && errno != ECONNRESET && errno != ECONNREFUSED)
        {
            NET_NoteSocketError();
            Com_PrintMessage("NET_GetPacket: %s\n", NET_ErrorText());
        }
        return 0;
    }
    memset(from, 0, sizeof(*from));
    if (net_state.relayInUse && sender.sin_addr.s_addr == net_state.relayAddress.sin_addr.s_addr &&
        sender.sin_port == net_state.relayAddress.sin_port)
    {
        if (!NET_ReadRelayHeader(msg->data, (int)length, from))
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
    msg->cursize = (int)length;
    return 1;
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
    ssize_t sent;
    if (net_state.relayInUse && to.type == ADDR_IP)
    {
        if (length > NET_MAX_DATAGRAM)
        {
            Com_PrintMessage("NET_SendPacket: %i bytes is too long for the SOCKS relay\n", length);
            return;
        }
        uint8_t *buffer = net_state.relayBuffer;
        buffer[0] = 0; // reserved
        buffer[1] = 0;
        buffer[2] = 0; // fragment number
        buffer[3] = 1; // IPv4
        memcpy(buffer + 4, &target.sin_addr.s_addr, 4);
        memcpy(buffer + 8, &target.sin_port, 2);
        memcpy(buffer + SOCKS_RELAY_HEADER, data, length);
        sent = sendto(net_state.udpSocket, buffer, length + SOCKS_RELAY_HEADER, 0,
                      (const sockaddr *)&net_state.relayAddress, sizeof(net_state.relayAddress));
    }
    else
    {
        sent = sendto(net_state.udpSocket, data, length, 0, (const sockaddr *)&target, sizeof(target));
    }
    if (sent < 0)
    {
        if (errno == EWOULDBLOCK || errno == EAGAIN)
        {
            return;
        }
        // A host with no route for broadcasts says so with either error.
        if (to.type == ADDR_BROADCAST && (errno == EADDRNOTAVAIL || errno == ENETUNREACH))
        {
            return;
        }
        NET_NoteSocketError();
        Com_PrintMessage("NET_SendPacket: %s\n", NET_ErrorText());
    }
}

void NET_IdleWait(int ms)
{
    if (!Cvar_IntValue("dedicated"))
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
}

// The wanted state, not the current one: after net_noudp forced networking off, clearing
// it and restarting must turn networking on again.
void NET_Reconfigure()
{
    NET_Configure(net_state.wanted);
}

void NET_Shutdown()
{
    CloseSockets();
    net_state.enabled = false;
    net_state.wanted = false;
}
