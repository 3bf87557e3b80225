// The byte scrambling of sequenced messages (see scramble.h).
#include "engine/core/net/scramble.h"

void NET_ScrambleBytes(uint8_t *data, int start, int size, int key, const char *text)
{
    int index = 0;
    key &= 0xff;
    for (int i = start; i < size; i++)
    {
        if (!text[index])
            index = 0;
        int character = (unsigned char)text[index];
        if (character > 127 || character == '%')
            character = '.';
        if (text[index])
            index++;
        key = (key ^ (character << (i & 1))) & 0xff;
        data[i] ^= (uint8_t)key;
    }
}
