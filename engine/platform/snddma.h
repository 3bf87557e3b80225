// The sound output buffer: one looping buffer of the host's sound device that the mixer
// paints, its format record, and the six operations the mixer uses.
#pragma once
#include <cstdint>

constexpr int SNDDMA_BUFFER_BYTES = 65536; // 16-bit stereo at 22050 Hz: 32768 sample values
constexpr int SNDDMA_SPEED = 22050;
constexpr int SNDDMA_LOCK_TRIES = 3; // a buffer lost this often in a row skips one mix

// The mixer's record of the output: filled at start-up, buffer set while painting.
struct sound_output_format_t
{
    int32_t channels;
    int32_t samples; // sample values in the buffer across channels (a power of two)
    int32_t submissionChunk;
    int32_t sampleBits;
    int32_t speed;
    uint8_t *buffer; // the locked buffer while painting, else null
};

extern sound_output_format_t snd_output;

// 1 on success; 0 when the host has no device or it fails (sound then stays off).
int SNDDMA_Startup();
// Play position in single-channel sample values, 0 .. samples - 1 (0 when not started).
int SNDDMA_CurrentSample();
// Locks the whole buffer and sets snd_output.buffer (left null when the lock gave none).
void SNDDMA_BeginPainting();
void SNDDMA_UnlockBuffer();
void SNDDMA_Close();
// On every activation of the game window.
void SNDDMA_ReassertFocus();
// Name of a lock result for the failure message.
const char *SNDDMA_ErrorName(uint32_t code);
