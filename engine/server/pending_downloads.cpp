// Stand-in for file downloads until their issue replaces this file: requests are ignored.
#include "engine/server/server_local.h"

void SV_WriteDownloadPart(server_client_t *, msg_t *) {}
void SV_ReleaseDownload(server_client_t *) {}
void SV_DownloadCommand(server_client_t *) {}
void SV_NextDownloadCommand(server_client_t *) {}
void SV_StopDownloadCommand(server_client_t *) {}
void SV_DoneDownloadCommand(server_client_t *) {}
