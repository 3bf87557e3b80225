// Engine text output: print captures, the console window, the client console and the log.
#pragma once
#include <cstddef>

constexpr int MAX_PRINT_MSG = 4096;

typedef void (*print_flush_fn)(const char *text);

// printf-style text, cut at 4096 characters, to the capture or to every sink: the console
// window, the client console and the log.
void Com_PrintMessage(const char *format, ...) __attribute__((format(printf, 1, 2)));
// As Com_PrintMessage, only when the "developer" cvar exists and is non-zero.
void Com_PrintDeveloperMessage(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Activates capture only when all three are non-null; empties the buffer.
void Com_StartPrintCapture(char *buffer, int capacity, print_flush_fn flush);
// Flushes what was captured and ends the capture.
void Com_StopPrintCapture();
// Closes the console log file when open (quit and fatal errors).
void Com_CloseLogFile();
