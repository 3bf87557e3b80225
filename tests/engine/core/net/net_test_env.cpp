// Test support for the network tests.
#include "tests/engine/core/net/net_test_env.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>

#include "engine/core/cvar.h"
#include "engine/core/net/net.h"
#include "engine/core/net/netchan.h"
#include "engine/core/zone.h"
#include "engine/platform/sys_host.h"
#include "tests/engine/core/cvar_test_env.h"

// Gives a network test a clean engine state, a clock it controls and plain UDP sockets to talk to.
// NetTest_Reset installs a host whose time is s_clock, so engine time stands still until
// NetTest_SetClock moves it, while the waits for datagrams here run on real time. The reset clears
// the cvars, so the order is NetTest_Reset, then NetTest_UseLocalPort, then NET_Startup.
static uint32_t s_clock;
static sys_host_t s_host;

static uint32_t ScriptedClock()
{
    return s_clock;
}

void NetTest_SetClock(int msec)
{
    s_clock = (uint32_t)msec;
}

void NetTest_Reset()
{
    CoreTest_ResetCommandsAndCvars();
    print_capture_t quiet;
    if (!Z_MainZone())
    {
        Z_SetupMainZone();
    }
    NET_Shutdown();
    NET_ClearPendingPackets();
    NET_ClearLocalAddresses();
    // A copy, so that replacing msec leaves the shared headless host as it was.
    s_host = *Sys_HeadlessHost();
    s_host.msec = ScriptedClock;
    Sys_SetHost(&s_host);
    s_clock = 0;
    Sys_RestartClock();
    Netchan_Startup(27960);
}

static sockaddr_in LoopbackSockaddr(int port)
{
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons((uint16_t)port);
    return sa;
}

static int BindUdp(int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa = LoopbackSockaddr(port);
    if (bind(fd, (sockaddr *)&sa, sizeof(sa)) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

int NetTest_FreePortRun(int count)
{
    // The start depends on the process id so that test programs running side by side tend to probe
    // different ports: id 1234 starts at 20000 + 1234 * 10 = 32340. A run that hits a taken port
    // is given up and the next is tried 97 higher.
    for (int base = 20000 + (getpid() % 2000) * 10; base < 60000; base += 97)
    {
        int i = 0;
        for (; i < count; i++)
        {
            int fd = BindUdp(base + i);
            if (fd < 0)
            {
                break;
            }
            close(fd);
        }
        if (i == count)
        {
            return base;
        }
    }
    return 0;
}

net_address_t NetTest_Loopback4(int port)
{
    net_address_t a = {};
    a.type = ADDR_IP;
    a.ip[0] = 127;
    a.ip[3] = 1;
    a.port = htons((uint16_t)port);
    return a;
}

void NetTest_UseLocalPort(int port)
{
    Cvar_Assign("net_ip", "127.0.0.1", true);
    Cvar_Assign("net_port", std::to_string(port).c_str(), true);
}

udp_peer_t::udp_peer_t(int port) : fd(BindUdp(port)) {}

udp_peer_t::~udp_peer_t()
{
    if (fd >= 0)
    {
        close(fd);
    }
}

int udp_peer_t::Port() const
{
    sockaddr_in sa;
    socklen_t len = sizeof(sa);
    getsockname(fd, (sockaddr *)&sa, &len);
    return ntohs(sa.sin_port);
}

void udp_peer_t::SendTo(int port, const void *data, int length) const
{
    sockaddr_in sa = LoopbackSockaddr(port);
    sendto(fd, data, length, 0, (sockaddr *)&sa, sizeof(sa));
}

std::vector<uint8_t> udp_peer_t::Receive(int timeoutMs, int *fromPort) const
{
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0)
    {
        return {};
    }
    // Larger than any UDP datagram, so nothing is cut.
    uint8_t buffer[70000];
    sockaddr_in sa;
    socklen_t len = sizeof(sa);
    ssize_t n = recvfrom(fd, buffer, sizeof(buffer), 0, (sockaddr *)&sa, &len);
    if (n < 0)
    {
        return {};
    }
    if (fromPort)
    {
        *fromPort = ntohs(sa.sin_port);
    }
    return std::vector<uint8_t>(buffer, buffer + n);
}

int NetTest_WaitPacket(net_address_t *from, msg_t *msg)
{
    // 200 tries 5 ms apart, about a second. A discarded datagram also makes NET_GetPacket return
    // 0, so the loop goes on past it to the next one.
    for (int i = 0; i < 200; i++)
    {
        if (NET_GetPacket(from, msg))
        {
            return 1;
        }
        usleep(5000);
    }
    return 0;
}
