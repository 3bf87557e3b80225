// Editor link over POSIX TCP sockets: connect, length-prefixed messages, send-all with waits.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "compiler/core/common_lib.h"
#include "compiler/core/editor_link.h"

int NetSetup()
{
    return 1; // POSIX sockets need no start-up
}

// "a.b.c.d:port" only; host names are refused.
static bool ParseAddress(const char *text, sockaddr_in *out)
{
    const char *colon = strrchr(text, ':');
    if (!colon || colon == text || colon - text >= 16)
        return false;
    char host[16];
    memcpy(host, text, colon - text);
    host[colon - text] = 0;
    char *end;
    long port = strtol(colon + 1, &end, 10);
    if (end == colon + 1 || *end || port < 1 || port > 65535)
        return false;
    memset(out, 0, sizeof(*out));
    out->sin_family = AF_INET;
    out->sin_port = htons(static_cast<uint16_t>(port));
    return inet_pton(AF_INET, host, &out->sin_addr) == 1;
}

// TCP socket bound to any local address and the port, with no-delay; -1 on failure.
static int WINS_OpenReliableSocket(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return -1;
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(s, reinterpret_cast<sockaddr *>(&local), sizeof(local)) < 0)
    {
        close(s);
        return -1;
    }
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)); // a failure here is harmless
    return s;
}

// Blocking connect; -1 on failure.
static int WINS_Connect(int socket, const sockaddr_in *address)
{
    if (connect(socket, reinterpret_cast<const sockaddr *>(address), sizeof(*address)) < 0)
        return -1;
    return 0;
}

static int WINS_CloseSocket(int socket)
{
    return close(socket) < 0 ? -1 : 0;
}

// Sends the whole buffer (datagram to address when given, else on the stream); waits 1 s on would-block;
// returns the bytes sent or -1.
static int WINS_Write(int socket, const unsigned char *data, int length, const sockaddr_in *address)
{
    int written = 0;
    while (written < length)
    {
        ssize_t n;
        // MSG_NOSIGNAL: an editor that went away must not kill the compiler
        if (address)
            n = sendto(socket, data + written, length - written, MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr *>(address), sizeof(*address));
        else
            n = send(socket, data + written, length - written, MSG_NOSIGNAL);
        if (n < 0)
        {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
            {
                SleepMilliseconds(1000); // the editor has not taken the data yet
                continue;
            }
            if (errno == EINTR)
                continue;
            return -1;
        }
        written += static_cast<int>(n);
    }
    return written;
}

editor_link_t *NetConnect(const char *addressText)
{
    sockaddr_in address;
    if (!ParseAddress(addressText, &address))
        return nullptr;
    int s = WINS_OpenReliableSocket(0);
    if (s < 0)
        return nullptr;
    if (WINS_Connect(s, &address) < 0)
    {
        WINS_CloseSocket(s);
        return nullptr;
    }
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0)
    {
        WINS_CloseSocket(s);
        return nullptr;
    }
    editor_link_t *link = static_cast<editor_link_t *>(safe_malloc(sizeof(editor_link_t)));
    link->socket = s;
    link->address = address;
    return link;
}

void NetClose(editor_link_t *link)
{
    WINS_CloseSocket(link->socket);
    free(link);
}

void NMSG_Clear(net_message_t *message)
{
    message->size = 4;
}

void NMSG_WriteLong(net_message_t *message, int value)
{
    if (message->size + 4 >= MAX_NETMESSAGE)
        return;
    uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; i++)
        message->data[message->size++] = static_cast<unsigned char>(v >> (8 * i));
}

void NMSG_WriteString(net_message_t *message, const char *text)
{
    size_t length = strlen(text);
    if (message->size + length + 1 >= MAX_NETMESSAGE)
        return;
    memcpy(message->data + message->size, text, length + 1);
    message->size += static_cast<int>(length) + 1;
}

void NetSendMessage(editor_link_t *link, net_message_t *message)
{
    uint32_t length = static_cast<uint32_t>(message->size - 4);
    for (int i = 0; i < 4; i++)
        message->data[i] = static_cast<unsigned char>(length >> (8 * i));
    WINS_Write(link->socket, message->data, message->size, nullptr);
}
