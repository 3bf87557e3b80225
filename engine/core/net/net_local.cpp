// The table of this host's IPv4 addresses and the local-network test.
#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>
#include <cstring>
#include "engine/core/net/net_internal.h"
#include "engine/core/print.h"

static uint8_t s_localIp[MAX_LOCAL_ADDRESSES][4];
static int s_localCount;

void NET_ClearLocalAddresses()
{
    s_localCount = 0;
}

void NET_AddLocalAddress(const uint8_t ip[4])
{
    if (s_localCount < MAX_LOCAL_ADDRESSES)
    {
        memcpy(s_localIp[s_localCount++], ip, 4);
    }
}

void NET_PrintLocalAddresses()
{
    for (int i = 0; i < s_localCount; i++)
    {
        Com_PrintMessage("IP: %i.%i.%i.%i\n", s_localIp[i][0], s_localIp[i][1], s_localIp[i][2],
                         s_localIp[i][3]);
    }
}

// The host name's own lookup usually yields only a loopback alias on Linux, so the
// addresses come from the interfaces; loopback interfaces are left out (127.0.0.1 is
// local by rule, and a class match on 127 would make all of 127/8 local).
void NET_ReadLocalAddresses()
{
    s_localCount = 0;
    char hostname[256];
    if (gethostname(hostname, sizeof(hostname)) != 0)
    {
        return;
    }
    hostname[sizeof(hostname) - 1] = 0;
    Com_PrintMessage("Hostname: %s\n", hostname);
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
    {
        return;
    }
    for (ifaddrs *ifa = list; ifa && s_localCount < MAX_LOCAL_ADDRESSES; ifa = ifa->ifa_next)
    {
        if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET || (ifa->ifa_flags & IFF_LOOPBACK))
        {
            continue;
        }
        const sockaddr_in *sa = (const sockaddr_in *)ifa->ifa_addr;
        uint8_t ip[4];
        memcpy(ip, &sa->sin_addr.s_addr, 4);
        NET_AddLocalAddress(ip);
        Com_PrintMessage("IP: %i.%i.%i.%i\n", ip[0], ip[1], ip[2], ip[3]);
    }
    freeifaddrs(list);
}

bool NET_OnLocalNetwork(net_address_t a)
{
    if (a.type == ADDR_LOOPBACK)
    {
        return true;
    }
    if (a.type != ADDR_IP)
    {
        return false;
    }
    const uint8_t *ip = a.ip;
    if (ip[0] == 10 || (ip[0] == 172 && (ip[1] & 0xF0) == 16) || (ip[0] == 192 && ip[1] == 168))
    {
        return true;
    }
    if (ip[0] == 127 && ip[1] == 0 && ip[2] == 0 && ip[3] == 1)
    {
        return true;
    }
    for (int i = 0; i < s_localCount; i++)
    {
        // Class A compares one byte, class B two, class C three.
        int bytes = s_localIp[i][0] < 128 ? 1 : s_localIp[i][0] < 192 ? 2 : 3;
        if (memcmp(ip, s_localIp[i], bytes) == 0)
        {
            return true;
        }
    }
    return false;
}
