// Shader info records: the table, defaults, lookups by name, images, finishing and custom names.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/core/common_lib.h"
#include "compiler/core/game_profile.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/shaders_local.h"

// Shader records live in one table allocated at full size on first use, so pointers to them hold
// until ShutdownShaders. ShaderInfoForName finds a record or makes a default one, and on the first
// request loads its images and derives its colours, size and flat-shading coordinate.
// LoadShaderImages has to run before FinishShader, which reads the image and average colour it
// sets and then marks the record as done. Records own their texts and lists, so copying and
// freeing go through helpers that treat each of these fields separately.
shader_info_t *shaderInfo;
int numShaderInfo;

bool useCustomInfoParms;
bool warnImage = true;
int lightmapCustomSize = 128;

static const char *const DEFAULT_IMAGE = "*default";

shader_info_t *AllocShaderInfo()
{
    if (!shaderInfo)
    {
        shaderInfo = static_cast<shader_info_t *>(safe_malloc(sizeof(shader_info_t) * MAX_SHADER_INFO));
        numShaderInfo = 0;
    }
    if (numShaderInfo == MAX_SHADER_INFO)
        FatalError("MAX_SHADER_INFO exceeded. Remove some PK3 files or shader scripts from shaderlist.txt "
                   "and try again.");

    shader_info_t *si = &shaderInfo[numShaderInfo++];
    // Zeroing also makes the owned texts and lists null, which FreeShaderInfoContents relies on.
    // The defaults must come after it.
    memset(si, 0, sizeof(*si));
    LookupSurfaceParm("default", &si->contentFlags, &si->surfaceFlags, &si->compileFlags);
    si->backsplashFraction = 0.05f;
    si->backsplashDistance = 23.0f;
    si->lightmapSampleOffset = 1.0f;
    si->bounceScale = 1.0f;
    si->shadeAngleDegrees = 0.0f;
    si->vertexShadows = 1;
    si->vertexScale = 1.0f;
    // The setting is read at allocation, so a later change does not reach records that already
    // exist.
    si->lmCustomWidth = lightmapCustomSize;
    si->lmCustomHeight = lightmapCustomSize;
    TexMatrixIdentity(si->mod);
    return si;
}

bool CopyShaderField(char *out, const char *text, const char *what)
{
    // snprintf returns the uncut length: 63 characters fit, while 64 return 64 and leave the first
    // 63 with a warning.
    if (static_cast<size_t>(snprintf(out, MAX_SHADER_NAME, "%s", text)) < MAX_SHADER_NAME)
        return true;
    LevelPrintf(PRINT_WARNING, "WARNING: %s \"%s\" cut to %d characters\n", what, text, MAX_SHADER_NAME - 1);
    return false;
}

// Finds the shader's images, its colours and average colour.
static void LoadShaderImages(shader_info_t *si)
{
    if (si->compileFlags & C_NODRAW)
        si->shaderImage = ImageLoad(DEFAULT_IMAGE);
    else
    {
        // The first image found wins, in the order editor image, shader name, implicit image,
        // light image, default.
        si->shaderImage = ImageLoad(si->editorImagePath);
        if (!si->shaderImage)
            si->shaderImage = ImageLoad(si->shader);
        if (!si->shaderImage)
            si->shaderImage = ImageLoad(si->implicitImagePath);
        if (!si->shaderImage)
            si->shaderImage = ImageLoad(si->lightImagePath);
        if (!si->shaderImage)
        {
            si->shaderImage = ImageLoad(DEFAULT_IMAGE);
            if (warnImage && strcmp(si->shader, "noshader"))
                LevelPrintf(PRINT_WARNING, "WARNING: Couldn't find image for shader %s\n", si->shader);
        }
        si->lightImage = ImageLoad(si->lightImagePath);
        si->normalImage = ImageLoad(si->normalImagePath);
        if (si->normalImage)
            LevelPrintf(PRINT_VERBOSE, "Shader %s has\n    NM %s\n", si->shader, si->normalImagePath);
    }
    // A nodraw shader, or one whose light image did not load, takes its colour from the surface
    // image. shaderImage must be set by now, so the default image has to be loadable.
    if (!si->lightImage)
        si->lightImage = ImageLoad(si->shaderImage->name);

    const image_record_t *image = si->lightImage;
    // Double, because a float counts exactly only up to 16777216, and a 512x512 image with values
    // of 255 sums to 66846720.
    double sum[3] = {0, 0, 0};
    size_t count = static_cast<size_t>(image->width) * image->height;
    for (size_t i = 0; i < count; i++)
        for (int c = 0; c < 3; c++)
            sum[c] += image->pixels[i * 4 + c];
    vec3_t color = {static_cast<float>(sum[0]), static_cast<float>(sum[1]), static_cast<float>(sum[2])};
    // A colour that is already set wins over the image and becomes the average too. Otherwise
    // averageColor is the mean of each channel: texels of 100 and 200 give 150.
    if (Vec3Length(si->color) == 0.0f)
    {
        ScaleColorToUnit(color, si->color);
        for (int c = 0; c < 3; c++)
            si->averageColor[c] = static_cast<float>(sum[c] / static_cast<double>(count));
    }
    else
        Vec3Copy(si->color, si->averageColor);
}

// Shader size, legacy terrain texture coordinates and the flat-shading coordinate (once).
static void FinishShader(shader_info_t *si)
{
    if (si->finished)
        return;
    const image_record_t *image = si->shaderImage;
    // The image gives the size only if both values are still 0; a single non-zero value keeps both
    // as they are.
    if (si->shaderWidth == 0 && si->shaderHeight == 0 && image)
    {
        si->shaderWidth = image->width;
        si->shaderHeight = image->height;
    }

    if (si->legacyTerrain && !si->tcGen)
    {
        si->tcGen = 1;
        Vec3Clear(si->vecs[0]);
        Vec3Clear(si->vecs[1]);
        // The size must be known by this point, as it is the divisor. A width of 128 gives 1/64,
        // or 0.015625, along x.
        si->vecs[0][0] = 1.0f / (si->shaderWidth * 0.5f);
        si->vecs[1][1] = 1.0f / (si->shaderHeight * 0.5f);
    }

    // The texel closest to the average colour gives flat-shaded surfaces their coordinate.
    if (image)
    {
        float best = 1.0e30f;
        for (int y = 0; y < image->height; y++)
        {
            float st[2];
            // Coordinates run from 0 to just under 1; row 32 of 128 gives 0.25.
            st[1] = static_cast<float>(y) / image->height;
            for (int x = 0; x < image->width; x++)
            {
                st[0] = static_cast<float>(x) / image->width;
                float rgba[4];
                SampleImageRGBA(image->pixels, image->width, image->height, st, rgba);
                vec3_t delta = {rgba[0] - si->averageColor[0], rgba[1] - si->averageColor[1],
                                rgba[2] - si->averageColor[2]};
                float dist = Vec3LengthSquared(delta);
                // Strictly less, so among equally close texels the first in row order is kept.
                if (dist < best)
                {
                    best = dist;
                    si->stFlat[0] = st[0];
                    si->stFlat[1] = st[1];
                }
            }
        }
    }
    // Set even without an image, so the search is not repeated on the next lookup.
    si->finished = 1;
}

shader_info_t *ShaderInfoForName(const char *name)
{
    if (!name || !name[0])
    {
        LevelPrintf(PRINT_WARNING, "WARNING: Null or empty shader name\n");
        name = "missing";
    }
    char shader[MAX_SHADER_NAME];
    // The name is cut and stripped just as stored names are, so "a/b.tga" finds the record "a/b".
    // Names with the same first 63 characters share one record.
    CopyShaderField(shader, name, "Shader name");
    RemoveExtension(shader);

    for (int i = 0; i < numShaderInfo; i++)
    {
        shader_info_t *si = &shaderInfo[i];
        // Case is ignored and the first match is returned, so an earlier record hides a later one
        // of the same name.
        if (!StrCaseCompare(shader, si->shader))
        {
            // Records from scripts get their images only here, so shaders that are never asked for
            // load none.
            if (!si->finished)
            {
                LoadShaderImages(si);
                FinishShader(si);
            }
            return si;
        }
    }

    shader_info_t *si = AllocShaderInfo();
    // Fits, because shader was already cut to the size of the field. The record stays in the
    // table, so the next request for this name finds it.
    strcpy(si->shader, shader);
    LoadShaderImages(si);
    FinishShader(si);
    return si;
}

void CustomShaderName(const char *mapName, const char *text, char out[MAX_SHADER_NAME])
{
    md5_context_t ctx;
    unsigned char digest[16];
    MD5Init(&ctx);
    MD5Update(&ctx, text, strlen(text));
    MD5Final(&ctx, digest);
    char hex[33];
    Md5_ToHex(digest, true, hex);
    // A map name of 30 characters fills the field exactly: 30 + 1 + 32 = 63. A longer one pushes
    // the last digits of the digest out.
    snprintf(out, MAX_SHADER_NAME, "%s/%s", mapName, hex);
}

// Frees every link of a singly linked list of malloc'd records.
template <class T> static void FreeChain(T *head)
{
    for (T *next; head; head = next)
    {
        // Read before the node is freed, since its link is gone afterwards.
        next = head->next;
        free(head);
    }
}

// Frees the texts and lists a record owns (the record itself stays).
static void FreeShaderInfoContents(shader_info_t *si)
{
    // Null fields are fine for free, but the pointers are left stale: the caller has to overwrite
    // or drop the record next.
    free(si->flareShader);
    free(si->damageShader);
    free(si->backShader);
    free(si->cloneShader);
    free(si->remapShader);
    free(si->shaderText);
    FreeChain(si->surfaceModel);
    FreeChain(si->foliage);
    FreeChain(si->colorMod);
    FreeChain(si->sun);
}

static char *CopyText(const char *text)
{
    return text ? CopyString(text) : nullptr;
}

// Copies every node of a singly linked list in its order (each record's next link included).
template <typename T> static T *CopyList(const T *list)
{
    // tail points at the link to fill next, first head and then the last copy's next, which keeps
    // the order. An empty list gives null.
    T *head = nullptr, **tail = &head;
    for (const T *node = list; node; node = node->next)
    {
        T *copy = static_cast<T *>(safe_malloc(sizeof(T)));
        *copy = *node;
        // The structure copy brought along the link into the source list, which must not survive
        // in the copy.
        copy->next = nullptr;
        *tail = copy;
        tail = &copy->next;
    }
    return head;
}

void CopyShaderInfoDeep(shader_info_t *dst, const shader_info_t *src)
{
    // dst must be an initialised record other than src, or this would free the texts about to be
    // copied.
    FreeShaderInfoContents(dst);
    // Copies the plain fields, the shader name included, and for a moment shares the owned
    // pointers. Each of those is replaced below, or ShutdownShaders would free it twice; a new
    // owned field needs a line here and in FreeShaderInfoContents. The image pointers stay shared.
    memcpy(dst, src, sizeof(*dst));
    dst->flareShader = CopyText(src->flareShader);
    dst->damageShader = CopyText(src->damageShader);
    dst->backShader = CopyText(src->backShader);
    dst->cloneShader = CopyText(src->cloneShader);
    dst->remapShader = CopyText(src->remapShader);
    dst->shaderText = CopyText(src->shaderText);
    dst->surfaceModel = CopyList(src->surfaceModel);
    dst->foliage = CopyList(src->foliage);
    dst->colorMod = CopyList(src->colorMod);
    dst->sun = CopyList(src->sun);
}

void ShutdownShaders()
{
    // The contents go first, as the pointers to them are stored in the table itself.
    for (int i = 0; i < numShaderInfo; i++)
        FreeShaderInfoContents(&shaderInfo[i]);
    free(shaderInfo);
    // Null makes the next AllocShaderInfo allocate a new table.
    shaderInfo = nullptr;
    numShaderInfo = 0;
    ClearCustomInfoParms();
    ResetShaderText();
    warnImage = true;
    warnUnknownShaderKeywords = false;
}
