// Bring-up shared by the engine fuzz harnesses: printing kept quiet, zones, cvars, the hunk
// and the file system.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/core/cvar.h"
#include "engine/core/fs.h"
#include "engine/core/hunk.h"
#include "engine/core/net/msg.h"
#include "engine/shared/net_address.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"

inline void Fuzz_DiscardPrint(const char *) {}

// Printing captured and dropped.
inline void Fuzz_QuietPrint()
{
    static char capture[4096];
    Com_StartPrintCapture(capture, sizeof(capture), Fuzz_DiscardPrint);
}

// Fuzz_QuietPrint, then the zones and the cvar system.
inline void Fuzz_BringUpCore()
{
    Fuzz_QuietPrint();
    Z_SetupSmallZone();
    Cvar_Setup();
    Z_SetupMainZone();
}

// Fuzz_BringUpCore, then a dedicated setup's hunk of 128 MB.
inline void Fuzz_BringUpHunk()
{
    Fuzz_BringUpCore();
    Cvar_Get("dedicated", "1", 0);
    Cvar_Get("com_hunkMegs", "128", 0);
    Hunk_Setup();
}

// Fuzz_BringUpCore, then the file system over a fresh scratch folder as base and home path,
// so harnesses can hand their input to the engine as a file.
inline void Fuzz_BringUpFiles()
{
    Fuzz_BringUpCore();
    static char root[] = "/tmp/kr_fuzz_XXXXXX";
    if (!mkdtemp(root))
        abort();
    Cvar_Get("fs_basepath", root, 0);
    Cvar_Get("fs_homepath", root, 0);
    Cvar_Get("fs_cdpath", "", 0);
    Cvar_Get("fs_game", "", 0);
    FS_Startup("kr3gv4");
}

// The input as a connectionless packet (four 0xFF bytes, then the bytes, cut to fit) in a
// buffer of this process's own; its length.
inline int Fuzz_ConnectionlessPacket(const uint8_t *data, size_t size, uint8_t **packet)
{
    static uint8_t buffer[MSG_BufferBytes(MAX_MSGLEN)];
    size_t length = size < (size_t)MAX_MSGLEN - 4 ? size : (size_t)MAX_MSGLEN - 4;
    memset(buffer, 0xff, 4);
    memcpy(buffer + 4, data, length);
    *packet = buffer;
    return (int)length + 4;
}

// The sender the connectionless harnesses use: 127.0.0.1, port 0x3412 as it travels.
inline net_address_t Fuzz_LoopbackSender()
{
    net_address_t from = {};
    from.type = ADDR_IP;
    from.ip[0] = 127;
    from.ip[3] = 1;
    from.port = 0x3412;
    return from;
}
