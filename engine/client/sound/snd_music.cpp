// Raw samples queued into the ring the mixer paints from, and the streamed background track
// that feeds it each frame.
#include <cstring>

#include "engine/client/sound/snd_local.h"
#include "engine/core/cvar.h"
#include "engine/core/print.h"
#include "engine/shared/k_string.h"

// Divides evenly by 1, 2 and 4 byte frames, so a full read ends on a frame boundary: 30000 bytes
// is 7500 frames of 16-bit stereo.
constexpr int MUSIC_READ_BYTES = 30000;

// The index counts samples, not bytes; memcpy avoids needing data to be aligned.
static int16_t S_Sample16(const unsigned char *data, int index)
{
    int16_t value;
    memcpy(&value, data + index * 2, sizeof(value));
    return value;
}

// Stores one source frame at the raw end; false for a layout the ring does not take.
static bool S_StoreRawFrame(const unsigned char *data, int index, int width, int channels, int v)
{
    // rawEnd only grows, as a time in output samples; the mask, which needs a power-of-two ring,
    // picks the slot.
    stereo_sample_t *out = &snd.rawSamples[snd.rawEnd & (MAX_RAW_SAMPLES - 1)];
    if (channels == 2 && width == 2)
    {
        // v is volume times 256, and S_Clip16 later shifts those 8 bits out: 1000 at full volume
        // is stored as 256000 and leaves as 1000.
        out->left = S_Sample16(data, index * 2) * v;
        out->right = S_Sample16(data, index * 2 + 1) * v;
    }
    else if (channels == 1 && width == 2)
        out->left = out->right = S_Sample16(data, index) * v;
    else if (channels == 2 && width == 1)
    {
        out->left = (int8_t)data[index * 2] * v * 256;
        out->right = (int8_t)data[index * 2 + 1] * v * 256;
    }
    else if (channels == 1 && width == 1)
        out->left = out->right = (data[index] - 128) * v * 256;
    else
        return false;
    snd.rawEnd++;
    return true;
}

void S_RawSamples(int samples, int rate, int width, int channels, const unsigned char *data, float volume)
{
    if (!S_Active())
        return;
    // Samples behind the sound time would be queued too late to be heard, so the queue restarts
    // there.
    if (snd.rawEnd < snd.soundTime)
    {
        Com_PrintDeveloperMessage("S_RawSamples: resetting minimum: %i < %i\n", snd.rawEnd, snd.soundTime);
        snd.rawEnd = snd.soundTime;
    }
    // Source frames per output sample, without interpolation: 11025 Hz into 22050 gives 0.5, so
    // each frame is stored twice.
    float scale = (float)rate / snd_output.speed;
    int v = (int)(volume * 256);
    for (int n = 0;; n++)
    {
        int i = (int)(n * scale);
        if (i >= samples || !S_StoreRawFrame(data, i, width, channels, v))
            break;
    }
    if (snd.rawEnd > snd.soundTime + MAX_RAW_SAMPLES)
        Com_PrintDeveloperMessage("S_RawSamples: overflowed %i > %i\n", snd.rawEnd, snd.soundTime);
}

void S_StopMusicStream()
{
    if (snd.music)
        S_CloseSoundStream(snd.music);
    snd.music = nullptr;
    // Drops what is still queued, as the mixer paints silence once rawEnd is behind its position.
    snd.rawEnd = 0;
}

void S_StartBackgroundTrack(const char *intro, const char *loop)
{
    if (!intro)
        intro = "";
    if (!loop || !loop[0])
        loop = intro;
    Com_PrintDeveloperMessage("S_StartBackgroundTrack( %s, %s )\n", intro, loop);
    // An empty intro leaves the current track playing.
    if (!intro[0])
        return;
    // Either name may be the stored loop name itself.
    char introName[MAX_SOUND_NAME];
    K_strncpyz(introName, intro, sizeof(introName));
    char loopName[MAX_SOUND_NAME];
    K_strncpyz(loopName, loop, sizeof(loopName));
    K_strncpyz(snd.loopName, loopName, sizeof(snd.loopName));

    // rawEnd stays as it is, unlike in S_StopMusicStream, so queued samples play on while a loop
    // reopens.
    if (snd.music)
    {
        S_CloseSoundStream(snd.music);
        snd.music = nullptr;
    }
    snd.music = S_OpenSoundStream(introName);
    if (!snd.music)
    {
        Com_PrintMessage("^3WARNING: couldn't open music file %s\n", introName);
        return;
    }
    if (snd.music->info.channels != 2 || snd.music->info.rate != 22050)
        Com_PrintMessage("^3WARNING: music file %s is not 22k stereo\n", introName);
}

void S_FeedMusicStream()
{
    static unsigned char data[MUSIC_READ_BYTES];
    if (!snd.music)
        return;
    // Eases toward two thirds of the cvar: at 0.75 it goes 0, 0.375, 0.469 and settles at 0.5.
    snd.musicVolume = (s_musicvolume->value * 2 + snd.musicVolume) * 0.25f;
    // Nothing is read at zero volume, so the track keeps its place.
    if (snd.musicVolume <= 0)
        return;
    if (snd.rawEnd < snd.soundTime)
        snd.rawEnd = snd.soundTime;

    bool reopened = false; // a loop that gives nothing right after reopening ends the track
    while (snd.rawEnd < snd.soundTime + MAX_RAW_SAMPLES)
    {
        const sound_info_t &info = snd.music->info;
        int frameBytes = info.width * info.channels;
        // Free ring space converted to stream frames: 16384 free at 44100 output is 8192 frames of
        // a 22050 stream.
        int wanted = (MAX_RAW_SAMPLES - (snd.rawEnd - snd.soundTime)) * info.rate / snd_output.speed;
        // Less than one stream sample fits: the rest waits for the next frame.
        if (wanted <= 0)
            return;
        int bytes = wanted * frameBytes;
        if (bytes > MUSIC_READ_BYTES)
        {
            bytes = MUSIC_READ_BYTES;
            wanted = bytes / frameBytes;
        }
        int read = S_ReadSoundStream(snd.music, bytes, data);
        // A short read keeps only whole frames; the end of the track shows up as a read that
        // yields none.
        if (read < bytes)
            wanted = read / frameBytes;
        if (wanted <= 0)
        {
            if (!snd.loopName[0] || reopened)
            {
                S_StopMusicStream();
                return;
            }
            S_StartBackgroundTrack(snd.loopName, snd.loopName);
            if (!snd.music)
                return;
            reopened = true;
            continue;
        }
        reopened = false;
        S_RawSamples(wanted, info.rate, info.width, info.channels, data, snd.musicVolume);
    }
}
