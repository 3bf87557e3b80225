// Video capture: the RIFF AVI writer, its audio buffering, index file and file splitting.
#include "engine/client/avi_capture.h"

#include <cmath>
#include <cstring>

#include "common/byte_order.h"
#include "engine/client/client_local.h"
#include "engine/client/sound/sound.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/fs.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"
#include "engine/platform/sys_public.h"
#include "engine/shared/k_string.h"

// Records a game session as a RIFF AVI file with one video stream and, where the sound format
// allows it, one audio stream. Opening writes a provisional header; each appended chunk then goes
// to the movie, and its index entry to a second file. Finishing appends that index to the movie,
// deletes the index file and rewrites the header in place with the final counts. An append that
// would pass the size limit finishes the file and opens another under a longer name. The steps
// share one static record, and appends do nothing unless a file is open.
constexpr int AVI_HEADER_BYTES = 1024;
constexpr int AVI_CHUNK_STACK = 16;
constexpr int AVI_COPY_PIECE = 2048;
constexpr int AVI_INDEX_ENTRY = 16;

struct avi_capture_t
{
    bool open;
    int file;
    char fileName[AVI_MAX_NAME];
    // Counted by hand with each write; index offsets, the split test and the final RIFF size
    // depend on it.
    int64_t fileSize;
    int moviListOffset; // the "LIST" header of the "movi" list
    // Size of the "movi" list's content: 4 for its kind, then each chunk with its 8-byte head and
    // padding.
    int64_t moviSize;
    int indexFile;
    int indexEntries;
    int frameRate;
    int framePeriod; // microseconds
    int width, height;
    int videoFrames;
    // Largest video frame so far, so it is still 0 in the provisional header.
    int maxRecordSize;
    bool motionJpeg;
    // Decides whether the header holds an audio stream. It must not change while a file is open,
    // or the final header would differ in length from the one it overwrites.
    bool audio;
    int channels, bits, blockAlign, audioRate;
    int formatTag;
    int64_t audioBytes;
    int audioChunks;
    uint8_t *captureBuffer, *encodeBuffer;
    // Collects sound until at least one video frame's worth can go out as a single chunk.
    uint8_t audioBuffer[AVI_AUDIO_BUFFER];
    int audioFill;
    uint8_t header[AVI_HEADER_BYTES];
    int headerLength;
    // Header offsets of the chunks still open, the innermost last.
    int chunkStack[AVI_CHUNK_STACK];
    int chunkDepth;
};

static avi_capture_t avi;
// Compared before each append with the size the finished file would have, index included.
int64_t cl_aviSplitBytes = AVI_SPLIT_BYTES;

// ---- The header buffer ----

static void CL_AviPutBytes(const void *data, int length)
{
    if (avi.headerLength + length > AVI_HEADER_BYTES)
        Com_RaiseError(ERR_DROP, "CL_AviPutBytes: header overflow");
    memcpy(avi.header + avi.headerLength, data, length);
    avi.headerLength += length;
}

static void CL_AviPut32(uint32_t value)
{
    uint8_t bytes[4];
    LE_Write32(bytes, value);
    CL_AviPutBytes(bytes, 4);
}

static void CL_AviPut16(uint16_t value)
{
    uint8_t bytes[2];
    LE_Write16(bytes, value);
    CL_AviPutBytes(bytes, 2);
}

static void CL_AviPutId(const char *id)
{
    CL_AviPutBytes(id, 4);
}

// Writes a zero size and remembers where the chunk starts, so that CL_AviEndChunk can fill the
// size in once the content is known. Chunks nest, and each ended one must match the latest begun.
static void CL_AviBeginChunk(const char *id)
{
    if (avi.chunkDepth >= AVI_CHUNK_STACK)
        Com_RaiseError(ERR_DROP, "ERROR: Top of chunkstack breached\n");
    avi.chunkStack[avi.chunkDepth++] = avi.headerLength;
    CL_AviPutId(id);
    CL_AviPut32(0);
}

static void CL_AviEndChunk()
{
    if (avi.chunkDepth <= 0)
        Com_RaiseError(ERR_DROP, "ERROR: Bottom of chunkstack breached\n");
    int start = avi.chunkStack[--avi.chunkDepth];
    // The size leaves out the 8-byte head: a chunk begun at 100 with the header now at 118 holds
    // 10 bytes.
    LE_Write32(avi.header + start + 4, (uint32_t)(avi.headerLength - start - 8));
    // RIFF chunks start at even offsets. The padding comes after the size is stored, so it counts
    // for the enclosing chunk but not for this one.
    if (avi.headerLength & 1)
        CL_AviPutBytes("", 1);
}

// A "LIST" chunk of the given kind, left open.
static void CL_AviBeginList(const char *kind)
{
    // The kind is part of the list's content, so its four bytes count in the size.
    CL_AviBeginChunk("LIST");
    CL_AviPutId(kind);
}

static void CL_AviPutVideoStream()
{
    CL_AviBeginList("strl");
    CL_AviBeginChunk("strh");
    CL_AviPutId("vids");
    // Reading the letters as a little-endian number makes CL_AviPut32 write them back in the same
    // order.
    CL_AviPut32(avi.motionJpeg ? LE_Read32((const uint8_t *)"MJPG") : 0);
    CL_AviPut32(0); // flags
    CL_AviPut16(0); // priority
    CL_AviPut16(0); // language
    CL_AviPut32(0); // initial frames
    // Rate divided by scale gives the frames per second, so a scale of 1 lets the frame rate stand
    // as it is.
    CL_AviPut32(1); // scale
    CL_AviPut32(avi.frameRate);
    CL_AviPut32(0); // start
    CL_AviPut32(avi.videoFrames);
    CL_AviPut32(avi.maxRecordSize);
    CL_AviPut32((uint32_t)-1); // quality
    CL_AviPut32(0);            // sample size
    CL_AviPut16(0);
    CL_AviPut16(0);
    CL_AviPut16(avi.width);
    CL_AviPut16(avi.height);
    CL_AviEndChunk();

    CL_AviBeginChunk("strf");
    // Length of this format record, counting this field: 24 bytes up to the image size and 16
    // bytes of zeros.
    CL_AviPut32(40);
    CL_AviPut32(avi.width);
    CL_AviPut32(avi.height);
    CL_AviPut16(1);  // planes
    CL_AviPut16(24); // bits per pixel
    CL_AviPut32(avi.motionJpeg ? LE_Read32((const uint8_t *)"MJPG") : 0);
    // At 640x480 this is 921600 for raw frames, three bytes a pixel, and 307200 for Motion JPEG.
    CL_AviPut32(avi.width * avi.height * (avi.motionJpeg ? 1 : 3));
    for (int i = 0; i < 4; i++)
        CL_AviPut32(0);
    CL_AviEndChunk();
    CL_AviEndChunk();
}

static void CL_AviPutAudioStream()
{
    CL_AviBeginList("strl");
    CL_AviBeginChunk("strh");
    CL_AviPutId("auds");
    CL_AviPut32(0); // handler
    CL_AviPut32(0); // flags
    CL_AviPut16(0);
    CL_AviPut16(0);
    CL_AviPut32(0); // initial frames
    // Scale and rate carry the same factor, so their quotient is sample blocks per second: 4 and
    // 176400 give 44100 for 16-bit stereo.
    CL_AviPut32(avi.blockAlign);
    CL_AviPut32(avi.blockAlign * avi.audioRate);
    CL_AviPut32(0); // start
    // The stream length is in sample blocks, not bytes: 176400 bytes with a block of 4 are 44100.
    CL_AviPut32((uint32_t)(avi.audioBytes / avi.blockAlign));
    CL_AviPut32(0);            // suggested buffer size
    CL_AviPut32((uint32_t)-1); // quality
    CL_AviPut32(avi.blockAlign);
    for (int i = 0; i < 4; i++)
        CL_AviPut16(0);
    CL_AviEndChunk();

    CL_AviBeginChunk("strf");
    CL_AviPut16(avi.formatTag);
    CL_AviPut16(avi.channels);
    CL_AviPut32(avi.audioRate);
    CL_AviPut32(avi.blockAlign * avi.audioRate);
    CL_AviPut16(avi.blockAlign);
    CL_AviPut16(avi.bits);
    CL_AviPut16(0);
    CL_AviEndChunk();
    CL_AviEndChunk();
}

// The whole header with the current counts, ending with the open "movi" list.
static void CL_AviBuildHeader()
{
    // Runs once at opening and again at finishing. Both runs must give the same length, which
    // holds because only numbers change in between.
    avi.headerLength = 0;
    avi.chunkDepth = 0;
    // This chunk and the "movi" list are still open on return. Their sizes depend on the data to
    // come, so CL_FinishAviFile writes them straight into the buffer.
    CL_AviBeginChunk("RIFF");
    CL_AviPutId("AVI ");
    CL_AviBeginList("hdrl");
    CL_AviBeginChunk("avih");
    CL_AviPut32(avi.framePeriod);
    CL_AviPut32(avi.frameRate * avi.maxRecordSize);
    CL_AviPut32(0);     // padding granularity
    CL_AviPut32(0x110); // has an index, interleaved
    CL_AviPut32(avi.videoFrames);
    CL_AviPut32(0); // initial frames
    CL_AviPut32(avi.audio ? 2 : 1);
    CL_AviPut32(avi.maxRecordSize);
    CL_AviPut32(avi.width);
    CL_AviPut32(avi.height);
    for (int i = 0; i < 4; i++)
        CL_AviPut32(0);
    CL_AviEndChunk();
    CL_AviPutVideoStream();
    if (avi.audio)
        CL_AviPutAudioStream();
    CL_AviEndChunk(); // hdrl
    // Taken before the list begins, so it points at "LIST" itself, with the size field 4 bytes on.
    avi.moviListOffset = avi.headerLength;
    CL_AviBeginList("movi");
}

// ---- Files ----

static void CL_AviWrite(int handle, const void *data, int length)
{
    if (length > 0 && FS_Write(data, length, handle) != length)
        Com_RaiseError(ERR_DROP, "Failed to write avi file\n");
}

static void CL_AviIndexName(char *out, int size)
{
    Com_sprintf(out, size, "%s.index.dat", avi.fileName);
}

// One data chunk ("00dc", "01wb") padded to even, with its index entry.
static void CL_AviWriteChunk(const char *id, int flags, const uint8_t *data, int size)
{
    uint8_t head[8];
    memcpy(head, id, 4);
    LE_Write32(head + 4, (uint32_t)size);
    // Rounds up to even: 5 becomes 6, and 6 stays. The chunk head and the index entry keep the
    // unpadded size, while the running totals take the padded one.
    int padded = (size + 1) & ~1;
    // Index offsets count from the "movi" kind, 8 bytes into the list. The first chunk comes 12
    // bytes after the list's start, so its offset is 4. This must be computed before fileSize
    // grows.
    int offset = (int)(avi.fileSize - avi.moviListOffset - 8);
    CL_AviWrite(avi.file, head, 8);
    CL_AviWrite(avi.file, data, size);
    if (padded != size)
        CL_AviWrite(avi.file, "", 1);
    avi.fileSize += padded + 8;
    avi.moviSize += padded + 8;

    uint8_t entry[AVI_INDEX_ENTRY];
    memcpy(entry, id, 4);
    LE_Write32(entry + 4, (uint32_t)flags);
    LE_Write32(entry + 8, (uint32_t)offset);
    LE_Write32(entry + 12, (uint32_t)size);
    CL_AviWrite(avi.indexFile, entry, sizeof(entry));
    avi.indexEntries++;
}

// The largest number below the frame rate that divides the audio rate.
static int CL_AviSuggestedRate(int audioRate, int frameRate)
{
    // For 44100 Hz and a frame rate of 27, 26 leaves a remainder and 25 does not, so 25 is
    // suggested.
    for (int rate = frameRate - 1; rate > 1; rate--)
        if (audioRate % rate == 0)
            return rate;
    return 1;
}

static void CL_AviTakeAudioFormat()
{
    avi.audioRate = snd_output.speed;
    avi.channels = snd_output.channels;
    avi.bits = snd_output.sampleBits;
    avi.blockAlign = avi.channels * avi.bits / 8;
    avi.formatTag = 1;
    // Only a warning: capture goes on at the chosen rate.
    if (avi.audioRate > 0 && avi.audioRate % avi.frameRate)
        Com_PrintMessage("^3WARNING: cl_aviFrameRate is not a divisor of the audio rate, suggest %d\n",
                         CL_AviSuggestedRate(avi.audioRate, avi.frameRate));
    // Each early return from here on leaves avi.audio false, which gives a file with video only.
    if (!Cvar_IntValue("s_initsound"))
        return;
    if (!K_CompareNoCase(Cvar_StringValue("s_backend"), "OpenAL"))
    {
        Com_PrintMessage(
            "^3WARNING: Audio capture is not supported with OpenAL. Set s_useOpenAL to 0 for audio "
            "capture\n");
        return;
    }
    if (avi.bits != 16 || avi.channels != 2)
    {
        Com_PrintMessage("^3WARNING: Audio format of %d bit/%d channels not supported", avi.bits,
                         avi.channels);
        return;
    }
    avi.audio = true;
}

int CL_OpenAviFile(const char *gamePath)
{
    if (avi.open)
        return 0;
    // Resets counts, buffers and handles for the new file. It has to follow the test above, or a
    // running capture would lose its open files and its allocated buffers.
    memset(&avi, 0, sizeof(avi));
    cvar_record_t *rate = Cvar_Get("cl_aviFrameRate", "25", CVAR_ARCHIVE);
    if (rate->integer <= 0)
    {
        Com_PrintMessage("^1cl_aviFrameRate must be >= 1\n");
        return 0;
    }
    if (strlen(gamePath) >= sizeof(avi.fileName))
    {
        Com_PrintMessage("^3WARNING: capture file name %s is too long\n", gamePath);
        return 0;
    }
    K_strncpyz(avi.fileName, gamePath, sizeof(avi.fileName));
    avi.file = FS_FOpenFileWrite(gamePath);
    if (!avi.file)
        return 0;
    // ".index.dat" adds 10 characters, which the 16 spare bytes hold.
    char indexName[AVI_MAX_NAME + 16];
    CL_AviIndexName(indexName, sizeof(indexName));
    avi.indexFile = FS_FOpenFileWrite(indexName);
    if (!avi.indexFile)
    {
        // Without an index file there is no capture, so the movie handle is given back too.
        FS_CloseHandle(avi.file);
        avi.file = 0;
        return 0;
    }

    avi.frameRate = rate->integer;
    avi.framePeriod = (int)(1000000.0 / avi.frameRate);
    avi.width = cls.glconfig.vidWidth;
    avi.height = cls.glconfig.vidHeight;
    avi.motionJpeg = Cvar_Get("cl_aviMotionJpeg", "1", CVAR_ARCHIVE)->integer != 0;
    // Four bytes a pixel for each buffer, 1228800 at 640x480.
    int frameBytes = avi.width * avi.height * 4;
    avi.captureBuffer = (uint8_t *)Z_AllocCleared(frameBytes);
    avi.encodeBuffer = (uint8_t *)Z_AllocCleared(frameBytes);
    // Divides by avi.frameRate, so that must be set already, and settles avi.audio, which the
    // header below depends on.
    CL_AviTakeAudioFormat();

    CL_AviBuildHeader();
    CL_AviWrite(avi.file, avi.header, avi.headerLength);
    avi.fileSize = avi.headerLength;
    // The last four bytes stand for the index size, which is written at finishing.
    uint8_t indexHead[8] = {'i', 'd', 'x', '1', 0, 0, 0, 0};
    CL_AviWrite(avi.indexFile, indexHead, 8);
    // The "movi" kind is already in the file and belongs to the list's content.
    avi.moviSize = 4;
    // Set last, so an attempt that returned early does not count as an open capture.
    avi.open = true;
    return 1;
}

int CL_AviIsRecording()
{
    return avi.open;
}

void CL_OpenAviForWriting(const char *gamePath)
{
    CL_OpenAviFile(gamePath);
}

void CL_CloseAviFile()
{
    CL_FinishAviFile();
}

void CL_AviRequestFrame()
{
    if (avi.open)
        cls.re.TakeVideoFrame(avi.width, avi.height, avi.captureBuffer, avi.encodeBuffer, avi.motionJpeg);
}

// Closes the full file and goes on in "<name>_"; false when capture had to stop.
static bool CL_AviSplit()
{
    char next[AVI_MAX_NAME];
    bool fits = strlen(avi.fileName) + 1 < sizeof(next);
    // Finishing needs avi.fileName and reopening clears it, so the next name is built in a local
    // copy: "clip.avi" goes on as "clip.avi_", then "clip.avi__".
    K_strncpyz(next, avi.fileName, sizeof(next));
    CL_FinishAviFile();
    if (!fits)
    {
        // Reusing the name would overwrite the file just finished.
        Com_PrintMessage("^3WARNING: capture stopped: no room for another file name after %s\n", next);
        return false;
    }
    K_strcat(next, sizeof(next), "_");
    return CL_OpenAviFile(next) != 0;
}

void CL_AviAppendVideoFrame(const uint8_t *data, int size)
{
    if (!avi.open)
        return;
    // Projects the finished file: bytes written so far, the index still to be appended and this
    // frame with its overhead. With 100 chunks written, the index entries alone add 1600 bytes.
    if (avi.fileSize + (int64_t)AVI_INDEX_ENTRY * avi.indexEntries + size + 14 > cl_aviSplitBytes)
    {
        // The frame that triggers the split goes into neither file. Finishing also frees the
        // capture buffers, so data pointing into them must not be used afterwards.
        CL_AviSplit();
        return;
    }
    CL_AviWriteChunk("00dc", 0x10, data, size);
    avi.videoFrames++;
    if (size > avi.maxRecordSize)
        avi.maxRecordSize = size;
}

void CL_AviAppendAudio(const uint8_t *data, int bytes)
{
    if (!avi.open || !avi.audio)
        return;
    // Sound still waiting in the buffer counts as well, since it will go out in the same chunk as
    // the new bytes.
    if (avi.fileSize + (int64_t)AVI_INDEX_ENTRY * avi.indexEntries + (avi.audioFill + bytes + 10) + 4 >
        cl_aviSplitBytes)
    {
        CL_AviSplit();
        return;
    }
    if (avi.audioFill + bytes > AVI_AUDIO_BUFFER)
    {
        Com_PrintMessage("^3WARNING: Audio capture buffer overflow -- truncating\n");
        // Keeps the part that still fits and drops the rest.
        bytes = AVI_AUDIO_BUFFER - avi.audioFill;
    }
    memcpy(avi.audioBuffer + avi.audioFill, data, bytes);
    avi.audioFill += bytes;
    // Bytes for one video frame, with sample blocks rounded up: 22050 Hz at 60 frames gives 368
    // blocks instead of 367.5, or 1472 bytes in 16-bit stereo.
    int wanted = (avi.audioRate + avi.frameRate - 1) / avi.frameRate * avi.blockAlign;
    if (avi.audioFill < wanted)
        return;
    // The whole buffer goes out, not just the wanted part, so the chunk may cover more than one
    // frame.
    CL_AviWriteChunk("01wb", 0, avi.audioBuffer, avi.audioFill);
    avi.audioChunks++;
    avi.audioBytes += avi.audioFill;
    avi.audioFill = 0;
}

static void CL_AviReleaseBuffers()
{
    if (avi.captureBuffer)
        Z_Free(avi.captureBuffer);
    if (avi.encodeBuffer)
        Z_Free(avi.encodeBuffer);
    // Nulled so that a second release does nothing.
    avi.captureBuffer = avi.encodeBuffer = nullptr;
}

int CL_FinishAviFile()
{
    if (!avi.open)
        return 0;
    // Cleared first, so a second finish or a late append does nothing.
    avi.open = false;
    uint8_t size[4];
    LE_Write32(size, (uint32_t)(AVI_INDEX_ENTRY * avi.indexEntries));
    // The size field follows the four letters of the index head; three entries give 48.
    FS_Seek(avi.indexFile, 4, FS_SEEK_SET);
    CL_AviWrite(avi.indexFile, size, 4);
    // Closed before it is opened again for reading below.
    FS_CloseHandle(avi.indexFile);
    avi.indexFile = 0;

    char indexName[AVI_MAX_NAME + 16];
    CL_AviIndexName(indexName, sizeof(indexName));
    int index = 0;
    int remaining = FS_FOpenFileRead(indexName, &index, true);
    // When the index cannot be read back, the movie is closed with its provisional header, and the
    // buffers are still freed.
    if (remaining <= 0 || !index)
    {
        if (index)
            FS_CloseHandle(index);
        FS_CloseHandle(avi.file);
        avi.file = 0;
        CL_AviReleaseBuffers();
        return 0;
    }
    uint8_t piece[AVI_COPY_PIECE];
    // Copies the index file whole, its 8-byte head included, so it lands behind the last chunk as
    // a complete "idx1" chunk. A short read ends the copy, but the header is still rewritten.
    while (remaining > 0)
    {
        int length = remaining < AVI_COPY_PIECE ? remaining : AVI_COPY_PIECE;
        if (FS_Read(piece, length, index) != length)
            break;
        CL_AviWrite(avi.file, piece, length);
        avi.fileSize += length;
        remaining -= length;
    }
    FS_CloseHandle(index);
    FS_DeleteInGameDir(indexName);

    CL_AviBuildHeader();
    // The RIFF size covers the whole file, index included, except for its own 8-byte head.
    LE_Write32(avi.header + 4, (uint32_t)(avi.fileSize - 8));
    LE_Write32(avi.header + avi.moviListOffset + 4, (uint32_t)avi.moviSize);
    FS_Seek(avi.file, 0, FS_SEEK_SET);
    // Stops after the list's size field; the "movi" kind that follows is already in the file.
    CL_AviWrite(avi.file, avi.header, avi.moviListOffset + 8);
    CL_AviReleaseBuffers();
    FS_CloseHandle(avi.file);
    avi.file = 0;
    Com_PrintMessage("Wrote %d:%d frames to %s\n", avi.videoFrames, avi.audioChunks, avi.fileName);
    return 1;
}

// ---- What the sound system reads of capture ----

bool CL_VideoCaptureRunning()
{
    return avi.open;
}

int CL_VideoCaptureFrameRate()
{
    // Keeps the last capture's rate after finishing and is 0 before the first one, so callers that
    // divide by it should check CL_VideoCaptureRunning first.
    return avi.frameRate;
}

void CL_CaptureAudio(const unsigned char *data, int bytes)
{
    CL_AviAppendAudio(data, bytes);
}
