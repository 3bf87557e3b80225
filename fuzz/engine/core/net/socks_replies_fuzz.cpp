// Fuzz harness: what a SOCKS5 relay answers. The first byte chooses whether a user name and
// password are set; then each reply is a length byte and that many bytes, handed to the
// negotiation in turn (a missing reply is a failed receive); what is left is read as the
// header of a datagram relayed back to us.
#include <cstdint>
#include <cstring>

#include "engine/core/net/net_internal.h"
#include "fuzz/engine/fuzz_core.h"
#include "fuzz/fuzz_accept.h"

static const uint8_t *fuzz_cursor;
static const uint8_t *fuzz_end;

static int Fuzz_Exchange(const uint8_t *, int, uint8_t *reply)
{
    if (fuzz_cursor >= fuzz_end)
        return -1;
    int length = *fuzz_cursor++ % 65; // the control connection reads at most 64 bytes at once
    if (length > fuzz_end - fuzz_cursor)
        length = (int)(fuzz_end - fuzz_cursor);
    memcpy(reply, fuzz_cursor, length);
    fuzz_cursor += length;
    return length;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = []
    {
        Fuzz_BringUpCore();
        NET_ReadCvars();
        net_socksExchange = Fuzz_Exchange;
        return true;
    }();
    (void)ready;
    if (size < 1)
        return 0;
    bool credentials = data[0] & 1;
    Cvar_ForceSet("net_socksUsername", credentials ? "player" : "");
    Cvar_ForceSet("net_socksPassword", credentials ? "secret" : "");
    fuzz_cursor = data + 1;
    fuzz_end = data + size;
    if (Fuzz_Accepted(NET_NegotiateSocks(27960)))
    {
        net_address_t from;
        if (NET_ReadRelayHeader(fuzz_cursor, (int)(fuzz_end - fuzz_cursor), &from) && from.type != ADDR_IP)
            __builtin_trap();
    }
    return 0;
}
