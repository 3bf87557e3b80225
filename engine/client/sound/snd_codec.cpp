// The codec list (the WAV codec alone), chosen by file extension, and the calls that load
// a whole sound file or read one as a stream.
#include <cstring>

#include "engine/client/sound/snd_local.h"
#include "engine/core/fs.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"
#include "engine/shared/k_string.h"

static const sound_codec_t *s_codecs;

void S_CodecsStartup()
{
    s_codecs = &wav_codec;
}

void S_CodecsShutdown()
{
    s_codecs = nullptr;
}

const char *S_FileExtension(const char *name)
{
    const char *found = nullptr;
    for (const char *p = name + strlen(name); p > name; p--)
    {
        if (*p == '/')
            break;
        if (*p == '.')
            found = p;
    }
    return found;
}

// name with the extension added (63 characters at most).
static void S_NameWithExtension(char *out, const char *name, const char *extension)
{
    Com_sprintf(out, MAX_SOUND_NAME, "%s%s", name, extension);
}

// By extension; a name without one takes the first codec whose file exists.
static const sound_codec_t *S_CodecForName(const char *name)
{
    const char *extension = S_FileExtension(name);
    for (const sound_codec_t *codec = s_codecs; codec; codec = codec->next)
    {
        if (extension)
        {
            if (!K_CompareNoCase(extension, codec->extension))
                return codec;
            continue;
        }
        char path[MAX_SOUND_NAME];
        S_NameWithExtension(path, name, codec->extension);
        if (FS_ReadFile(path, nullptr) != -1)
            return codec;
    }
    return nullptr;
}

// The codec and the name it reads (with its extension), or null with the message.
static const sound_codec_t *S_ResolveName(const char *name, char path[MAX_SOUND_NAME])
{
    const sound_codec_t *codec = S_CodecForName(name);
    if (!codec)
    {
        Com_PrintMessage("Unknown extension for %s\n", name);
        return nullptr;
    }
    if (S_FileExtension(name))
        K_strncpyz(path, name, MAX_SOUND_NAME);
    else
        S_NameWithExtension(path, name, codec->extension);
    return codec;
}

void *S_LoadSoundFile(const char *name, sound_info_t *info)
{
    char path[MAX_SOUND_NAME];
    const sound_codec_t *codec = S_ResolveName(name, path);
    return codec ? codec->load(path, info) : nullptr;
}

sound_stream_t *S_OpenSoundStream(const char *name)
{
    char path[MAX_SOUND_NAME];
    const sound_codec_t *codec = S_ResolveName(name, path);
    return codec ? codec->openStream(path) : nullptr;
}

int S_ReadSoundStream(sound_stream_t *stream, int bytes, void *buffer)
{
    return stream->codec->readStream(stream, bytes, buffer);
}

void S_CloseSoundStream(sound_stream_t *stream)
{
    stream->codec->closeStream(stream);
}

sound_stream_t *S_NewSoundStream(const sound_codec_t *codec, const char *name)
{
    int file = 0;
    int length = FS_FOpenFileRead(name, &file, true);
    if (!file)
    {
        Com_PrintMessage("Can't read sound file %s\n", name);
        return nullptr;
    }
    sound_stream_t *stream = (sound_stream_t *)Z_AllocCleared(sizeof(sound_stream_t));
    stream->codec = codec;
    stream->file = file;
    stream->length = length;
    return stream;
}

void S_FreeSoundStream(sound_stream_t *stream)
{
    FS_CloseHandle(stream->file);
    Z_Free(stream);
}
