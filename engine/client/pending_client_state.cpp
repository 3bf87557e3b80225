// Stand-in definitions of the client's records until the client core's own unit defines them
// (weak: its definitions win the link).
#include "engine/client/client_local.h"

__attribute__((weak)) client_level_t cl;
__attribute__((weak)) client_connection_t clc;
__attribute__((weak)) client_static_t cls;
