// Mixing channels: starting and stealing them, spatialisation, the listener, and the
// looping sounds the cgame submits each frame, merged into loop channels.
#include <cstring>

#include "common/vec3.h"
#include "engine/client/sound/snd_local.h"
#include "engine/client/sound/sound.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/print.h"
#include "engine/platform/sys_public.h"

// Decides which sounds are heard and how loud each is on the left and right. S_StartSound claims a
// channel from the free list, or steals one, and leaves its start time open until
// S_StartPendingChannels sets it and later frees the channel when its sound has run out. Looping
// sounds live in one record per entity, and S_SetListener turns the active ones into loop channels
// after updating the volumes of ordinary channels. Loops therefore have to be added before
// S_SetListener to be heard in that frame.
constexpr int COPY_WINDOW_MSEC = 50;
constexpr int MAX_LISTENER_COPIES = 8;
constexpr int MAX_OTHER_COPIES = 4;
// Volume is full up to 80 units, then drops by 0.0008 per unit and reaches zero at 80 + 1250 =
// 1330.
constexpr float FULL_VOLUME_DISTANCE = 80.0f;
constexpr float ATTENUATION = 0.0008f;
constexpr int LOOP_MASTER_KILLED = 127;
constexpr int LOOP_MASTER_REAL = 90;
constexpr int MAX_LOOP_VOLUME = 255;
constexpr float MAX_DOPPLER_SCALE = 50.0f;

void S_ResetChannels()
{
    memset(snd.channels, 0, sizeof(snd.channels));
    snd.freeChannels = nullptr;
    // Runs backwards so that channel 0 ends up at the head of the list.
    for (int i = MAX_MIX_CHANNELS - 1; i >= 0; i--)
    {
        snd.channels[i].nextFree = snd.freeChannels;
        snd.freeChannels = &snd.channels[i];
    }
}

// The channel must not be on the free list already, or the list would loop; S_StartPendingChannels
// ensures this by skipping channels without a sound.
static void S_FreeChannel(mix_channel_t *ch)
{
    ch->sfx = nullptr;
    ch->nextFree = snd.freeChannels;
    snd.freeChannels = ch;
}

void S_SpatializePoint(const float origin[3], int master, int *left, int *right)
{
    vec3_t v;
    Vec3Sub(origin, snd.listenerOrigin, v);
    // Normalizing returns the length and leaves v as a pure direction for the dot product. At 705
    // units the attenuation is 1 - 625 * 0.0008 = 0.5, so a stereo sound straight ahead with
    // master 127 gets 31 on each side.
    float distance = Vec3NormalizeInPlace(v) - FULL_VOLUME_DISTANCE;
    if (distance < 0)
        distance = 0;
    float attenuation = 1.0f - distance * ATTENUATION;
    float dot = -Vec3Dot(v, snd.listenerAxis[1]);
    float leftScale = 1.0f, rightScale = 1.0f;
    if (snd_output.channels != 1)
    {
        rightScale = 0.5f * (1.0f + dot);
        leftScale = 0.5f * (1.0f - dot);
        if (rightScale < 0)
            rightScale = 0;
        if (leftScale < 0)
            leftScale = 0;
    }
    *right = (int)(master * attenuation * rightScale);
    *left = (int)(master * attenuation * leftScale);
    if (*right < 0)
        *right = 0;
    if (*left < 0)
        *left = 0;
}

static bool S_EntityInRange(int entity)
{
    return entity >= 0 && entity < MAX_LOOP_ENTITIES;
}

// Where the listener is for doppler: its entity's looping origin when it has one.
static const float *S_ListenerLoopOrigin()
{
    // Any entity number in range is enough, even with no active loop, so the origin may be zero if
    // nothing has set it since the last clear.
    if (S_EntityInRange(snd.listenerEntity))
        return snd.loops[snd.listenerEntity].origin;
    return snd.listenerOrigin;
}

// The oldest channel (allocated before now, never on the kept entity channel) that the
// filter accepts, or null.
static mix_channel_t *S_OldestChannel(int now, int entity, int pass)
{
    mix_channel_t *chosen = nullptr;
    // Starting at now means a channel claimed in this same millisecond cannot be stolen.
    int oldest = now;
    for (mix_channel_t &ch : snd.channels)
    {
        if (ch.entityChannel == CHAN_KEPT || ch.allocTime >= oldest)
            continue;
        // Pass 0 takes only this entity's channels and finds none for the listener, pass 1 takes
        // anyone's but the listener's, and pass 2 has no entity filter.
        if (pass == 0 && (ch.entity != entity || ch.entity == snd.listenerEntity))
            continue;
        if (pass == 1 && ch.entity == snd.listenerEntity)
            continue;
        oldest = ch.allocTime;
        chosen = &ch;
    }
    return chosen;
}

// A free channel, else one stolen by age: first this entity's, then anyone's but the
// listener's, and for the listener's own sounds the oldest of all.
static mix_channel_t *S_AllocateChannel(int now, int entity)
{
    mix_channel_t *ch = snd.freeChannels;
    if (ch)
    {
        snd.freeChannels = ch->nextFree;
        ch->nextFree = nullptr;
        ch->allocTime = now;
        return ch;
    }
    ch = S_OldestChannel(now, entity, 0);
    if (!ch)
        ch = S_OldestChannel(now, entity, 1);
    if (!ch && entity == snd.listenerEntity)
        ch = S_OldestChannel(now, entity, 2);
    if (!ch)
        return nullptr;
    // A stolen channel still holds its old sound, so the caller must overwrite its fields.
    ch->allocTime = now;
    return ch;
}

static bool S_HandleInRange(int handle, const char *caller)
{
    if (handle >= 0 && handle < snd.sfxCount)
        return true;
    Com_PrintMessage("^3%s: handle %i out of range\n", caller, handle);
    return false;
}

void S_StartSound(const float *origin, int entity, int entityChannel, int handle)
{
    if (!S_Active())
        return;
    // Without an origin the sound follows its entity, whose number later indexes snd.loops in
    // S_SetListener. With an origin the number is not checked.
    if (!origin && !S_EntityInRange(entity))
        Com_RaiseError(ERR_DROP, "S_StartSound: bad entitynum %i", entity);
    if (!S_HandleInRange(handle, "S_StartSound"))
        return;
    sfx_t *sfx = &snd.sfx[handle];
    if (!sfx->inMemory)
        S_EnsureLoaded(sfx);
    if (s_show->integer == 1)
        Com_PrintMessage("%i : %s\n", snd.paintedTime, sfx->name);

    int now = Sys_MsecClock();
    int copies = 0;
    for (const mix_channel_t &ch : snd.channels)
    {
        if (ch.sfx != sfx || ch.entity != entity)
            continue;
        // The same sound from the same entity within 50 ms counts as a repeat and is dropped.
        if (now - ch.allocTime < COPY_WINDOW_MSEC)
            return;
        copies++;
    }
    // The count leaves out the new sound: with 8 copies running the listener still gets a ninth,
    // and another entity with 4 gets a fifth.
    if (copies > (entity == snd.listenerEntity ? MAX_LISTENER_COPIES : MAX_OTHER_COPIES))
        return;
    sfx->lastTimeUsed = now;

    mix_channel_t *ch = S_AllocateChannel(now, entity);
    if (!ch)
    {
        Com_PrintMessage("dropping sound\n");
        return;
    }
    if (origin)
    {
        Vec3Copy(origin, ch->origin);
        ch->fixedOrigin = 1;
    }
    else
        ch->fixedOrigin = 0;
    ch->entityChannel = entityChannel;
    ch->sfx = sfx;
    ch->entity = entity;
    ch->masterVolume = 127;
    // Both sides play at full volume until the next S_SetListener places the sound.
    ch->leftVolume = 127;
    ch->rightVolume = 127;
    ch->startSample = START_AT_NEXT_MIX;
    ch->doppler = 0;
}

void S_StartLocalSound(int handle, int entityChannel)
{
    if (!S_Active())
        return;
    if (!S_HandleInRange(handle, "S_StartLocalSound"))
        return;
    // Sounds of the listener's own entity skip distance and direction in S_SetListener, so this
    // one keeps its full volume.
    S_StartSound(nullptr, snd.listenerEntity, entityChannel, handle);
}

static void S_SpatializeLoop(const loop_sound_t *loop, int *left, int *right)
{
    S_SpatializePoint(loop->origin, loop->kill ? LOOP_MASTER_KILLED : LOOP_MASTER_REAL, left, right);
}

static void S_MergeLoopSounds()
{
    snd.loopChannelCount = 0;
    snd.mergeFrame++;
    int now = Sys_MsecClock();
    for (int i = 0; i < MAX_LOOP_ENTITIES; i++)
    {
        loop_sound_t *loop = &snd.loops[i];
        // The frame stamp marks loops already folded into an earlier one, so they do not get a
        // channel of their own.
        if (!loop->active || loop->mergeFrame == snd.mergeFrame)
            continue;
        int left, right;
        S_SpatializeLoop(loop, &left, &right);
        loop->sfx->lastTimeUsed = now;
        loop->mergeFrame = snd.mergeFrame;
        for (int j = i + 1; j < MAX_LOOP_ENTITIES; j++)
        {
            loop_sound_t *other = &snd.loops[j];
            // A loop with doppler is not folded into an earlier one, because a channel carries a
            // single doppler scale.
            if (!other->active || other->doppler || other->sfx != loop->sfx)
                continue;
            other->mergeFrame = snd.mergeFrame;
            int otherLeft, otherRight;
            S_SpatializeLoop(other, &otherLeft, &otherRight);
            left += otherLeft;
            right += otherRight;
        }
        if (left == 0 && right == 0)
            continue;
        mix_channel_t *ch = &snd.loopChannels[snd.loopChannelCount];
        // Summed volumes can pass the limit: 200 and 90 make 290, held to 255.
        ch->leftVolume = left > MAX_LOOP_VOLUME ? MAX_LOOP_VOLUME : left;
        ch->rightVolume = right > MAX_LOOP_VOLUME ? MAX_LOOP_VOLUME : right;
        ch->masterVolume = 127;
        ch->sfx = loop->sfx;
        ch->doppler = loop->doppler;
        ch->dopplerScale = loop->dopplerScale;
        ch->oldDopplerScale = loop->oldDopplerScale;
        // Stops before the array overruns; loops not yet reached stay silent this frame.
        if (++snd.loopChannelCount == MAX_MIX_CHANNELS)
            return;
    }
}

void S_SetListener(int entity, const float *origin, const sound_vec3_t axis[3], int)
{
    if (!S_Active())
        return;
    snd.listenerEntity = entity;
    Vec3Copy(origin, snd.listenerOrigin);
    for (int i = 0; i < 3; i++)
        Vec3Copy(axis[i], snd.listenerAxis[i]);
    for (mix_channel_t &ch : snd.channels)
    {
        if (!ch.sfx)
            continue;
        if (ch.entity == snd.listenerEntity)
        {
            ch.leftVolume = ch.rightVolume = ch.masterVolume;
            continue;
        }
        const float *where = ch.fixedOrigin ? ch.origin : snd.loops[ch.entity].origin;
        S_SpatializePoint(where, ch.masterVolume, &ch.leftVolume, &ch.rightVolume);
    }
    S_MergeLoopSounds();
}

// Entity numbers index the 1024 looping records: others are refused like a bad position.
static void S_CheckLoopEntity(int entity, const char *caller)
{
    // Callers index snd.loops straight afterwards, so they rely on the error call not returning.
    if (!S_EntityInRange(entity))
        Com_RaiseError(ERR_DROP, "%s: bad entitynum %i", caller, entity);
}

// There is no S_Active test, so positions stay current while sound is muted.
void S_UpdateEntityPosition(int entity, const float *origin)
{
    S_CheckLoopEntity(entity, "S_UpdateEntityPosition");
    Vec3Copy(origin, snd.loops[entity].origin);
}

// The checks and fields both kinds of looping sound share; null when refused.
static loop_sound_t *S_SetLoop(int entity, const float *origin, const float *velocity, int handle, int kill,
                               const char *caller)
{
    S_CheckLoopEntity(entity, caller);
    if (!S_HandleInRange(handle, caller))
        return nullptr;
    sfx_t *sfx = &snd.sfx[handle];
    if (!sfx->inMemory)
        S_EnsureLoaded(sfx);
    if (!sfx->length)
        Com_RaiseError(ERR_DROP, "%s has length 0", sfx->name);
    // An entity has one record, so a second loop for it replaces the first.
    loop_sound_t *loop = &snd.loops[entity];
    Vec3Copy(origin, loop->origin);
    Vec3Copy(velocity, loop->velocity);
    loop->sfx = sfx;
    loop->active = 1;
    loop->kill = kill;
    loop->doppler = 0;
    loop->dopplerScale = 1.0f;
    loop->oldDopplerScale = 1.0f;
    return loop;
}

void S_AddLoopingSound(int entity, const float *origin, const float *velocity, int handle)
{
    if (!S_Active())
        return;
    loop_sound_t *loop = S_SetLoop(entity, origin, velocity, handle, 1, "S_AddLoopingSound");
    if (!loop)
        return;
    if (s_doppler->integer && Vec3LengthSquared(velocity) > 0)
    {
        vec3_t ahead;
        Vec3Add(origin, velocity, ahead);
        vec3_t offset;
        Vec3Sub(S_ListenerLoopOrigin(), origin, offset);
        float a = Vec3LengthSquared(offset);
        Vec3Sub(S_ListenerLoopOrigin(), ahead, offset);
        float b = Vec3LengthSquared(offset);
        loop->doppler = 1;
        // Compares squared distances now and one velocity step ahead. From 10 units, moving 190
        // straight away gives 40000 / (100 * 100) = 4. A source exactly at the listener divides by
        // zero, and the infinite result is cut to 50.
        loop->dopplerScale = b / (a * 100.0f);
        if (loop->dopplerScale <= 1.0f)
            loop->doppler = 0;
        else if (loop->dopplerScale > MAX_DOPPLER_SCALE)
            loop->dopplerScale = MAX_DOPPLER_SCALE;
    }
    loop->frameNumber = s_client.FrameCount ? s_client.FrameCount() : 0;
}

void S_AddRealLoopingSound(int entity, const float *origin, const float *velocity, int handle)
{
    if (!S_Active())
        return;
    // With kill at 0 the loop outlives S_ResetLoopingSounds unless killAll is set, and it plays at
    // the lower master volume of 90.
    S_SetLoop(entity, origin, velocity, handle, 0, "S_AddRealLoopingSound");
}

void S_EndEntityLoop(int entity)
{
    S_CheckLoopEntity(entity, "S_EndEntityLoop");
    snd.loops[entity].active = 0;
    snd.loops[entity].kill = 0;
}

void S_ResetLoopingSounds(int killAll)
{
    for (loop_sound_t &loop : snd.loops)
    {
        if (loop.kill || !loop.sfx || !loop.sfx->length || killAll)
        {
            loop.active = 0;
            loop.kill = 0;
        }
    }
    // Loop channels stay empty until S_SetListener merges the records again.
    snd.loopChannelCount = 0;
}

void S_StartPendingChannels()
{
    for (mix_channel_t &ch : snd.channels)
    {
        if (!ch.sfx)
            continue;
        // The start must be set before the end test. A sound of 22050 samples started at 5000 is
        // freed once paintedTime reaches 27050.
        if (ch.startSample == START_AT_NEXT_MIX)
            ch.startSample = snd.paintedTime;
        if (snd.paintedTime >= ch.startSample + ch.sfx->length)
            S_FreeChannel(&ch);
    }
}
