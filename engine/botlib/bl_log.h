// The bot library's diagnostic log file.
#pragma once

// Opens only when the library variable "log" is non-zero.
void BotLogOpen(const char *filename);
void BotLogCloseIfOpen();
// printf-style, flushed at once; dropped when no log is open.
void BotLogWrite(const char *format, ...) __attribute__((format(printf, 1, 2)));
