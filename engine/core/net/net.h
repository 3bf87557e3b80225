// The engine's UDP socket: addresses and their text, sending and receiving datagrams,
// the local-network test, the SOCKS5 relay and the network cvars.
#pragma once
#include <cstdint>
#include "engine/shared/msg.h"
#include "engine/shared/net_address.h"

struct sockaddr_in;

constexpr int PORT_SERVER = 27960; // default port of a parsed address and of net_port
constexpr int NET_PORT_TRIES = 10; // net_port .. net_port + 9
constexpr int MAX_LOCAL_ADDRESSES = 16;
constexpr int NET_ADDRESS_TEXT = 64;         // NET_FormatAddress buffer
constexpr int NET_MAX_ADDRESS_TEXT = 1024;   // NET_ParseAddress reads at most 1023 characters
constexpr int SOCKS_RELAY_HEADER = 10;       // RFC 1928 UDP request header (IPv4)
constexpr int NET_MAX_DATAGRAM = 32768;      // largest datagram the engine sends
constexpr int SOCKS_IO_TIMEOUT_MSEC = 10000; // bound on each SOCKS control exchange

// Where broadcasts go (network order): 255.255.255.255; tests aim them at 127.255.255.255.
extern uint8_t net_broadcastIp[4];

// Addresses.
// Same type and, for IPv4, the same address bytes (ports ignored).
bool NET_CompareBaseAdr(net_address_t a, net_address_t b);
// As NET_CompareBaseAdr, IPv4 also comparing the port.
bool NET_CompareAdr(net_address_t a, net_address_t b);
bool NET_IsLoopback(net_address_t a);
// "loopback", "bot" or "a.b.c.d:port" in one static buffer (overwritten by the next call).
const char *NET_FormatAddress(net_address_t a);
// "localhost" (exactly) is loopback; else "host[:port]" with port 27960 by default.
// False, with the type bad, when the host cannot be resolved or is 255.255.255.255.
bool NET_ParseAddress(const char *text, net_address_t *out);
inline bool NET_StringToAddress(const char *text, net_address_t *out)
{
    return NET_ParseAddress(text, out);
}
// Dotted IPv4 when the text starts with a digit, else the first IPv4 address of the
// host name; port 0. False when it cannot be read or looked up.
bool Sys_StringToAdr(const char *text, net_address_t *out);
bool Sys_StringToSockaddr(const char *text, sockaddr_in *out);
// Loopback, private ranges, 127.0.0.1, or the same class network as a local address.
bool NET_OnLocalNetwork(net_address_t a);
// Name of the last socket or host-lookup error ("NO ERROR" for an unknown code).
const char *NET_ErrorText();

// Datagrams.
// One waiting datagram into msg (up to maxsize); sets from, cursize and readPos; 1 or 0.
// Datagrams are taken from the socket several at a time and handed out in arrival order.
int NET_GetPacket(net_address_t *from, msg_t *msg);
// One datagram to a broadcast or IPv4 address (through the relay when it is in use).
// Any other address type is fatal. In a send batch the datagram is held (copied).
void Sys_SendPacket(int length, const void *data, net_address_t to);
// From here to NET_EndSendBatch the socket's datagrams are held and sent together, in the
// order given, with the errors of single sends (one system call for many).
void NET_BeginSendBatch();
// Sends the held datagrams and ends the batch.
void NET_EndSendBatch();
// Dedicated servers only: waits for the socket or standard input, at most ms (< 0: no limit).
void NET_IdleWait(int ms);

// Life.
// Registers the cvars and opens the socket. Called once by the program entry.
void NET_Startup();
// Handler of "net_restart": reopens the sockets when a network cvar changed.
void NET_Reconfigure();
// Handler of "showip": "IP: a.b.c.d" for each local address.
void NET_PrintLocalAddresses();
// Registers net_noudp and the SOCKS cvars; true when one of them was modified (marks cleared).
bool NET_ReadCvars();
// Sets up the SOCKS5 UDP relay for the local UDP port; failures leave it out of use.
void NET_OpenSocks(int port);
// Fills the local address table from the host's interfaces.
void NET_ReadLocalAddresses();
// Local address table edits (tests, and hosts that learn addresses otherwise).
void NET_ClearLocalAddresses();
void NET_AddLocalAddress(const uint8_t ip[4]);
// Closes both sockets and turns networking off (process end and tests).
void NET_Shutdown();

// State queries (status displays and tests).
bool NET_SocksRelayInUse();
// Port the UDP socket is bound to (host order), 0 when there is none.
int NET_BoundPort();
