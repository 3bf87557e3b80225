// Test support: RIFF WAV files built from the format's description, with the odd shapes
// the codec must take or refuse.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct wav_spec_t
{
    int rate = 22050;
    int channels = 1;
    int bits = 16;
    // Interleaved values: signed for 16-bit, unsigned bytes for 8-bit.
    std::vector<int> samples;
    int fmtExtra = 0;         // bytes after the 16 format fields (2 makes an 18-byte "fmt ")
    int chunkBeforeData = -1; // length of an extra "LIST" chunk before "data" (-1: none)
    int64_t dataLength = -1;  // the length "data" declares (-1: the real one)
    bool withFmt = true;
    bool withData = true;
};

std::string Wav_Build(const wav_spec_t &spec);
// A mono 16-bit ramp of count samples: value i * step (wrapped to 16 bits).
std::vector<int> Wav_Ramp(int count, int step);
