// The WAV codec: the RIFF "fmt " and "data" chunks, whole-byte sample widths, loaded whole
// or read as a stream. Files are untrusted: a header the mixer cannot play is refused.
#include <cstring>

#include "common/byte_order.h"
#include "engine/client/sound/snd_local.h"
#include "engine/core/fs.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"

constexpr int RIFF_HEADER_BYTES = 12;
constexpr int FMT_FIELD_BYTES = 16;

// Length of the chunk, the file at its data; -1 when the file ends first or a length is negative.
static int WAV_FindChunk(int file, const char *name)
{
    for (;;)
    {
        uint8_t header[8];
        if (FS_Read(header, 8, file) != 8)
            return -1;
        int32_t length = (int32_t)LE_Read32(header + 4);
        if (length < 0)
        {
            Com_PrintMessage("^3WARNING: Negative chunk length\n");
            return -1;
        }
        if (!memcmp(header, name, 4))
            return length;
        FS_Seek(file, (long)length + (length & 1), FS_SEEK_CUR);
    }
}

// Reads the header into info; false when the file is not a WAV file the mixer can play.
static bool WAV_ReadFormat(int file, int fileLength, sound_info_t *info)
{
    memset(info, 0, sizeof(*info));
    FS_Seek(file, RIFF_HEADER_BYTES, FS_SEEK_CUR);
    int fmtLength = WAV_FindChunk(file, "fmt ");
    if (fmtLength < 0)
    {
        Com_PrintMessage("^1ERROR: Couldn't find \"fmt\" chunk\n");
        return false;
    }
    uint8_t fields[FMT_FIELD_BYTES];
    if (FS_Read(fields, FMT_FIELD_BYTES, file) != FMT_FIELD_BYTES)
        return false;
    info->channels = LE_Read16(fields + 2);
    info->rate = (int)LE_Read32(fields + 4);
    int bits = LE_Read16(fields + 14);
    if (bits < 8)
    {
        Com_PrintMessage("^1ERROR: Less than 8 bit sound is not supported\n");
        return false;
    }
    info->width = bits / 8;
    // The mixer divides by both and plays one- and two-byte samples only.
    if (info->channels <= 0 || info->rate <= 0 || (info->width != 1 && info->width != 2))
        return false;
    if (fmtLength > FMT_FIELD_BYTES)
        FS_Seek(file, (long)fmtLength - FMT_FIELD_BYTES + (fmtLength & 1), FS_SEEK_CUR);

    int dataLength = WAV_FindChunk(file, "data");
    if (dataLength < 0)
    {
        Com_PrintMessage("^1ERROR: Couldn't find \"data\" chunk\n");
        return false;
    }
    int left = fileLength - FS_HandlePosition(file);
    info->size = dataLength < left ? dataLength : (left > 0 ? left : 0);
    info->samples = info->size / info->width / info->channels;
    return true;
}

static void *WAV_LoadWhole(const char *path, sound_info_t *info)
{
    int file = 0;
    int length = FS_FOpenFileRead(path, &file, true);
    if (!file)
    {
        Com_PrintMessage("^1ERROR: Could not open \"%s\"\n", path);
        return nullptr;
    }
    if (!WAV_ReadFormat(file, length, info))
    {
        Com_PrintMessage("^1ERROR: Incorrect/unsupported format in \"%s\"\n", path);
        FS_CloseHandle(file);
        return nullptr;
    }
    // The zone's allocator is fatal when full: ask first.
    if (Z_BlockSizeFor(info->size + 1) > Z_FreeBytes())
    {
        Com_PrintMessage("^1ERROR: Out of memory reading \"%s\"\n", path);
        FS_CloseHandle(file);
        return nullptr;
    }
    uint8_t *data = (uint8_t *)Z_TagMalloc(info->size + 1, TAG_GENERAL);
    int read = FS_Read(data, info->size, file);
    FS_CloseHandle(file);
    info->size = read > 0 ? read : 0;
    info->samples = info->size / info->width / info->channels;
    return data;
}

static void WAV_CloseStream(sound_stream_t *stream)
{
    S_FreeSoundStream(stream);
}

static sound_stream_t *WAV_OpenStream(const char *path)
{
    sound_stream_t *stream = S_NewSoundStream(&wav_codec, path);
    if (!stream)
        return nullptr;
    if (!WAV_ReadFormat(stream->file, stream->length, &stream->info))
    {
        WAV_CloseStream(stream);
        return nullptr;
    }
    return stream;
}

// The bytes really read (at most what is left of the data).
static int WAV_ReadStream(sound_stream_t *stream, int bytes, void *buffer)
{
    int remaining = stream->info.size - stream->position;
    if (remaining <= 0 || bytes <= 0)
        return 0;
    if (bytes > remaining)
        bytes = remaining;
    int read = FS_Read(buffer, bytes, stream->file);
    if (read < 0)
        read = 0;
    stream->position += read;
    return read;
}

const sound_codec_t wav_codec = {
    ".wav", WAV_LoadWhole, WAV_OpenStream, WAV_ReadStream, WAV_CloseStream, nullptr,
};
