// The SOCKS5 UDP relay: RFC 1928 greeting and UDP associate, RFC 1929 user name and
// password, over one TCP control connection kept open while the relay is in use.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <cerrno>
#include <cstring>
#include "engine/core/cvar.h"
#include "engine/core/net/net_internal.h"
#include "engine/core/print.h"

// Sets up a SOCKS5 relay for the engine's UDP datagrams. NET_OpenSocks connects to the server,
// then NET_NegotiateSocks agrees on a method, authenticates if the server picks the password
// method, and asks for a UDP association. Each request goes through the net_socksExchange pointer,
// which sends one message and takes one reply. The outcome is left in net_state: the negotiation
// writes relayAddress, and relayInUse turns true only after every step has succeeded, so datagrams
// are not routed to a half-made relay. A failure at any step closes the control socket and leaves
// the relay off.
constexpr int SOCKS_VERSION = 5;
constexpr int SOCKS_AUTH_VERSION = 1; // RFC 1929 sub-negotiation
constexpr int SOCKS_METHOD_NONE = 0;
constexpr int SOCKS_METHOD_PASSWORD = 2;
constexpr int SOCKS_CMD_UDP_ASSOCIATE = 3;
constexpr int SOCKS_ATYP_IPV4 = 1;
constexpr int SOCKS_MAX_CREDENTIAL = 255; // RFC 1929 length bytes
constexpr int SOCKS_REPLY_BYTES = 64;

// Returns the bytes one recv delivered, or -1 once the error has been printed. A server that
// closed the connection gives 0, which the callers' length tests turn into a bad response. The
// reply buffer must hold SOCKS_REPLY_BYTES.
static int Exchange(const uint8_t *request, int length, uint8_t *reply)
{
    // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE,
    // which by default ends the process.
    if (send(net_state.socksSocket, request, length, MSG_NOSIGNAL) != length)
    {
        NET_NoteSocketError();
        Com_PrintMessage("NET_OpenSocks: send: %s\n", NET_ErrorText());
        return -1;
    }
    ssize_t got = recv(net_state.socksSocket, reply, SOCKS_REPLY_BYTES, 0);
    if (got < 0)
    {
        NET_NoteSocketError();
        Com_PrintMessage("NET_OpenSocks: recv: %s\n", NET_ErrorText());
        return -1;
    }
    return (int)got;
}

// A replacement must keep the contract of Exchange: a byte count or a negative value, and at most
// SOCKS_REPLY_BYTES written.
socks_exchange_t net_socksExchange = Exchange;

// A blocking control exchange with a relay that stops answering must not stall the engine.
static void BoundControlSocket()
{
    timeval limit;
    // Split into seconds and microseconds: 2500 ms would become 2 s and 500000 us.
    limit.tv_sec = SOCKS_IO_TIMEOUT_MSEC / 1000;
    limit.tv_usec = (SOCKS_IO_TIMEOUT_MSEC % 1000) * 1000;
    setsockopt(net_state.socksSocket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    setsockopt(net_state.socksSocket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)); // connect too
}

// On failure the socket may still be open in net_state; NET_OpenSocks closes it.
static bool Connect()
{
    net_state.socksSocket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (net_state.socksSocket < 0)
    {
        NET_NoteSocketError();
        Com_PrintMessage("WARNING: NET_OpenSocks: socket: %s\n", NET_ErrorText());
        return false;
    }
    BoundControlSocket();
    sockaddr_in server;
    memset(&server, 0, sizeof(server));
    server.sin_family = AF_INET;
    if (!NET_LookupIPv4(net_socksServer->string, &server.sin_addr))
    {
        Com_PrintMessage("WARNING: NET_OpenSocks: gethostbyname: %s\n", NET_ErrorText());
        return false;
    }
    server.sin_port = htons((uint16_t)net_socksPort->integer);
    if (connect(net_state.socksSocket, (const sockaddr *)&server, sizeof(server)) < 0)
    {
        NET_NoteSocketError();
        Com_PrintMessage("NET_OpenSocks: connect: %s\n", NET_ErrorText());
        return false;
    }
    return true;
}

// RFC 1929: version, user name, password; the reply's status 0 is success.
static bool Authenticate()
{
    const char *user = net_socksUsername->string;
    const char *password = net_socksPassword->string;
    int userLength = (int)strlen(user);
    int passwordLength = (int)strlen(password);
    if (userLength > SOCKS_MAX_CREDENTIAL || passwordLength > SOCKS_MAX_CREDENTIAL)
    {
        Com_PrintMessage("NET_OpenSocks: user name or password longer than %i bytes\n", SOCKS_MAX_CREDENTIAL);
        return false;
    }
    // Room for the version, two length bytes and two credentials of 255 bytes, 513 in all. The
    // length test above keeps both copies inside it and lets each length fit its single byte.
    uint8_t request[3 + 2 * SOCKS_MAX_CREDENTIAL];
    int length = 0;
    request[length++] = SOCKS_AUTH_VERSION;
    request[length++] = (uint8_t)userLength;
    memcpy(request + length, user, userLength);
    length += userLength;
    request[length++] = (uint8_t)passwordLength;
    memcpy(request + length, password, passwordLength);
    length += passwordLength;
    uint8_t reply[SOCKS_REPLY_BYTES];
    int got = net_socksExchange(request, length, reply);
    memset(request, 0, sizeof(request)); // no copy of the password lingers on the stack
    if (got < 0)
    {
        return false;
    }
    if (got != 2 || reply[0] != SOCKS_AUTH_VERSION)
    {
        Com_PrintMessage("NET_OpenSocks: bad response\n");
        return false;
    }
    if (reply[1] != 0)
    {
        Com_PrintMessage("NET_OpenSocks: authentication failed\n");
        return false;
    }
    return true;
}

// Needs a connected control socket; port is the local UDP port. Fills in relayAddress but leaves
// relayInUse to the caller.
bool NET_NegotiateSocks(int port)
{
    bool credentials = net_socksUsername->string[0] || net_socksPassword->string[0];
    // Both methods are stored, but without credentials the count stays 1 and only three bytes are
    // sent, so the password method is not offered.
    uint8_t greeting[4] = {SOCKS_VERSION, 1, SOCKS_METHOD_NONE, SOCKS_METHOD_PASSWORD};
    if (credentials)
    {
        greeting[1] = 2;
    }
    uint8_t reply[SOCKS_REPLY_BYTES];
    int got = net_socksExchange(greeting, credentials ? 4 : 3, reply);
    if (got < 0)
    {
        return false;
    }
    if (got != 2 || reply[0] != SOCKS_VERSION)
    {
        Com_PrintMessage("NET_OpenSocks: bad response\n");
        return false;
    }
    // A server that accepts none of the offered methods answers 0xFF, which ends here.
    if (reply[1] != SOCKS_METHOD_NONE && reply[1] != SOCKS_METHOD_PASSWORD)
    {
        Com_PrintMessage("NET_OpenSocks: request denied\n");
        return false;
    }
    if (reply[1] == SOCKS_METHOD_PASSWORD && !Authenticate())
    {
        return false;
    }

    // The address is left as zeros and the port goes high byte first: 27960 is 0x6D38, sent as
    // 0x6D, 0x38.
    uint8_t associate[10] = {
        SOCKS_VERSION, SOCKS_CMD_UDP_ASSOCIATE, 0, SOCKS_ATYP_IPV4, 0, 0, 0, 0, (uint8_t)(port >> 8),
        (uint8_t)port};
    got = net_socksExchange(associate, sizeof(associate), reply);
    if (got < 0)
    {
        return false;
    }
    // Two bytes are enough to read the status, so a refusal cut short after them is still reported
    // with its code.
    if (got < 2 || reply[0] != SOCKS_VERSION)
    {
        Com_PrintMessage("NET_OpenSocks: bad response\n");
        return false;
    }
    if (reply[1] != 0)
    {
        Com_PrintMessage("NET_OpenSocks: request denied: %i\n", reply[1]);
        return false;
    }
    // The address type and the relay's address must have arrived before they are read.
    if (got < 4)
    {
        Com_PrintMessage("NET_OpenSocks: bad response\n");
        return false;
    }
    if (reply[3] != SOCKS_ATYP_IPV4)
    {
        Com_PrintMessage("NET_OpenSocks: relay address is not IPV4: %i\n", reply[3]);
        return false;
    }
    if (got < 10)
    {
        Com_PrintMessage("NET_OpenSocks: bad response\n");
        return false;
    }
    memset(&net_state.relayAddress, 0, sizeof(net_state.relayAddress));
    net_state.relayAddress.sin_family = AF_INET;
    // Address and port arrive in network byte order, as sockaddr_in keeps them, so neither is
    // converted.
    memcpy(&net_state.relayAddress.sin_addr.s_addr, reply + 4, 4);
    memcpy(&net_state.relayAddress.sin_port, reply + 8, 2);
    return true;
}

// Any earlier relay is dropped first. Failure is not returned to the caller: relayInUse simply
// stays false and datagrams go straight to their targets.
void NET_OpenSocks(int port)
{
    net_state.relayInUse = false;
    NET_CloseSocket(&net_state.socksSocket);
    Com_PrintMessage("Opening connection to SOCKS server.\n");
    if (!Connect() || !NET_NegotiateSocks(port))
    {
        NET_CloseSocket(&net_state.socksSocket);
        return;
    }
    net_state.relayInUse = true;
}
