// The sound registry: names hashed into 128 buckets, registration and the sound list.
#include <cstring>

#include "engine/client/sound/snd_local.h"
#include "engine/core/error.h"
#include "engine/core/print.h"
#include "engine/shared/k_string.h"

// Gives each sound name one slot in snd.sfx, whose index is the handle callers keep.
// S_RegisterSoundFile finds or claims the slot through S_FindName, which walks the name's hash
// chain, and then loads the samples if the slot has none. The slots, the chains and sfxCount
// belong together and are cleared together. S_StartRegistration does that only while sfxCount is
// 0, so later calls leave the slots in place.
static int S_HashSoundName(const char *name)
{
    int hash = 0;
    for (int i = 0; name[i] && name[i] != '.'; i++)
    {
        int c = (unsigned char)name[i];
        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
        if (c == '\\')
            c = '/';
        // Case and slash direction are folded first, then the position weights the character: "ab"
        // gives 97 * 119 + 98 * 120 = 23303, and with 128 buckets the mask leaves 7.
        hash += c * (i + 119);
    }
    return hash & (SFX_HASH_SIZE - 1);
}

void S_ClearRegistry()
{
    memset(snd.sfx, 0, sizeof(snd.sfx));
    memset(snd.hash, 0, sizeof(snd.hash));
    snd.sfxCount = 0;
}

sfx_t *S_FindName(const char *name)
{
    if (!name)
        Com_RaiseError(ERR_FATAL, "S_FindName: NULL\n");
    if (!name[0])
        Com_RaiseError(ERR_FATAL, "S_FindName: empty name\n");
    if (strlen(name) >= MAX_SOUND_NAME)
        Com_RaiseError(ERR_FATAL, "Sound name too long: %s", name);

    int hash = S_HashSoundName(name);
    for (sfx_t *sfx = snd.hash[hash]; sfx; sfx = sfx->hashNext)
    {
        if (!K_CompareNoCase(sfx->name, name))
            return sfx;
    }

    int i = 0;
    // A slot with an empty name is taken before the array grows.
    while (i < snd.sfxCount && snd.sfx[i].name[0])
        i++;
    if (i == snd.sfxCount)
    {
        if (snd.sfxCount == MAX_SFX)
            Com_RaiseError(ERR_FATAL, "S_FindName: out of sfx_t");
        snd.sfxCount++;
    }
    sfx_t *sfx = &snd.sfx[i];
    memset(sfx, 0, sizeof(*sfx));
    K_strncpyz(sfx->name, name, sizeof(sfx->name));
    sfx->hashNext = snd.hash[hash];
    snd.hash[hash] = sfx;
    return sfx;
}

int S_RegisterSoundFile(const char *name, int)
{
    if (!snd.started)
        return 0;
    // Tested here first, so an overlong name costs a message and handle 0 instead of the fatal
    // error in S_FindName.
    if (strlen(name) >= MAX_SOUND_NAME)
    {
        Com_PrintMessage("Sound name exceeds MAX_KPATH\n");
        return 0;
    }
    sfx_t *sfx = S_FindName(name);
    if (!sfx->firstChunk)
    {
        sfx->inMemory = 0;
        sfx->compressed = 0;
        S_EnsureLoaded(sfx);
    }
    if (sfx->defaultSound)
    {
        Com_PrintMessage("^3WARNING: could not find %s - using default\n", sfx->name);
        return 0;
    }
    return (int)(sfx - snd.sfx);
}

void S_StartRegistration()
{
    snd.muted = 0;
    if (snd.sfxCount == 0)
    {
        S_SoundMemoryStartup();
        S_ClearRegistry();
        // The first sound registered takes slot 0, the same number S_RegisterSoundFile returns on
        // failure.
        S_RegisterSoundFile("sound/feedback/hit.wav", 0);
    }
}

void S_PrintSoundList()
{
    int total = 0;
    for (int i = 0; i < snd.sfxCount; i++)
    {
        const sfx_t *sfx = &snd.sfx[i];
        total += sfx->length;
        Com_PrintMessage("%6i[%s] : %s[%s]\n", sfx->length, "16bit", sfx->name,
                         sfx->inMemory ? "resident " : "paged out");
    }
    Com_PrintMessage("Total resident: %i\n", total);
    S_PrintFreeSoundMemory();
}
