// Stand-in for the client clock the cinematics read until the client core defines it.
#pragma once

// The millisecond clock times timescale.
int CL_TimescaledMsec();
