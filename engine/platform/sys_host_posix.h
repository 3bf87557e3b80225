// The POSIX services the headless and the Linux desktop hosts share (the clock and the random
// source, which the services under the core use too: engine/platform/os/sys_os.h).
#pragma once
#include <cstdint>

void Posix_Sleep(int msec);
const char *Posix_OsName();
void Posix_ConsoleWrite(const char *text);
bool Posix_ConsoleReadLine(char *buffer, int size);
void Posix_ShowFatal(const char *text);
uint64_t Posix_PhysicalMemory();
bool Posix_UserName(char *buffer, int size);
[[noreturn]] void Posix_Exit(int code);
