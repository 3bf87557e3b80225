// The POSIX services the headless and the Linux desktop hosts share.
#pragma once
#include <cstdint>

uint32_t Posix_Msec();
void Posix_Sleep(int msec);
const char *Posix_OsName();
void Posix_ConsoleWrite(const char *text);
bool Posix_ConsoleReadLine(char *buffer, int size);
void Posix_ShowFatal(const char *text);
bool Posix_SecureRandom(uint8_t *buffer, int length);
uint64_t Posix_PhysicalMemory();
bool Posix_UserName(char *buffer, int size);
[[noreturn]] void Posix_Exit(int code);
