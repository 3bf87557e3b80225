// Cinematic player: the 16 handles, chunk steps, timing, drawing and the "cinematic" command.
#include "engine/client/cinematic.h"

#include <cstring>

#include "common/byte_order.h"
#include "engine/client/cinematic_local.h"
#include "engine/client/console.h"
#include "engine/client/cl_ui.h"
#include "engine/client/client_local.h"
#include "engine/client/screen.h"
#include "engine/client/sound/sound.h"
#include "engine/core/cmd.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/fs.h"
#include "engine/core/print.h"
#include "engine/shared/k_string.h"

// Plays RoQ videos through a fixed set of handles and gives their frames to the renderer.
// SCR_PlayCinematic opens a file into a slot, CIN_AdvanceCinematic turns elapsed time into a frame
// count and runs CIN_ChunkStep until decoding reaches it, and CIN_DrawHandle or
// CIN_UploadToRenderer passes on the newest frame. A slot is free when its fileName is empty. The
// handles share one decoder, cin_decoder, and cin_current names its owner; a handle advanced
// without owning it starts again from the beginning of its file.
cinematic_handle_t cin_handles[MAX_CINEMATICS];
static int cin_current = -1;    // the handle the decoder state belongs to
static int cin_fullScreen = -1; // the "cinematic" command's handle

// Cinematic time: the scaled client clock scaled once more.
static int CIN_Now()
{
    float scale = com_timescale ? com_timescale->value : 1.0f;
    return (int)(CL_TimescaledMsec() * scale);
}

static bool CIN_ValidHandle(int handle)
{
    return handle >= 0 && handle < MAX_CINEMATICS;
}

static int CIN_ReadHeader(cinematic_handle_t *cin, uint8_t *header)
{
    return FS_Read(header, 16, cin->file);
}

// The chunk header at data: id, 24-bit size, argument and its motion bytes.
static void CIN_TakeChunkHeader(cinematic_handle_t *cin, const uint8_t *data)
{
    // Values are little-endian. Bytes 6 and 7 are stored twice because their meaning depends on
    // the chunk id: 0x05 and 0xFE make the argument 0xFE05, or as signed bytes a vertical motion
    // of 5 and a horizontal one of -2.
    cin->chunkId = data[0] | data[1] << 8;
    cin->chunkSize = data[2] | data[3] << 8 | data[4] << 16;
    cin->chunkArgument = data[6] | data[7] << 8;
    cin->motionX = (int8_t)data[7];
    cin->motionY = (int8_t)data[6];
}

// The file header and first chunk header taken in (after open or restart).
static void CIN_TakeFileHeader(cinematic_handle_t *cin, const uint8_t *header)
{
    cin->startTime = cin->lastTime = CIN_Now();
    // Counts the 16 bytes already read and the 8 of the next chunk header, which the first step
    // reads. Between steps the count stays 8 bytes ahead of the file position.
    cin->bytesConsumed = 24;
    // Below zero means no frame size yet; CIN_TakeFrame drops frames until CIN_TakeQuadInfo sets
    // this to 0.
    cin->framesDecoded = -1;
    CIN_TakeChunkHeader(cin, header + 8);
}

// Finishing frees the handle; the full-screen one puts the client back to disconnected.
static void CIN_FinishHandle(int handle)
{
    cinematic_handle_t *cin = &cin_handles[handle];
    if (cin->newestFrame >= 0 && cin->status != CIN_STATUS_IDLE)
    {
        Com_PrintDeveloperMessage("finished cinematic\n");
        cin->status = CIN_STATUS_IDLE;
    }
    if (cin->file)
        FS_CloseHandle(cin->file);
    cin->file = 0;
    if (handle == cin_fullScreen)
    {
        cls.state = CLS_DISCONNECTED;
        // The cvar holds a command to run after the video. It is queued as a complete line, then
        // emptied so that a later cinematic does not run it again.
        const char *next = Cvar_StringValue("nextmap");
        if (next[0])
        {
            char line[1024];
            Com_sprintf(line, sizeof(line), "%s\n", next);
            Cbuf_AddText(line);
            Cvar_ForceSet("nextmap", "");
        }
        cin_fullScreen = -1;
    }
    if (cin_current == handle)
        cin_current = -1;
    // The empty name is what frees the slot, so the handle number may now go to another video.
    cin->fileName[0] = 0;
}

// Reopens the file from its start; false when it cannot be read again.
static bool CIN_RestartHandle(int handle)
{
    cinematic_handle_t *cin = &cin_handles[handle];
    if (cin->file)
        FS_CloseHandle(cin->file);
    cin->file = 0;
    int size = FS_FOpenFileRead(cin->fileName, &cin->file, true);
    uint8_t header[16];
    if (size <= 0 || CIN_ReadHeader(cin, header) != 16)
    {
        cin->status = CIN_STATUS_EOF;
        return false;
    }
    cin->fileSize = size;
    CIN_TakeFileHeader(cin, header);
    // This status keeps the decode loop in CIN_AdvanceCinematic running across the restart.
    cin->status = CIN_STATUS_LOOPED;
    cin->containerLeft = 0;
    cin_current = handle;
    return true;
}

// The end of the data: idle when holding, back to the start when looping, else end of file.
static void CIN_ReachEnd(int handle)
{
    cinematic_handle_t *cin = &cin_handles[handle];
    // Holding wins when both flags are set, as with "cinematic end.roq 2". The idle handle keeps
    // its slot and newest frame, and CIN_AdvanceCinematic takes no more steps for it.
    if (cin->holdAtEnd)
        cin->status = CIN_STATUS_IDLE;
    else if (cin->looping)
        CIN_RestartHandle(handle);
    else
        cin->status = CIN_STATUS_EOF;
}

// Sets the frame geometry and lays out the blocks. Size chunks after the first decoded frame are
// ignored, so the layout cannot change under the two frame buffers.
static void CIN_TakeQuadInfo(cinematic_handle_t *cin, const uint8_t *data, int size)
{
    if (cin->framesDecoded > 0 || size < 4)
        return;
    int width = data[0] | data[1] << 8;
    int height = data[2] | data[3] << 8;
    // The frame area holds two frames of at most 512 x 512; the blocks need whole tiles.
    if (width <= 0 || height <= 0 || width > ROQ_MAX_SIDE || height > ROQ_MAX_SIDE || width % 16 ||
        height % 16)
    {
        Com_PrintDeveloperMessage("RoQ: frame size %i x %i refused\n", width, height);
        cin->status = CIN_STATUS_EOF;
        return;
    }
    cin->frameWidth = cin->videoWidth = width;
    cin->frameHeight = cin->videoHeight = height;
    cin->bytesPerPixel = 4;
    cin->bytesPerLine = width * 4;
    cin->bufferDistance = cin->bytesPerLine * height;
    // Frames alternate between two buffers and motion copies from the other one, so even frames
    // look ahead by the distance and odd frames look back. At 512 x 256 a line has 2048 bytes and
    // the distance is 524288.
    cin->motionBases[0] = cin->bufferDistance;
    cin->motionBases[1] = -cin->bufferDistance;
    cin->drawnWidth = width;
    cin->drawnHeight = height;
    if (cls.glconfig.hardwareType == 3 || cls.glconfig.maxTextureSize <= ROQ_LIMITED_SIDE)
    {
        if (width != ROQ_LIMITED_SIDE || height != ROQ_LIMITED_SIDE)
            Com_PrintDeveloperMessage("HACK: approximating cinematic for limited hardware\n");
        cin->drawnWidth = cin->drawnHeight = ROQ_LIMITED_SIDE;
    }
    CIN_LayOutBlocks(cin);
    cin->blocksLaidOut = true;
    // The clock starts again here so that time spent on opening and on earlier chunks does not
    // make frames due.
    cin->startTime = cin->lastTime = CIN_Now();
    if (cin->framesDecoded != 1)
        cin->framesDecoded = 0;
}

// Decodes even frame numbers into the first buffer and odd ones into the second. motionBase must
// be set before CIN_PrepareMotion, which builds the table that CIN_DecodeFrame copies with.
static void CIN_TakeFrame(cinematic_handle_t *cin, const uint8_t *data, int size)
{
    if (!cin->blocksLaidOut || cin->framesDecoded < 0)
        return;
    int parity = cin->framesDecoded & 1;
    cin->motionBase = cin->motionBases[parity];
    CIN_PrepareMotion(cin);
    CIN_DecodeFrame(cin, parity, data, size);
    // This is an offset into the frame area, so 0 is a real frame and -1 stands for none.
    cin->newestFrame = parity ? cin->bufferDistance : 0;
    // Blocks coded as unchanged keep what their buffer already holds. The second buffer has no
    // picture yet after the first frame, so it gets a copy for the next frame to build on.
    if (cin->framesDecoded == 0)
        memcpy(cin_decoder.frameArea + cin->bufferDistance, cin_decoder.frameArea, cin->bufferDistance);
    cin->framesDecoded++;
    cin->dirty = true;
}

// Both formats decode to one 16-bit value per byte, so ROQ_MAX_CHUNK values hold the largest chunk
// that CIN_ChunkStep lets through.
static void CIN_TakeAudio(cinematic_handle_t *cin, int id, int argument, const uint8_t *data, int size)
{
    if (cin->silent)
        return;
    static int16_t samples[ROQ_MAX_CHUNK];
    if (id == ROQ_SOUND_MONO)
    {
        // One channel of mono samples, one per byte.
        int count = CIN_DecodeMonoAudio(data, size, argument, samples);
        S_RawSamplesEntry(count, ROQ_AUDIO_RATE, 2, 1, (const unsigned char *)samples, 1.0f);
        return;
    }
    if (cin->framesDecoded <= 0)
    {
        S_Update();
        S_ClearRawSamples();
    }
    int values = CIN_DecodeStereoAudio(data, size, argument, samples);
    // The mixer's count is in sample pairs: a 1000-byte chunk gives 1000 values and 500 pairs.
    S_RawSamplesEntry(values / 2, ROQ_AUDIO_RATE, 2, 2, (const unsigned char *)samples, 1.0f);
}

// One chunk by its id; false when the id ends the cinematic.
static bool CIN_TakeChunk(cinematic_handle_t *cin, int id, int argument, int8_t motionX, int8_t motionY,
                          const uint8_t *data, int size)
{
    switch (id)
    {
    case ROQ_QUAD_INFO:
        CIN_TakeQuadInfo(cin, data, size);
        return true;
    case ROQ_QUAD_CODEBOOK:
        CIN_DecodeCodebook(data, size, argument);
        return true;
    case ROQ_QUAD_VQ:
        // Chunks in a container carry their own motion bytes, which replace the ones taken from
        // the container's header.
        cin->motionX = motionX;
        cin->motionY = motionY;
        CIN_TakeFrame(cin, data, size);
        return true;
    case ROQ_QUAD_UNUSED:
    case ROQ_QUAD_SKIPPED:
        return true;
    case ROQ_SOUND_MONO:
    case ROQ_SOUND_STEREO:
        CIN_TakeAudio(cin, id, argument, data, size);
        return true;
    default:
        return false;
    }
}

// A container's chunks, each wholly inside its data, processed at once (no nesting).
static bool CIN_TakeContainer(cinematic_handle_t *cin, const uint8_t *data, int size, int count)
{
    int pos = 0;
    for (int n = 0; n < count && pos + 8 <= size; n++)
    {
        const uint8_t *header = data + pos;
        int id = header[0] | header[1] << 8;
        int inner = header[2] | header[3] << 8 | header[4] << 16;
        // An overrunning chunk drops the rest of the container, but playback goes on. With 100
        // bytes and a first chunk of 40, pos becomes 48 and the second chunk may hold up to 44.
        if (inner > size - pos - 8 || id == ROQ_CONTAINER)
            return true;
        int argument = header[6] | header[7] << 8;
        if (!CIN_TakeChunk(cin, id, argument, (int8_t)header[7], (int8_t)header[6], data + pos + 8, inner))
            return false;
        if (cin->status != CIN_STATUS_PLAYING && cin->status != CIN_STATUS_LOOPED)
            return true;
        pos += 8 + inner;
    }
    return true;
}

// Processes one chunk and leaves the outcome in the handle's status. Each read takes the current
// chunk's data and the 8-byte header of the next, so the header in use came from the step before,
// or from CIN_TakeFileHeader.
static void CIN_ChunkStep(int handle)
{
    cinematic_handle_t *cin = &cin_handles[handle];
    uint8_t *buffer = cin_decoder.chunk;
    // The first chunk's header comes with the file header and has not been checked yet.
    if (cin->chunkSize > ROQ_MAX_CHUNK)
    {
        Com_PrintDeveloperMessage("roq_size>65536||roq_id==0x1084\n");
        cin->status = CIN_STATUS_EOF;
        return;
    }
    int want = cin->chunkSize + 8;
    int got = FS_Read(buffer, want, cin->file);
    // A failed read counts as zero bytes. Clearing the rest keeps an earlier chunk's data from
    // being decoded and gives the last chunk a next header with id 0 and size 0.
    if (got < want)
        memset(buffer + (got > 0 ? got : 0), 0, want - (got > 0 ? got : 0));
    // In a 116-byte file with one 100-byte chunk the count is 24 at the first step, so the chunk
    // is decoded. It is 132 at the second, which ends the video before the zero header is taken
    // for an unknown id.
    if (cin->bytesConsumed >= cin->fileSize)
    {
        CIN_ReachEnd(handle);
        return;
    }
    bool known = cin->chunkId == ROQ_CONTAINER
                     ? CIN_TakeContainer(cin, buffer, cin->chunkSize, cin->chunkArgument)
                     : CIN_TakeChunk(cin, cin->chunkId, cin->chunkArgument, cin->motionX, cin->motionY,
                                     buffer, cin->chunkSize);
    if (!known)
    {
        cin->status = CIN_STATUS_EOF;
        return;
    }
    if (cin->status == CIN_STATUS_EOF)
        return;
    if (cin->bytesConsumed >= cin->fileSize)
    {
        CIN_ReachEnd(handle);
        return;
    }
    // Saved first because CIN_TakeChunkHeader overwrites chunkSize with that of the next chunk.
    int size = cin->chunkSize;
    CIN_TakeChunkHeader(cin, buffer + size);
    if (cin->chunkSize > ROQ_MAX_CHUNK || cin->chunkId == ROQ_SIGNATURE)
    {
        Com_PrintDeveloperMessage("roq_size>65536||roq_id==0x1084\n");
        cin->status = CIN_STATUS_EOF;
        if (cin->looping)
            CIN_RestartHandle(handle);
        return;
    }
    cin->bytesConsumed += size + 8;
}

// Decodes as many chunks as the clock calls for. When a video ends without looping, its handle is
// freed before CIN_STATUS_EOF is returned, so the caller must stop using the number.
int CIN_AdvanceCinematic(int handle)
{
    if (!CIN_ValidHandle(handle) || !cin_handles[handle].fileName[0] ||
        cin_handles[handle].status == CIN_STATUS_EOF)
        return CIN_STATUS_EOF;
    cinematic_handle_t *cin = &cin_handles[handle];
    // The decoder's buffers and codebooks belong to another video or have been cleared, so this
    // one has to start over.
    if (cin_current != handle && !CIN_RestartHandle(handle))
        return CIN_STATUS_EOF;
    if (cin->playOnWalls < CIN_WALLS_FIRST)
        return cin->status;
    if (cin->altersGameState && cls.state != CLS_CINEMATIC)
        return cin->status;
    if (cin->status == CIN_STATUS_IDLE)
        return CIN_STATUS_IDLE;

    int now = CIN_Now();
    // A surface video not advanced for more than 100 ms resumes where it stopped. With startTime
    // 1000, lastTime 5000 and now 9000, startTime moves to 5000 and the elapsed time is still
    // 4000.
    if (cin->shader && now - cin->lastTime > 100)
        cin->startTime += now - cin->lastTime;
    // This is 30 frames a second in whole numbers: 1000 ms gives 30, and the count first reaches 1
    // at 34 ms.
    cin->frameDue = (now - cin->startTime) * 3 / 100;
    // A frame count ahead of the clock waits for it rather than running to the end.
    while (cin->framesDecoded < cin->frameDue &&
           (cin->status == CIN_STATUS_PLAYING || cin->status == CIN_STATUS_LOOPED))
    {
        int start = cin->startTime;
        CIN_ChunkStep(handle);
        // A size chunk or a restart moved startTime, so the old frameDue would demand frames that
        // are not due yet.
        if (cin->startTime != start)
            cin->frameDue = (now - cin->startTime) * 3 / 100;
        if (!cin->fileName[0])
            return CIN_STATUS_EOF;
    }
    cin->lastTime = now;
    if (cin->status == CIN_STATUS_LOOPED)
        cin->status = CIN_STATUS_PLAYING;
    if (cin->status == CIN_STATUS_EOF)
    {
        if (cin->looping)
            CIN_RestartHandle(handle);
        else
        {
            CIN_FinishHandle(handle);
            return CIN_STATUS_EOF;
        }
    }
    return cin->status;
}

// Opens a video, takes over the decoder and returns the handle. Any other playing video loses its
// decoding state and starts over when next advanced.
int SCR_PlayCinematic(const char *name, int x, int y, int width, int height, int flags)
{
    char fileName[256];
    if (strchr(name, '/') || strchr(name, '\\'))
        K_strncpyz(fileName, name, sizeof(fileName));
    else
        Com_sprintf(fileName, sizeof(fileName), "video/%s", name);
    // A video that is already open is shared: its handle comes back and the new position, size and
    // flags are ignored. Full-screen playback takes a slot of its own.
    if (!(flags & CIN_SYSTEM))
        for (int i = 0; i < MAX_CINEMATICS; i++)
            if (cin_handles[i].fileName[0] && !K_CompareNoCase(cin_handles[i].fileName, fileName))
                return i;

    Com_PrintDeveloperMessage("SCR_PlayCinematic( %s )\n", name);
    // This clears the colour and audio tables too, so CIN_BuildTables has to run again below.
    memset(&cin_decoder, 0, sizeof(cin_decoder));
    cin_current = -1;
    int handle = -1;
    for (int i = 0; i < MAX_CINEMATICS && handle < 0; i++)
        if (!cin_handles[i].fileName[0])
            handle = i;
    if (handle < 0)
        Com_RaiseError(ERR_DROP, "CIN_HandleForVideo: none free");

    cinematic_handle_t *cin = &cin_handles[handle];
    memset(cin, 0, sizeof(*cin));
    cin->newestFrame = -1;
    K_strncpyz(cin->fileName, fileName, sizeof(cin->fileName));
    cin->fileSize = FS_FOpenFileRead(fileName, &cin->file, true);
    if (cin->fileSize <= 0)
    {
        Com_PrintDeveloperMessage("play(%s), ROQSize<=0\n", fileName);
        if (cin->file)
            FS_CloseHandle(cin->file);
        cin->fileName[0] = 0;
        return -1;
    }

    cin->x = x;
    cin->y = y;
    cin->width = width;
    cin->height = height;
    cin->dirty = true;
    cin->looping = flags & CIN_LOOP;
    cin->videoWidth = cin->videoHeight = ROQ_MAX_SIDE;
    cin->holdAtEnd = flags & CIN_HOLD;
    cin->altersGameState = flags & CIN_SYSTEM;
    cin->silent = flags & CIN_SILENT;
    cin->shader = flags & CIN_SHADER;
    cin->playOnWalls = CIN_WALLS_PLAY;
    if (flags & CIN_SYSTEM)
        CL_UIMainMenu(0);
    else
        cin->playOnWalls = Cvar_IntValue("r_inGameVideo");

    cin->bytesPerPixel = 4;
    CIN_BuildTables();

    uint8_t header[16];
    int got = CIN_ReadHeader(cin, header);
    if (got != 16 || (header[0] | header[1] << 8) != ROQ_SIGNATURE)
    {
        Com_PrintDeveloperMessage("trFMV::play(), invalid RoQ ID\n");
        CIN_FinishHandle(handle);
        return -1;
    }
    CIN_TakeFileHeader(cin, header);
    cin_current = handle;
    cin->status = CIN_STATUS_PLAYING;
    Com_PrintDeveloperMessage("trFMV::play(), playing %s\n", fileName);
    if (flags & CIN_SYSTEM)
        cls.state = CLS_CINEMATIC;
    Con_Dismiss();
    S_ClearRawSamples();
    return handle;
}

// Frees a handle without a decoded frame at once. A full-screen one with a frame is left running
// when the client is not in the cinematic state, and its current status is returned.
int CIN_StopHandle(int handle)
{
    if (!CIN_ValidHandle(handle) || !cin_handles[handle].fileName[0] ||
        cin_handles[handle].status == CIN_STATUS_EOF)
        return CIN_STATUS_EOF;
    cinematic_handle_t *cin = &cin_handles[handle];
    Com_PrintDeveloperMessage("trFMV::stop(), closing %s\n", cin->fileName);
    if (cin->newestFrame < 0)
    {
        CIN_FinishHandle(handle);
        return CIN_STATUS_EOF;
    }
    if (cin->altersGameState && cls.state != CLS_CINEMATIC)
        return cin->status;
    cin->status = CIN_STATUS_EOF;
    CIN_FinishHandle(handle);
    return CIN_STATUS_EOF;
}

// The extents are in the 640-wide virtual screen that CIN_DrawHandle scales from.
void CIN_SetHandleExtents(int handle, int x, int y, int width, int height)
{
    if (!CIN_ValidHandle(handle) || !cin_handles[handle].fileName[0] ||
        cin_handles[handle].status == CIN_STATUS_EOF)
        return;
    cinematic_handle_t *cin = &cin_handles[handle];
    cin->x = x;
    cin->y = y;
    cin->width = width;
    cin->height = height;
    cin->dirty = true;
}

// The newest frame as the renderer gets it: the frame itself, or when the drawn size differs
// from the video size a 256 x 256 reduction of it.
static const uint8_t *CIN_FrameForRenderer(const cinematic_handle_t *cin, bool dirty)
{
    const uint8_t *frame = cin_decoder.frameArea + cin->newestFrame;
    if (cin->drawnWidth == cin->videoWidth && cin->drawnHeight == cin->videoHeight)
        return frame;
    uint8_t *out = cin_decoder.reduced;
    // Without a new frame the picture from the last reduction is reused.
    if (!dirty)
        return out;
    int w = cin->videoWidth, h = cin->videoHeight, line = w * 4;
    for (int y = 0; y < ROQ_LIMITED_SIDE; y++)
        for (int x = 0; x < ROQ_LIMITED_SIDE; x++)
            for (int c = 0; c < 4; c++)
            {
                int value;
                // Each output pixel averages a 2 x 2 square: x 3, y 5 takes columns 6 and 7 of
                // rows 10 and 11.
                if (w == 512 && h == 512)
                    value =
                        (frame[2 * y * line + 8 * x + c] + frame[2 * y * line + 8 * x + 4 + c] +
                         frame[(2 * y + 1) * line + 8 * x + c] + frame[(2 * y + 1) * line + 8 * x + 4 + c]) /
                        4;
                else if (w == 512 && h == 256)
                    value = (frame[y * line + 8 * x + c] + frame[y * line + 8 * x + 4 + c]) / 2;
                else
                {
                    // Other sizes are sampled with a whole-number step of at least 1. A 128 x 128
                    // video fills the top left quarter and leaves zeros elsewhere.
                    int sx = w / ROQ_LIMITED_SIDE, sy = h / ROQ_LIMITED_SIDE;
                    int row = y * (sy > 0 ? sy : 1), col = x * (sx > 0 ? sx : 1);
                    value = row < h && col < w ? frame[row * line + col * 4 + c] : 0;
                }
                out[(y * ROQ_LIMITED_SIDE + x) * 4 + c] = (uint8_t)value;
            }
    return out;
}

// Guards both drawing paths: a newestFrame of -1 used as an offset would point before the frame
// area.
static bool CIN_HasFrame(int handle)
{
    return CIN_ValidHandle(handle) && cin_handles[handle].fileName[0] &&
           cin_handles[handle].status != CIN_STATUS_EOF && cin_handles[handle].newestFrame >= 0;
}

void CIN_DrawHandle(int handle)
{
    if (!CIN_HasFrame(handle))
        return;
    cinematic_handle_t *cin = &cin_handles[handle];
    float x = cin->x, y = cin->y, w = cin->width, h = cin->height;
    SCR_ScaleFrom640(&x, &y, &w, &h);
    const uint8_t *frame = CIN_FrameForRenderer(cin, cin->dirty);
    bool reduced = frame == cin_decoder.reduced;
    cls.re.DrawStretchRaw((int)x, (int)y, (int)w, (int)h, reduced ? ROQ_LIMITED_SIDE : cin->drawnWidth,
                          reduced ? ROQ_LIMITED_SIDE : cin->drawnHeight, frame, handle,
                          reduced ? true : cin->dirty);
    cin->dirty = false;
}

void CIN_UploadToRenderer(int handle)
{
    if (!CIN_HasFrame(handle))
        return;
    cinematic_handle_t *cin = &cin_handles[handle];
    // Each pass moves playOnWalls one state on, from waiting to first to held, or clears dirty, so
    // one call may go through several states.
    while (cin->playOnWalls <= CIN_WALLS_WAIT && cin->dirty)
    {
        if (cin->playOnWalls == CIN_WALLS_WAIT)
            cin->playOnWalls = CIN_WALLS_FIRST;
        else if (cin->playOnWalls == CIN_WALLS_FIRST)
            cin->playOnWalls = CIN_WALLS_HELD;
        else
            cin->dirty = false;
    }
    const uint8_t *frame = CIN_FrameForRenderer(cin, cin->dirty);
    bool reduced = frame == cin_decoder.reduced;
    cls.re.UploadCinematic(ROQ_LIMITED_SIDE, ROQ_LIMITED_SIDE, reduced ? ROQ_LIMITED_SIDE : cin->drawnWidth,
                           reduced ? ROQ_LIMITED_SIDE : cin->drawnHeight, frame, handle, cin->dirty);
    // Changed after the upload, so the picture just sent went out under the playing state and the
    // loop above sees the waiting state from the next call.
    if (Cvar_IntValue("r_inGameVideo") == 0 && cin->playOnWalls == CIN_WALLS_PLAY)
        cin->playOnWalls = CIN_WALLS_WAIT;
}

void CIN_StopAll()
{
    for (int i = 0; i < MAX_CINEMATICS; i++)
        if (cin_handles[i].fileName[0])
        {
            CIN_StopHandle(i);
            if (cin_handles[i].fileName[0]) // a full-screen one the state kept running
            {
                // This also frees a handle already at end of file, for example after a failed
                // restart, which CIN_StopHandle leaves as it is.
                cin_handles[i].status = CIN_STATUS_EOF;
                CIN_FinishHandle(i);
            }
        }
}

int SCR_FullScreenCinematicHandle()
{
    return cin_fullScreen;
}

// The advance may finish the video and set cin_fullScreen to -1, so a draw that follows does
// nothing.
void SCR_AdvanceFullScreenCinematic()
{
    if (CIN_ValidHandle(cin_fullScreen))
        CIN_AdvanceCinematic(cin_fullScreen);
}

void SCR_DrawFullScreenCinematic()
{
    if (CIN_ValidHandle(cin_fullScreen))
        CIN_DrawHandle(cin_fullScreen);
}

static void SCR_StopFullScreenCinematic()
{
    if (CIN_ValidHandle(cin_fullScreen))
    {
        CIN_StopHandle(cin_fullScreen);
        S_StopAllSoundsEntry();
        cin_fullScreen = -1;
    }
}

// Stops a running full-screen video, opens the named one and decodes up to its first frame, so
// that drawing has a picture at once. Mode 1 holds the last frame and mode 2 loops.
void CL_PlayCinematic_f()
{
    Com_PrintDeveloperMessage("CL_PlayCinematic_f\n");
    if (cls.state == CLS_CINEMATIC)
        SCR_StopFullScreenCinematic();
    const char *name = Cmd_ArgAt(1);
    const char *mode = Cmd_ArgAt(2);
    int flags = CIN_SYSTEM;
    if (mode[0] == '1' || !K_CompareNoCase(name, "demoend.roq") || !K_CompareNoCase(name, "end.roq"))
        flags |= CIN_HOLD;
    if (mode[0] == '2')
        flags |= CIN_LOOP;
    S_StopAllSoundsEntry();
    int handle = SCR_PlayCinematic(name, 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, flags);
    cin_fullScreen = handle;
    if (handle < 0)
        return;
    // Chunk steps rather than clock-driven advances: the first frame is due only once the
    // clock has moved, and waiting on it here would never end on a stopped clock.
    cinematic_handle_t *cin = &cin_handles[handle];
    // The status check also ends this for a file without frames: a looping one turns to looped
    // after one pass, and others reach end of file or idle.
    while (cin->fileName[0] && cin->status == CIN_STATUS_PLAYING && cin->newestFrame < 0)
        CIN_ChunkStep(handle);
}

void CL_CinematicCommand()
{
    CL_PlayCinematic_f();
}
