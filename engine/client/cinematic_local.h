// Cinematic player internals: the handle records and the decoder state they share.
#pragma once
#include <cstdint>

constexpr int MAX_CINEMATICS = 16;
constexpr int ROQ_SIGNATURE = 0x1084;
constexpr int ROQ_MAX_SIDE = 512;    // the frame area holds two frames of this size
constexpr int ROQ_MAX_CHUNK = 65536; // larger chunks end the cinematic
constexpr int ROQ_AUDIO_RATE = 22050;
constexpr int ROQ_LIMITED_SIDE = 256; // the size drawn on limited hardware
constexpr int ROQ_FRAME_AREA = 2 * ROQ_MAX_SIDE * ROQ_MAX_SIDE * 4;
// Per 16 x 16 tile: four 8 x 8 blocks, each followed by its four 4 x 4 blocks.
constexpr int ROQ_MAX_BLOCKS = ROQ_MAX_SIDE * ROQ_MAX_SIDE / 16 * 5 / 4;

// Chunk ids.
enum
{
    ROQ_QUAD_INFO = 0x1001,
    ROQ_QUAD_CODEBOOK = 0x1002,
    ROQ_QUAD_VQ = 0x1011,
    ROQ_QUAD_UNUSED = 0x1012,
    ROQ_QUAD_SKIPPED = 0x1013,
    ROQ_SOUND_MONO = 0x1020,
    ROQ_SOUND_STEREO = 0x1021,
    ROQ_CONTAINER = 0x1030,
};

// Per-handle play-on-walls states.
enum
{
    CIN_WALLS_PLAY = 1,
    CIN_WALLS_WAIT = 0,
    CIN_WALLS_FIRST = -1,
    CIN_WALLS_HELD = -2,
};

struct cinematic_handle_t
{
    char fileName[256]; // empty: the handle is free
    int videoWidth, videoHeight;
    int x, y, width, height; // on the 640 x 480 screen
    bool looping, holdAtEnd, dirty, altersGameState, silent, shader;
    int file;
    int status;
    int startTime, lastTime; // cinematic milliseconds
    int frameDue;
    int bytesConsumed;
    int fileSize;
    int chunkSize;
    int chunkId;
    int chunkArgument;
    int8_t motionX, motionY;
    bool blocksLaidOut;
    int framesDecoded; // -1 before the first quad info
    int bytesPerLine;
    int bufferDistance; // offset of the second frame buffer in the frame area
    int bytesPerPixel;
    int frameWidth, frameHeight; // from the quad info
    int containerLeft;
    int motionBase;
    int motionBases[2]; // +distance, -distance
    int playOnWalls;
    int newestFrame; // offset of the newest complete frame in the frame area, -1 when none
    int drawnWidth, drawnHeight;
};

// The decoder state one handle at a time uses.
struct cinematic_decoder_t
{
    uint8_t frameArea[ROQ_FRAME_AREA];
    uint8_t chunk[ROQ_MAX_CHUNK + 8];
    uint32_t cells2[256][4];       // 2 x 2 RGBA cells
    uint32_t cells4[256][16];      // 4 x 4
    uint32_t cells8[256][64];      // the 4 x 4 cells doubled
    int motion[256];               // byte offsets of the motion sources
    int blocks[2][ROQ_MAX_BLOCKS]; // 8 x 8 and 4 x 4 block offsets in each frame buffer
    int blockCount;
    int16_t audioSteps[256];
    int ub[256], vr[256], ug[256], vg[256], yy[256];
    uint8_t reduced[ROQ_LIMITED_SIDE * ROQ_LIMITED_SIDE * 4];
};

extern cinematic_handle_t cin_handles[MAX_CINEMATICS];
extern cinematic_decoder_t cin_decoder;

// ---- Decoding (cinematic_decode.cpp) ----

// Colour and audio tables.
void CIN_BuildTables();
// One pixel from luminance y and the cell's u and v bytes, as bytes R, G, B, 255.
uint32_t CIN_YuvToRgba(int y, int u, int v);
// Block offsets of both frame buffers for the handle's frame size.
void CIN_LayOutBlocks(const cinematic_handle_t *cin);
void CIN_PrepareMotion(const cinematic_handle_t *cin);
// Codebook cells from the chunk data (argument: the counts of 2 x 2 and 4 x 4 cells).
void CIN_DecodeCodebook(const uint8_t *data, int size, int argument);
// One VQ frame into the buffer list (0 or 1); every read stays inside size bytes and every
// motion source inside the two frame buffers.
void CIN_DecodeFrame(const cinematic_handle_t *cin, int list, const uint8_t *data, int size);
// DPCM audio into 16-bit samples; the count of sample values written.
int CIN_DecodeMonoAudio(const uint8_t *data, int size, int predictor, int16_t *out);
int CIN_DecodeStereoAudio(const uint8_t *data, int size, int argument, int16_t *out);
