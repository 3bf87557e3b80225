// Editor link: one outgoing TCP connection carrying length-prefixed messages to a level editor.
#pragma once
#include <netinet/in.h>

constexpr int MAX_NETMESSAGE = 1024; // a whole message stays below this

struct editor_link_t
{
    int socket;
    sockaddr_in address;
};

// data[0..3] hold the payload length (little-endian) once sent.
struct net_message_t
{
    unsigned char data[MAX_NETMESSAGE];
    int size;
};

// Starts the socket layer (nothing to do on POSIX); returns 1.
int NetSetup();
// Connects to "a.b.c.d:port" (no host names); null on any failure.
editor_link_t *NetConnect(const char *addressText);
// Closes the socket and releases the record.
void NetClose(editor_link_t *link);
void NMSG_Clear(net_message_t *message);
// Appends 4 bytes, least significant first, unless the message would reach 1024 bytes.
void NMSG_WriteLong(net_message_t *message, int value);
// Appends the text and its zero unless the message would reach 1024 bytes.
void NMSG_WriteString(net_message_t *message, const char *text);
// Writes the length into the first 4 bytes and sends the message.
void NetSendMessage(editor_link_t *link, net_message_t *message);
// Sends the whole buffer (datagram to address when given, else on the stream); waits 1 s on would-block;
// returns the bytes sent or -1.
int WINS_Write(int socket, const unsigned char *data, int length, const sockaddr_in *address);
// TCP socket bound to any local address and the port, with no-delay; -1 on failure.
int WINS_OpenReliableSocket(int port);
// Blocking connect; -1 on failure.
int WINS_Connect(int socket, const sockaddr_in *address);
int WINS_CloseSocket(int socket);
