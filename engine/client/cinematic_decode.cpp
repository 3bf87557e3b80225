// RoQ decoding: colour and audio tables, codebooks, the block layout, motion and VQ frames.
#include <cstring>

#include "engine/client/cinematic_local.h"

// Decodes RoQ chunk data into pixels and sound samples, with its state in the one cin_decoder.
// CIN_BuildTables must come first, then CIN_LayOutBlocks once the frame size is known; for each
// frame CIN_PrepareMotion fills the table that CIN_DecodeFrame copies blocks with. Codebooks stay
// in place between frames. Data that runs out ends a frame or codebook early and leaves the
// remaining blocks or cells as they were.
cinematic_decoder_t cin_decoder;

void CIN_BuildTables()
{
    cinematic_decoder_t &d = cin_decoder;
    for (int i = 0; i < 256; i++)
    {
        float x = (float)(2 * i - 255);
        d.ub[i] = (int)(57.204f * x + 32);
        d.vr[i] = (int)(45.364f * x + 32);
        // Colour terms are in 64ths, and the 32 rounds the later shift by 6. Green adds two terms,
        // so only one of them carries it.
        d.ug[i] = (int)(-11.51248f * x);
        d.vg[i] = (int)(-23.35248f * x + 32);
        d.yy[i] = (i << 6) | (i >> 2);
    }
    for (int i = 0; i < 128; i++)
    {
        // The top bit of a sound byte is the sign and the rest is squared: 10 steps by 100, 138 by
        // -100.
        d.audioSteps[i] = (int16_t)(i * i);
        d.audioSteps[i + 128] = (int16_t) - (i * i);
    }
}

static int CIN_ClampByte(int value)
{
    return value < 0 ? 0 : value > 255 ? 255 : value;
}

// Sums can leave the byte range, so they are clamped: y and v of 128 give red (8224 + 77) >> 6 =
// 129, while 255 for both gives 437, stored as 255.
uint32_t CIN_YuvToRgba(int y, int u, int v)
{
    const cinematic_decoder_t &d = cin_decoder;
    uint8_t rgba[4] = {(uint8_t)CIN_ClampByte((d.yy[y] + d.vr[v]) >> 6),
                       (uint8_t)CIN_ClampByte((d.yy[y] + d.ug[u] + d.vg[v]) >> 6),
                       (uint8_t)CIN_ClampByte((d.yy[y] + d.ub[u]) >> 6), 255};
    uint32_t pixel;
    memcpy(&pixel, rgba, 4);
    return pixel;
}

// A square of side s at (x, y) is recorded when inside the frame and at most 8 wide; all but
// the 4 x 4 squares split into four, so each 8 x 8 entry is followed by its four 4 x 4 ones.
static void CIN_LayOutSquare(const cinematic_handle_t *cin, int x, int y, int side)
{
    cinematic_decoder_t &d = cin_decoder;
    if (x >= 0 && y >= 0 && x + side <= cin->frameWidth && y + side <= cin->frameHeight && side <= 8 &&
        d.blockCount < ROQ_MAX_BLOCKS)
    {
        int offset = y * cin->bytesPerLine + x * 4;
        d.blocks[0][d.blockCount] = offset;
        d.blocks[1][d.blockCount] = offset + cin->bufferDistance;
        d.blockCount++;
    }
    if (side == 4)
        return;
    int half = side / 2;
    CIN_LayOutSquare(cin, x, y, half);
    CIN_LayOutSquare(cin, x + half, y, half);
    CIN_LayOutSquare(cin, x, y + half, half);
    CIN_LayOutSquare(cin, x + half, y + half, half);
}

// Frame codes follow the order of this list, so it must not change. A 16 x 16 tile gives four 8 x
// 8 entries with four 4 x 4 ones each, 20 in all.
void CIN_LayOutBlocks(const cinematic_handle_t *cin)
{
    cin_decoder.blockCount = 0;
    for (int y = 0; y < cin->frameHeight; y += 16)
        for (int x = 0; x < cin->frameWidth; x += 16)
            CIN_LayOutSquare(cin, x, y, 16);
}

// A motion byte has x in its high four bits and y in its low four. With zero motionX and motionY,
// 0x88 is the same place in the other buffer and 0x97 is one line down and one pixel left.
void CIN_PrepareMotion(const cinematic_handle_t *cin)
{
    int line = cin->bytesPerLine;
    int pixel = 4;
    if (cin->frameWidth == 4 * cin->frameHeight)
    {
        line *= 2;
        pixel *= 2;
    }
    for (int x = 0; x < 16; x++)
        for (int y = 0; y < 16; y++)
            cin_decoder.motion[x * 16 + y] =
                cin->motionBase - ((y + cin->motionY - 8) * line + (x + cin->motionX - 8) * pixel);
}

// The argument's high byte counts 2 x 2 cells and its low byte 4 x 4 cells. A high byte of 0 means
// 256, a low one only when the whole argument is 0: 0x0010 is 256 and 16.
void CIN_DecodeCodebook(const uint8_t *data, int size, int argument)
{
    cinematic_decoder_t &d = cin_decoder;
    int count2 = argument >> 8;
    if (count2 == 0 || argument == 0)
        count2 = 256;
    int count4 = argument == 0 ? 256 : argument & 0xFF;
    int pos = 0;
    for (int i = 0; i < count2 && pos + 6 <= size; i++, pos += 6)
        for (int p = 0; p < 4; p++)
            d.cells2[i][p] = CIN_YuvToRgba(data[pos + p], data[pos + 4], data[pos + 5]);
    for (int i = 0; i < count4 && pos + 4 <= size; i++, pos += 4)
    {
        for (int quarter = 0; quarter < 4; quarter++)
        {
            const uint32_t *cell = d.cells2[data[pos + quarter]];
            int x0 = (quarter & 1) * 2, y0 = (quarter >> 1) * 2;
            for (int p = 0; p < 4; p++)
                d.cells4[i][(y0 + (p >> 1)) * 4 + x0 + (p & 1)] = cell[p];
        }
        // Doubles the 4 x 4 cell: pixel 27, at row 3 and column 3, comes from pixel 5.
        for (int p = 0; p < 64; p++)
            d.cells8[i][p] = d.cells4[i][(p / 8 / 2) * 4 + (p % 8) / 2];
    }
}

// The frame data: 16-bit words of eight 2-bit codes (top bits first) between argument bytes.
struct roq_reader_t
{
    const uint8_t *data;
    int size;
    // Codes and argument bytes share this position, so a new code word starts right after the
    // arguments used so far.
    int pos;
    unsigned word;
    int codesLeft;
};

// Bytes 0x1B 0xE4 form 0xE41B and give the codes 3, 2, 1, 0, 0, 1, 2, 3.
static bool CIN_NextCode(roq_reader_t *r, int *code)
{
    if (r->codesLeft == 0)
    {
        if (r->pos + 2 > r->size)
            return false;
        r->word = r->data[r->pos] | r->data[r->pos + 1] << 8;
        r->pos += 2;
        r->codesLeft = 8;
    }
    r->codesLeft--;
    *code = (r->word >> (r->codesLeft * 2)) & 3;
    return true;
}

static bool CIN_NextByte(roq_reader_t *r, int *value)
{
    if (r->pos >= r->size)
        return false;
    *value = r->data[r->pos++];
    return true;
}

static void CIN_PutCell(const cinematic_handle_t *cin, int offset, const uint32_t *cell, int side)
{
    uint8_t *dest = cin_decoder.frameArea + offset;
    for (int row = 0; row < side; row++)
        memcpy(dest + row * cin->bytesPerLine, cell + row * side, side * 4);
}

// A source block that leaves the two frame buffers is skipped.
static void CIN_MoveBlock(const cinematic_handle_t *cin, int offset, int motion, int side)
{
    int source = offset + cin_decoder.motion[motion];
    int line = cin->bytesPerLine;
    if (source < 0 || source + (side - 1) * line + side * 4 > 2 * cin->bufferDistance)
        return;
    uint8_t *area = cin_decoder.frameArea;
    for (int row = 0; row < side; row++)
        memmove(area + offset + row * line, area + source + row * line, side * 4);
}

// One 4 x 4 block of a subdivided 8 x 8 block; false when the data ran out.
static bool CIN_DecodeQuarter(const cinematic_handle_t *cin, roq_reader_t *r, int offset)
{
    int code, value;
    if (!CIN_NextCode(r, &code))
        return false;
    switch (code)
    {
    case 0:
        return true;
    case 1:
        if (!CIN_NextByte(r, &value))
            return false;
        CIN_MoveBlock(cin, offset, value, 4);
        return true;
    case 2:
        if (!CIN_NextByte(r, &value))
            return false;
        CIN_PutCell(cin, offset, cin_decoder.cells4[value], 4);
        return true;
    default:
        for (int quarter = 0; quarter < 4; quarter++)
        {
            if (!CIN_NextByte(r, &value))
                return false;
            int at = offset + (quarter >> 1) * 2 * cin->bytesPerLine + (quarter & 1) * 2 * 4;
            CIN_PutCell(cin, at, cin_decoder.cells2[value], 2);
        }
        return true;
    }
}

// Each 8 x 8 block has a code: 0 keeps what the buffer holds, 1 copies by motion, 2 takes a
// codebook cell and 3 decodes its quarters one by one.
void CIN_DecodeFrame(const cinematic_handle_t *cin, int list, const uint8_t *data, int size)
{
    const int *blocks = cin_decoder.blocks[list];
    int count = cin_decoder.blockCount;
    roq_reader_t r = {data, size, 0, 0, 0};
    int i = 0;
    while (i < count)
    {
        int code, value;
        if (!CIN_NextCode(&r, &code))
            return;
        int offset = blocks[i];
        if (code == 3)
        {
            i++;
            for (int quarter = 0; quarter < 4 && i < count; quarter++, i++)
                if (!CIN_DecodeQuarter(cin, &r, blocks[i]))
                    return;
            continue;
        }
        if (code != 0 && !CIN_NextByte(&r, &value))
            return;
        if (code == 1)
            CIN_MoveBlock(cin, offset, value, 8);
        else if (code == 2)
            CIN_PutCell(cin, offset, cin_decoder.cells8[value], 8);
        // Steps over the 8 x 8 entry and its four 4 x 4 ones, which only code 3 uses.
        i += 5;
    }
}

// Each byte adds its step to a running value that starts at the predictor; out needs room for size
// values.
int CIN_DecodeMonoAudio(const uint8_t *data, int size, int predictor, int16_t *out)
{
    int16_t value = (int16_t)predictor;
    for (int i = 0; i < size; i++)
    {
        value = (int16_t)(value + cin_decoder.audioSteps[data[i]]);
        out[i] = value;
    }
    return size;
}

// Each channel starts with one argument byte as its high byte: 0x1234 gives left 0x1200 and right
// 0x3400. An odd last byte is ignored, and the result counts values, not pairs.
int CIN_DecodeStereoAudio(const uint8_t *data, int size, int argument, int16_t *out)
{
    int16_t left = (int16_t)(argument & 0xFF00);
    int16_t right = (int16_t)(argument << 8);
    int pairs = size / 2;
    for (int i = 0; i < pairs; i++)
    {
        left = (int16_t)(left + cin_decoder.audioSteps[data[2 * i]]);
        right = (int16_t)(right + cin_decoder.audioSteps[data[2 * i + 1]]);
        out[2 * i] = left;
        out[2 * i + 1] = right;
    }
    return pairs * 2;
}
