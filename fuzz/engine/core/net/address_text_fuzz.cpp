// Fuzz harness: address text as a server list, a "connect" line or a cvar gives it, parsed and
// formatted back. Text that would be a host name is made numeric first, so no lookup leaves the
// machine: a name only reaches the resolver, which is not ours to fuzz.
#include <cctype>
#include <cstdint>
#include <string>

#include "engine/core/net/net.h"
#include "fuzz/engine/fuzz_core.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Fuzz_QuietPrint(), true);
    (void)ready;
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str(); // the parser sees C text
    if (text != "localhost" && (text.empty() || !isdigit((unsigned char)text[0])))
        text = std::string("1").append(text);
    net_address_t address;
    // Loopback prints as a name the parser would look up, so only IPv4 goes round.
    if (Fuzz_Accepted(NET_ParseAddress(text.c_str(), &address)) && address.type == ADDR_IP)
    {
        // What is printed must parse back to the same address.
        net_address_t again;
        if (!NET_ParseAddress(NET_FormatAddress(address), &again) || !NET_CompareAdr(address, again))
            __builtin_trap();
    }
    return 0;
}
