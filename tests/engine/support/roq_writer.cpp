// Test support: RoQ files built from the format's description.
#include "tests/engine/support/roq_writer.h"

#include <cstdlib>

// Builds RoQ video data in memory, with multi-byte numbers stored low byte first. RoqFrame_Code
// and RoqFrame_Byte fill a frame, each code being added before its own argument bytes. Roq_Begin
// empties the writer and puts down the header; the later calls each append one chunk, all through
// Roq_ChunkClaiming.
void RoqFrame_Code(roq_frame_t *frame, int code)
{
    // A new frame starts at 8, so its first code reserves a word. The ninth code reserves the next
    // one, behind the argument bytes of the first eight.
    if (frame->codesInWord == 8)
    {
        frame->wordAt = frame->data.size();
        frame->data.push_back(0);
        frame->data.push_back(0);
        frame->codesInWord = 0;
    }
    // The first code takes the top two bits, the eighth the lowest two. Codes 2 and 1 give 0x8000
    // | 0x1000 = 0x9000, stored as 00 90.
    int shift = 14 - 2 * frame->codesInWord;
    unsigned word = frame->data[frame->wordAt] | frame->data[frame->wordAt + 1] << 8;
    word |= (unsigned)(code & 3) << shift;
    frame->data[frame->wordAt] = (uint8_t)word;
    frame->data[frame->wordAt + 1] = (uint8_t)(word >> 8);
    frame->codesInWord++;
}

void RoqFrame_Byte(roq_frame_t *frame, int value)
{
    frame->data.push_back((uint8_t)value);
}

static void Roq_Put16(std::string *out, int value)
{
    out->push_back((char)(value & 0xFF));
    out->push_back((char)((value >> 8) & 0xFF));
}

void Roq_Begin(roq_writer_t *roq, int frameRate, int signature)
{
    roq->bytes.clear();
    Roq_Put16(&roq->bytes, signature);
    Roq_Put16(&roq->bytes, 0xFFFF);
    Roq_Put16(&roq->bytes, 0xFFFF);
    Roq_Put16(&roq->bytes, frameRate);
}

void Roq_ChunkClaiming(roq_writer_t *roq, int id, int argument, int size, const std::vector<uint8_t> &data)
{
    Roq_Put16(&roq->bytes, id);
    // The size covers the data alone, not these eight header bytes: 0x012345 is stored as 45 23 01
    // 00.
    roq->bytes.push_back((char)(size & 0xFF));
    roq->bytes.push_back((char)((size >> 8) & 0xFF));
    roq->bytes.push_back((char)((size >> 16) & 0xFF));
    roq->bytes.push_back(0);
    Roq_Put16(&roq->bytes, argument);
    roq->bytes.append(data.begin(), data.end());
}

void Roq_Chunk(roq_writer_t *roq, int id, int argument, const std::vector<uint8_t> &data)
{
    Roq_ChunkClaiming(roq, id, argument, (int)data.size(), data);
}

void Roq_QuadInfo(roq_writer_t *roq, int width, int height)
{
    std::vector<uint8_t> data = {
        (uint8_t)width, (uint8_t)(width >> 8), (uint8_t)height, (uint8_t)(height >> 8), 8, 0, 4, 0};
    Roq_Chunk(roq, 0x1001, 0, data);
}

void Roq_Codebook(roq_writer_t *roq, const std::vector<roq_cell2_t> &cells2,
                  const std::vector<std::vector<uint8_t>> &cells4)
{
    std::vector<uint8_t> data;
    for (const roq_cell2_t &cell : cells2)
    {
        data.insert(data.end(), cell.y, cell.y + 4);
        data.push_back(cell.u);
        data.push_back(cell.v);
    }
    for (const std::vector<uint8_t> &cell : cells4)
        data.insert(data.end(), cell.begin(), cell.end());
    // Each count has one byte, so 256 is written as 0. With 256 and 3 cells the argument is
    // 0x0003.
    int count2 = cells2.size() == 256 ? 0 : (int)cells2.size();
    int count4 = cells4.size() == 256 ? 0 : (int)cells4.size();
    Roq_Chunk(roq, 0x1002, count2 << 8 | count4, data);
}

void Roq_Frame(roq_writer_t *roq, const roq_frame_t &frame, int motionX, int motionY)
{
    // The casts stop a negative motion from spilling into the other byte: -1 and 2 give 0xFF02.
    Roq_Chunk(roq, 0x1011, (uint8_t)motionX << 8 | (uint8_t)motionY, frame.data);
}

static int Roq_Step(int index)
{
    // Indexes below 128 step up by their square, the rest step down: 3 gives 9 and 131 gives -9.
    return index < 128 ? index * index : -((index - 128) * (index - 128));
}

std::vector<uint8_t> Roq_EncodeDpcm(const std::vector<int> &values, int predictor, std::vector<int> *decoded)
{
    std::vector<uint8_t> bytes;
    int16_t current = (int16_t)predictor;
    for (int value : values)
    {
        int best = 0;
        // Tries every step, with the sum wrapped to 16 bits, and keeps the lowest index on a tie.
        // From 0 towards 10, index 3 reaches 9 and beats index 4 at 16.
        for (int index = 1; index < 256; index++)
            if (std::abs((int16_t)(current + Roq_Step(index)) - value) <
                std::abs((int16_t)(current + Roq_Step(best)) - value))
                best = index;
        // Continues from the decoded value, not the wanted one, so rounding errors do not pile up.
        current = (int16_t)(current + Roq_Step(best));
        bytes.push_back((uint8_t)best);
        if (decoded)
            decoded->push_back(current);
    }
    return bytes;
}

void Roq_MonoAudio(roq_writer_t *roq, int predictor, const std::vector<uint8_t> &bytes)
{
    Roq_Chunk(roq, 0x1020, predictor, bytes);
}

void Roq_StereoAudio(roq_writer_t *roq, int argument, const std::vector<uint8_t> &bytes)
{
    Roq_Chunk(roq, 0x1021, argument, bytes);
}
