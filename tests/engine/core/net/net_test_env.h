// Test support for the network tests: a fresh network layer over fresh cvars, a scripted
// clock, free loopback ports and a raw UDP peer on 127.0.0.1.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/shared/net_address.h"

// Cvars and commands reset, zones ready, sockets closed, loopback and delayed list empty,
// the scripted clock at 0, Netchan_Startup(27960) done.
void NetTest_Reset();
// Sets what Sys_MsecClock returns.
void NetTest_SetClock(int msec);
// First port of a run of count ports on 127.0.0.1 that are free for UDP right now.
int NetTest_FreePortRun(int count);
// 127.0.0.1 at a port (host order).
net_address_t NetTest_Loopback4(int port);
// Sets net_ip to 127.0.0.1 and net_port to port (before NET_Startup).
void NetTest_UseLocalPort(int port);
// Polls NET_GetPacket for a bounded while (datagrams on 127.0.0.1 arrive at once, but the
// kernel may take a moment); 1 with the datagram in msg, else 0.
struct msg_t;
int NetTest_WaitPacket(net_address_t *from, msg_t *msg);

// A plain UDP socket bound to 127.0.0.1 (any port when 0), closed on destruction.
struct udp_peer_t
{
    explicit udp_peer_t(int port = 0);
    ~udp_peer_t();
    int Port() const;
    void SendTo(int port, const void *data, int length) const;
    // One datagram within timeoutMs (a bound, not a measurement); empty when none.
    std::vector<uint8_t> Receive(int timeoutMs, int *fromPort = nullptr) const;
    int fd;
};
