// The byte scrambling of sequenced messages against its plain statement, one character of
// the repeated text at a time, on random texts, keys and ranges.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/core/net/scramble.h"

namespace
{

void ScrambleOneByOne(uint8_t *data, int start, int size, int key, const char *text)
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

TEST(Scramble, TheSameBytesAsTheTextReadOneCharacterAtATime)
{
    std::mt19937 rng(39);
    for (int round = 0; round < 300; round++)
    {
        std::string text;
        for (int n = (int)(rng() % 12); n > 0; n--)
            text += (char)(1 + rng() % 255); // high bytes and '%' among them
        std::vector<uint8_t> data(rng() % 3000);
        for (uint8_t &b : data)
            b = (uint8_t)rng();
        int start = data.empty() ? 0 : (int)(rng() % data.size());
        int key = (int)rng();
        std::vector<uint8_t> expected = data;
        ScrambleOneByOne(expected.data(), start, (int)data.size(), key, text.c_str());
        NET_ScrambleBytes(data.data(), start, (int)data.size(), key, text.c_str());
        ASSERT_EQ(data, expected) << "round " << round;
    }
}

} // namespace
