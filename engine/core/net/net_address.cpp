// Network addresses: comparison, text forms, parsing and host-name lookup.
#include <arpa/inet.h>
#include <netdb.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <charconv>
#include "engine/core/net/net_internal.h"
#include "engine/core/print.h"
#include "engine/shared/k_string.h"

// Converts addresses between net_address_t, sockaddr_in and text, and compares them. IP bytes and
// ports stay in network order in both structures, so conversion copies them unchanged and only
// formatting and parsing swap the port. Parsing runs from NET_ParseAddress through Sys_StringToAdr
// and Sys_StringToSockaddr down to NET_LookupIPv4, which notes each failure for NET_ErrorText.
uint8_t net_broadcastIp[4] = {255, 255, 255, 255};

void NET_SockaddrToAddress(const sockaddr_in *in, net_address_t *out)
{
    memset(out, 0, sizeof(*out));
    out->type = ADDR_IP;
    memcpy(out->ip, &in->sin_addr.s_addr, 4);
    out->port = in->sin_port;
}

void NET_AddressToSockaddr(net_address_t a, sockaddr_in *out)
{
    memset(out, 0, sizeof(*out));
    out->sin_family = AF_INET;
    // Only the broadcast type takes its IP from net_broadcastIp; for other types a.ip is copied
    // without a check of the type.
    if (a.type == ADDR_BROADCAST)
    {
        memcpy(&out->sin_addr.s_addr, net_broadcastIp, 4);
    }
    else
    {
        memcpy(&out->sin_addr.s_addr, a.ip, 4);
    }
    out->sin_port = a.port;
}

// Both comparisons: equal types, and for IPv4 the address (and the port when asked).
static bool CompareAddresses(net_address_t a, net_address_t b, bool withPort, const char *badTypeText)
{
    if (a.type != b.type)
    {
        return false;
    }
    if (a.type == ADDR_LOOPBACK)
    {
        return true;
    }
    if (a.type == ADDR_IP)
    {
        return memcmp(a.ip, b.ip, 4) == 0 && (!withPort || a.port == b.port);
    }
    // Two addresses of the same type that is neither loopback nor IPv4, such as two bots, get
    // here: they print the text and compare unequal.
    Com_PrintMessage("%s", badTypeText);
    return false;
}

bool NET_CompareBaseAdr(net_address_t a, net_address_t b)
{
    return CompareAddresses(a, b, false, "NET_CompareBaseAdr: bad address type\n");
}

bool NET_CompareAdr(net_address_t a, net_address_t b)
{
    return CompareAddresses(a, b, true, "NET_CompareAdr: bad address type\n");
}

bool NET_IsLoopback(net_address_t a)
{
    return a.type == ADDR_LOOPBACK;
}

const char *NET_FormatAddress(net_address_t a)
{
    static char text[NET_ADDRESS_TEXT];
    if (a.type == ADDR_LOOPBACK)
    {
        Com_sprintf(text, sizeof(text), "loopback");
    }
    else if (a.type == ADDR_BOT)
    {
        Com_sprintf(text, sizeof(text), "bot");
    }
    else if (a.type == ADDR_IP)
    {
        Com_sprintf(text, sizeof(text), "%i.%i.%i.%i:%hu", a.ip[0], a.ip[1], a.ip[2], a.ip[3], ntohs(a.port));
    }
    return text; // other types keep the previous text
}

bool NET_LookupIPv4(const char *text, in_addr *out)
{
    // The cast matters: isdigit is undefined for the negative values a signed char can hold.
    if (isdigit((unsigned char)text[0]))
    {
        // Dotted text only; a host name never starts with a digit here.
        if (!inet_aton(text, out))
        {
            NET_NoteLookupError(EAI_NONAME);
            return false;
        }
        return true;
    }
    addrinfo hints = {};
    // Asking for AF_INET alone is what makes the sockaddr_in cast of the first result valid; the
    // socket type avoids repeated entries per address.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    int code = getaddrinfo(text, nullptr, &hints, &found);
    if (code != 0 || !found)
    {
        NET_NoteLookupError(code != 0 ? code : EAI_NONAME);
        return false;
    }
    *out = ((const sockaddr_in *)found->ai_addr)->sin_addr;
    // The address has to be copied out before this call, as it lies inside the list.
    freeaddrinfo(found);
    return true;
}

bool Sys_StringToSockaddr(const char *text, sockaddr_in *out)
{
    memset(out, 0, sizeof(*out));
    out->sin_family = AF_INET;
    return NET_LookupIPv4(text, &out->sin_addr);
}

bool Sys_StringToAdr(const char *text, net_address_t *out)
{
    sockaddr_in sa;
    // On failure out is left untouched.
    if (!Sys_StringToSockaddr(text, &sa))
    {
        return false;
    }
    NET_SockaddrToAddress(&sa, out);
    out->port = 0;
    return true;
}

bool NET_ParseAddress(const char *text, net_address_t *out)
{
    memset(out, 0, sizeof(*out));
    if (!strcmp(text, "localhost"))
    {
        out->type = ADDR_LOOPBACK;
        return true;
    }
    char base[NET_MAX_ADDRESS_TEXT];
    // The text is copied because the host is cut off at the first colon by writing a zero there.
    K_strncpyz(base, text, sizeof(base));
    char *colon = strchr(base, ':');
    if (colon)
    {
        *colon = 0;
    }
    if (!Sys_StringToAdr(base, out) ||
        (out->ip[0] == 255 && out->ip[1] == 255 && out->ip[2] == 255 && out->ip[3] == 255))
    {
        memset(out, 0, sizeof(*out));
        out->type = ADDR_BAD;
        return false;
    }
    int port = PORT_SERVER;
    if (colon)
    {
        // Leading digits as the classic integer reading does; anything else reads as 0.
        const char *digits = colon + 1;
        // "host:27961x" gives 27961; "host:x" or a number too large for int leaves this 0.
        port = 0;
        std::from_chars(digits, digits + strlen(digits), port);
    }
    // The cast keeps the low 16 bits: 70000 becomes 4464.
    out->port = htons((uint16_t)port);
    return true;
}
