// The network address record every network layer passes by value (12 bytes, pointer-free).
#pragma once
#include <cstdint>

// Address types.
enum : int32_t
{
    ADDR_BOT = 0,       // a server-side bot: nothing is ever sent to it
    ADDR_BAD = 1,       // a failed parse
    ADDR_LOOPBACK = 2,  // the other side of this process
    ADDR_BROADCAST = 3, // 255.255.255.255 at the record's port
    ADDR_IP = 4,        // IPv4
};

struct net_address_t
{
    int32_t type;  // ADDR_*
    uint8_t ip[4]; // network order
    uint16_t port; // network byte order
    uint16_t pad;  // always 0, so records compare and journal byte for byte
};
static_assert(sizeof(net_address_t) == 12, "packet events and the journal carry the 12-byte record");
