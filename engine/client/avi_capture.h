// Video capture into AVI files: MJPG or raw 24-bit video with 16-bit PCM audio.
#pragma once
#include <cstdint>

constexpr int AVI_MAX_NAME = 64;
constexpr int AVI_AUDIO_BUFFER = 44100;
constexpr int64_t AVI_SPLIT_BYTES = 2147483647; // a file that would grow past this is split

// Starts capture into gamePath (and "<gamePath>.index.dat" beside it); 1 when started.
int CL_OpenAviFile(const char *gamePath);
// Appends the index and writes the final header; 1 on success.
int CL_FinishAviFile();
// The client's "video" and "stopvideo" (and shutdown) entries to the two above.
void CL_OpenAviForWriting(const char *gamePath);
void CL_CloseAviFile();
int CL_AviIsRecording();
// Once per client frame: asks the renderer for the frame it just drew.
void CL_AviRequestFrame();
// The renderer's encoded frame.
void CL_AviAppendVideoFrame(const uint8_t *data, int size);
// The mixer's 16-bit stereo output.
void CL_AviAppendAudio(const uint8_t *data, int bytes);

// What the mixer reads of the capture (its s_client table): whether it runs, its frame
// rate and the audio it takes.
bool CL_VideoCaptureRunning();
int CL_VideoCaptureFrameRate();
void CL_CaptureAudio(const unsigned char *data, int bytes);

// The size past which a file is split (tests lower it).
extern int64_t cl_aviSplitBytes;
