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
