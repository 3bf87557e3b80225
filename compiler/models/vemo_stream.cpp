// Model library memory stream over a file buffer, with a sticky overrun flag.
#include <cstring>

#include "compiler/models/vemo.h"

// Reads a caller's memory buffer through a moving position, without copying the buffer or owning
// it. The buffer must outlive the stream, because freeing the stream releases only the stream
// object. Reads and seeks keep the position between the start and the end of the buffer. A short
// read sets the overrun flag, which nothing here clears, so a caller can make several reads and
// test once.
vemo_stream_t *VemoStreamCreate(const void *buffer, int size)
{
    if (!buffer || size <= 0)
        return nullptr;
    vemo_stream_t *stream = static_cast<vemo_stream_t *>(VemoAlloc(sizeof(vemo_stream_t)));
    if (!stream)
        return nullptr;
    stream->buffer = static_cast<const unsigned char *>(buffer);
    stream->size = size;
    stream->position = stream->buffer;
    return stream;
}

void VemoStreamFree(vemo_stream_t *stream)
{
    VemoFree(stream);
}

static int Remaining(const vemo_stream_t *stream)
{
    return static_cast<int>(stream->buffer + stream->size - stream->position);
}

int VemoStreamRead(vemo_stream_t *stream, void *destination, int count)
{
    if (!stream || !destination || count < 0)
        return 0;
    int left = Remaining(stream);
    int taken = count < left ? count : left;
    if (taken > 0)
        memcpy(destination, stream->position, static_cast<size_t>(taken));
    // A short read still delivers what is left: with 10 bytes remaining and 16 asked for, 10 are
    // copied, the position moves to the end and the answer is 0.
    stream->position += taken;
    if (taken < count)
    {
        stream->flags |= VEMO_STREAM_OVERRUN;
        return 0;
    }
    return 1;
}

int VemoStreamGetByte(vemo_stream_t *stream)
{
    if (!stream || Remaining(stream) <= 0)
        return -1;
    return *stream->position++;
}

int VemoStreamSeek(vemo_stream_t *stream, int offset, int origin)
{
    if (!stream || origin < 0 || origin > 2)
        return -1;
    long long base = origin == 0 ? 0 : origin == 1 ? stream->position - stream->buffer : stream->size;
    // From the end, a positive offset counts backward: origin 2 with offset 10 in 100 bytes gives
    // position 90.
    long long target = origin == 2 ? base - offset : base + offset;
    long long overshoot = 0;
    if (target > stream->size)
    {
        overshoot = target - stream->size;
        target = stream->size;
    }
    else if (target < 0)
    {
        overshoot = -target;
        target = 0;
    }
    stream->position = stream->buffer + target;
    if (!overshoot)
        return 0;
    // The answer is the distance actually moved, in the direction of the offset.
    bool backward = origin != 2 && offset < 0;
    return static_cast<int>(backward ? offset + overshoot : offset - overshoot);
}

int VemoStreamTell(const vemo_stream_t *stream)
{
    if (!stream)
        return -1;
    return static_cast<int>(stream->position - stream->buffer);
}
