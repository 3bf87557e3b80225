// The byte scrambling of sequenced messages, the same in both directions.
#pragma once
#include <cstdint>

// XORs bytes start .. size-1 with a running key fed by the characters of text (repeated;
// characters above 127 and '%' count as '.'); applying it twice restores the bytes.
void NET_ScrambleBytes(uint8_t *data, int start, int size, int key, const char *text);
