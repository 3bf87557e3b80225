// Test support: the WAV writer (see wav_writer.h).
#include "tests/engine/support/wav_writer.h"

// Builds a WAV file in memory from the inside out: samples become bytes, the chunks gather in one
// body, and the RIFF header goes on last, when the body's size is known. Numbers go out low byte
// first on every host.
static void Wav_Put(std::string &out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out += (char)((value >> (8 * i)) & 0xff);
}

static void Wav_Chunk(std::string &out, const char *id, uint32_t length)
{
    out.append(id, 4);
    Wav_Put(out, length, 4);
}

std::string Wav_Build(const wav_spec_t &spec)
{
    // Fewer than 8 bits still take one byte per sample.
    int width = spec.bits / 8 > 0 ? spec.bits / 8 : 1;
    std::string data;
    for (int value : spec.samples)
        Wav_Put(data, (uint32_t)value, width);

    std::string body = "WAVE";
    if (spec.withFmt)
    {
        Wav_Chunk(body, "fmt ", 16 + spec.fmtExtra);
        Wav_Put(body, 1, 2); // PCM
        Wav_Put(body, spec.channels, 2);
        Wav_Put(body, spec.rate, 4);
        Wav_Put(body, spec.rate * spec.channels * width, 4);
        Wav_Put(body, spec.channels * width, 2);
        Wav_Put(body, spec.bits, 2);
        body.append(spec.fmtExtra, '\0');
    }
    if (spec.chunkBeforeData >= 0)
    {
        Wav_Chunk(body, "LIST", spec.chunkBeforeData);
        // An odd chunk gets a pad byte its length does not count: 5 declares 5 but writes 6.
        body.append(spec.chunkBeforeData + (spec.chunkBeforeData & 1), 'x');
    }
    if (spec.withData)
    {
        Wav_Chunk(body, "data", spec.dataLength >= 0 ? (uint32_t)spec.dataLength : (uint32_t)data.size());
        body += data;
    }
    std::string file = "RIFF";
    Wav_Put(file, (uint32_t)body.size(), 4);
    return file + body;
}

std::vector<int> Wav_Ramp(int count, int step)
{
    std::vector<int> values(count);
    // Past 32767 the value wraps: 40000 becomes -25536.
    for (int i = 0; i < count; i++)
        values[i] = (int16_t)(i * step);
    return values;
}
