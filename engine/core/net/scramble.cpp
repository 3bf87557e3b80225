// The byte scrambling of sequenced messages (see scramble.h).
#include "engine/core/net/scramble.h"

#include <cstring>

void NET_ScrambleBytes(uint8_t *data, int start, int size, int key, const char *text)
{
    key &= 0xff;
    size_t length = strlen(text);
    if (length == 0) // the key never changes
    {
        for (int i = start; i < size; i++)
            data[i] ^= (uint8_t)key;
        return;
    }
    const uint8_t *characters = (const uint8_t *)text;
    size_t index = 0;
    for (int i = start; i < size; i++)
    {
        int character = characters[index];
        if (character > 127 || character == '%')
            character = '.';
        if (++index == length)
            index = 0; // the text repeats
        key = (key ^ (character << (i & 1))) & 0xff;
        data[i] ^= (uint8_t)key;
    }
}
