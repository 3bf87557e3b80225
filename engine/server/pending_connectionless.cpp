// Stand-in for the status, info and remote console replies and the master heartbeats until
// their issue replaces this file: nothing is answered or sent.
#include "engine/server/server_local.h"

void SV_StatusReply(net_address_t) {}
void SV_InfoReply(net_address_t) {}
void SV_RemoteConsole(net_address_t, msg_t *) {}
void SV_HeartbeatMasters() {}
void SV_SendFinalHeartbeats() {}
