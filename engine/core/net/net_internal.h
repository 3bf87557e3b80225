// State shared by the socket, address and SOCKS files of the network layer (not public).
#pragma once
#include <netinet/in.h>
#include <cstdint>
#include "engine/core/net/net.h"

struct cvar_record_t;
struct mmsghdr;

// One socket state per process; descriptors are -1 when closed.
struct net_socket_state_t
{
    int udpSocket;
    int socksSocket;
    bool enabled;
    bool wanted; // what start-up asked for, before net_noudp forced it off
    bool relayInUse;
    sockaddr_in relayAddress;
    // A relayed datagram: the RFC 1928 UDP header and the largest datagram we send.
    uint8_t relayBuffer[SOCKS_RELAY_HEADER + NET_MAX_DATAGRAM];
};

extern net_socket_state_t net_state;

// The network cvars (null until NET_ReadCvars / NET_OpenIP registered them).
extern cvar_record_t *net_noudp;
extern cvar_record_t *net_socksEnabled;
extern cvar_record_t *net_socksServer;
extern cvar_record_t *net_socksPort;
extern cvar_record_t *net_socksUsername;
extern cvar_record_t *net_socksPassword;
extern cvar_record_t *net_ip;
extern cvar_record_t *net_port;

// Takes the records of the cvars every delivery reads (when they exist), or drops them.
void NET_KeepDeliveryCvars(bool keep);

// Keeps errno of the failed socket call for NET_ErrorText.
void NET_NoteSocketError();
// Keeps a getaddrinfo result code for NET_ErrorText.
void NET_NoteLookupError(int code);

// First IPv4 address of a host name or dotted text; false (error noted) when none.
bool NET_LookupIPv4(const char *text, in_addr *out);
void NET_SockaddrToAddress(const sockaddr_in *in, net_address_t *out);
void NET_AddressToSockaddr(net_address_t a, sockaddr_in *out);
// Closes a descriptor held in *fd when open and marks it closed.
void NET_CloseSocket(int *fd);

// One SOCKS control exchange: sends the request, receives one reply of up to 64 bytes; the
// reply's length, or -1 (printed) on a send or receive error. The relay's replies are read
// only through this pointer, so they can come from elsewhere than a socket.
typedef int (*socks_exchange_t)(const uint8_t *request, int length, uint8_t *reply);
extern socks_exchange_t net_socksExchange;
// Greeting, optional authentication and UDP associate over net_socksExchange; true when the
// relay's address is known (in net_state.relayAddress).
bool NET_NegotiateSocks(int port);
// The RFC 1928 header of a datagram that came through the relay: false when it is too short
// or not an IPv4 datagram of fragment 0; else the original sender's address is in from.
bool NET_ReadRelayHeader(const uint8_t *data, int length, net_address_t *from);

// Sends up to count datagrams in one call (sendmmsg's contract: how many went out, or -1 with
// errno for the first); a pointer so that tests can make sends stop short or fail.
typedef int (*net_send_many_t)(int fd, mmsghdr *headers, unsigned count);
extern net_send_many_t net_sendMany;
