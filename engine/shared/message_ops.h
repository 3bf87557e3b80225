// The op bytes of the messages between client and server, both directions.
#pragma once

// Client-to-server message ops.
enum
{
    clc_bad = 0,
    clc_nop = 1,
    clc_usercmds = 2,
    clc_usercmdsNoDelta = 3,
    clc_reliableCommand = 4,
    clc_end = 5,
};

// Server-to-client message ops.
enum
{
    svc_bad = 0,
    svc_nop = 1,
    svc_gamestate = 2,
    svc_configstring = 3,
    svc_baseline = 4,
    svc_serverCommand = 5,
    svc_download = 6,
    svc_snapshot = 7,
    svc_end = 8,
};
