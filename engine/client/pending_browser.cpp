// Stand-in for the server browser until it lands: no lists are kept.
#include "engine/client/client_local.h"

void CL_LocalServersCommand() {}
void CL_GlobalServersCommand() {}
void CL_PingCommand() {}
void CL_ServerStatusCommand() {}
int CL_StoreMasterEntries(int, const net_address_t *, int count)
{
    return count;
}
void CL_BrowserInfoResponse(net_address_t, msg_t *) {}
void CL_BrowserStatusResponse(net_address_t, msg_t *) {}
