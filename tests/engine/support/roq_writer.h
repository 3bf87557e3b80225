// Test support: RoQ video files built from the format's description (chunks, codebooks,
// VQ frames of 2-bit codes and argument bytes, DPCM audio).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct roq_cell2_t
{
    uint8_t y[4]; // top-left, top-right, bottom-left, bottom-right
    uint8_t u, v;
};

// A VQ frame's data: codes packed eight to a 16-bit word, each word placed before the bytes
// of the codes it holds.
struct roq_frame_t
{
    std::vector<uint8_t> data;
    size_t wordAt = 0;
    int codesInWord = 8;
};

void RoqFrame_Code(roq_frame_t *frame, int code);
void RoqFrame_Byte(roq_frame_t *frame, int value);

struct roq_writer_t
{
    std::string bytes;
};

// The 8-byte file header with the frame-rate field (and another signature for bad files).
void Roq_Begin(roq_writer_t *roq, int frameRate, int signature = 0x1084);
// One chunk: id, 24-bit size, argument.
void Roq_Chunk(roq_writer_t *roq, int id, int argument, const std::vector<uint8_t> &data);
// As Roq_Chunk with a size field that need not match the data.
void Roq_ChunkClaiming(roq_writer_t *roq, int id, int argument, int size, const std::vector<uint8_t> &data);
void Roq_QuadInfo(roq_writer_t *roq, int width, int height);
// cells4 are four indexes of 2 x 2 cells each (top-left, top-right, bottom-left, bottom-right).
void Roq_Codebook(roq_writer_t *roq, const std::vector<roq_cell2_t> &cells2,
                  const std::vector<std::vector<uint8_t>> &cells4);
void Roq_Frame(roq_writer_t *roq, const roq_frame_t &frame, int motionX = 0, int motionY = 0);
// DPCM bytes for the values, from the predictor; returns the values the bytes really give.
std::vector<uint8_t> Roq_EncodeDpcm(const std::vector<int> &values, int predictor, std::vector<int> *decoded);
void Roq_MonoAudio(roq_writer_t *roq, int predictor, const std::vector<uint8_t> &bytes);
void Roq_StereoAudio(roq_writer_t *roq, int argument, const std::vector<uint8_t> &bytes);
