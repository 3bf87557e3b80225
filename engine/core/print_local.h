// Between the print router and the console log (print.cpp, print_log.cpp).
#pragma once

// Opens "kconsole.log" when logging is on and writes msg to it.
void Com_LogMessage(const char *msg);
