// Shader script parsing: the shader lists, the keyword tables and the kept text of every shader.
#include <cctype>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "compiler/core/common_lib.h"
#include "compiler/core/game_profile.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/shaders_local.h"
#include "compiler/core/tokenizer.h"
#include "compiler/core/vfs.h"

// Kept text ------------------------------------------------------------------------------------

static char *shaderText; // the text of the shader being parsed
// The length leaves out the terminating zero while the capacity counts it, so the buffer is full
// when length + 1 equals capacity.
static size_t shaderTextLength, shaderTextCapacity;
static int oldScriptLine; // line of the last appended token, whatever shader it was in
static int tabDepth;      // open braces of the appended text

// Appends at the end of the kept text, growing the buffer by doubling so that a long shader needs
// few reallocations. The text must not point into shaderText, which may be freed before the copy.
static void AppendText(const char *text)
{
    size_t n = strlen(text);
    if (shaderTextLength + n + 1 > shaderTextCapacity)
    {
        size_t capacity = shaderTextCapacity ? shaderTextCapacity : 8192;
        // The 1 is for the terminating zero. With 8190 characters held and 5 more to add, 8196
        // exceeds 8192, so the buffer goes to 16384.
        while (shaderTextLength + n + 1 > capacity)
            capacity *= 2;
        char *grown = static_cast<char *>(safe_malloc(capacity));
        if (shaderText)
            memcpy(grown, shaderText, shaderTextLength + 1);
        free(shaderText);
        shaderText = grown;
        shaderTextCapacity = capacity;
    }
    // Copying n + 1 bytes brings the terminating zero along, so shaderText is a valid string after
    // every append.
    memcpy(shaderText + shaderTextLength, text, n + 1);
    shaderTextLength += n;
}

// Empties the text but keeps the allocation for the next shader. Unlike ResetShaderText it leaves
// the line and brace depth alone.
static void ClearText()
{
    shaderTextLength = 0;
    if (shaderText)
        shaderText[0] = 0;
}

void ResetShaderText()
{
    free(shaderText);
    shaderText = nullptr;
    shaderTextLength = shaderTextCapacity = 0;
    oldScriptLine = 0;
    tabDepth = 0;
}

// Reads a token and appends it to the kept text: a space before it on the line of the previous
// one, otherwise a line feed and a tab per open brace.
static bool GetShaderTokenAppend(bool crossLine)
{
    // A failed read returns before anything is appended, so the kept text, depth and last line
    // stay as they were.
    if (!ReadToken(crossLine))
        return false;
    // The depth drops before the indent is written and, for "{", rises only after the token is
    // appended. Both braces of a block thus get the same indent, and what lies between them gets
    // one tab more.
    if (!strcmp(token, "}"))
        tabDepth--;
    // Only a change of line is noticed, not its size: tokens five lines apart still get a single
    // line feed, so blank lines are not kept.
    if (oldScriptLine != scriptLine)
    {
        AppendText("\n");
        for (int i = 0; i < tabDepth; i++)
            AppendText("\t");
    }
    else
        AppendText(" ");
    oldScriptLine = scriptLine;
    AppendText(token);
    if (!strcmp(token, "{"))
        tabDepth++;
    return true;
}

// Values ---------------------------------------------------------------------------------------

static const char *NextValue()
{
    // The result is the shared token buffer, which the next read overwrites. Callers must compare
    // or copy a value before they ask for another.
    GetShaderTokenAppend(false);
    return token;
}

static float NextFloat()
{
    return static_cast<float>(ParseNumber(NextValue()));
}

// An integer as atoi reads it (leading digits), in the "C" locale.
static int NextInt()
{
    // Text without leading digits gives 0 and "12abc" gives 12. The clamp matters where long is
    // wider than int: 3000000000 becomes INT_MAX instead of wrapping to a negative number.
    long v = strtol(NextValue(), nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// Skips (and keeps) what remains of the line; a closing brace on it still ends the shader.
static void SkipRestOfLine()
{
    while (MoreTokensOnLine() && strcmp(token, "}") && GetShaderTokenAppend(false))
    {
    }
}

// "(" then n numbers then ")".
static void Parse1DMatrixAppend(int n, float *out)
{
    // The opening parenthesis may stand on a later line than the keyword, and so may the closing
    // one after the numbers. Both must be tokens of their own.
    if (!GetShaderTokenAppend(true) || strcmp(token, "("))
        FatalError("Parse1DMatrixAppend(): line %d: ( not found!", scriptLine);
    int line = scriptLine; // looking ahead may move to the next line
    for (int i = 0; i < n; i++)
    {
        // All n numbers must be on the line of the "(". Too few of them is fatal, and so is an
        // extra one, since it is found where ")" is expected.
        if (!MoreTokensOnLine() || !GetShaderTokenAppend(false))
            FatalError("Parse1DMatrixAppend(): line %d: Number not found!", line);
        out[i] = static_cast<float>(ParseNumber(token));
    }
    if (!GetShaderTokenAppend(true) || strcmp(token, ")"))
        FatalError("Parse1DMatrixAppend(): line %d: ) not found!", scriptLine);
}

// A heap copy for a record's text pointer (the previous one is released).
static void SetShaderString(char **field, const char *text)
{
    // The old string is freed before the new one is copied, so text must not be the field's own
    // string. A null text just empties the field.
    free(*field);
    *field = text ? CopyString(text) : nullptr;
}

// An image path field: the token, ".tga" appended when it has no extension.
static void SetImagePath(char *field, const char *path)
{
    char buffer[MAX_OS_PATH];
    // The 8 bytes held back leave room for ".tga" and its terminating zero, even when the path has
    // been cut to fit.
    snprintf(buffer, sizeof(buffer) - 8, "%s", path);
    AppendExtensionIfNone(buffer, ".tga");
    if (!CopyShaderField(field, buffer, "Image path"))
        field[0] = 0; // a cut path names another file
}

// For words the compiler applies by itself, such as "sky" or "detail". The lookup's result is
// dropped, so an unknown word passes without the warning ParseSurfaceParm gives.
static void ApplySurfaceParmWord(shader_info_t *si, const char *name)
{
    LookupSurfaceParm(name, &si->contentFlags, &si->surfaceFlags, &si->compileFlags);
}

// Keywords ---------------------------------------------------------------------------------------

typedef void (*shader_keyword_fn)(shader_info_t *si, const char *keyword);

// One table row. When parse is called, token still holds the keyword, so the handler's first
// NextValue gives the first value after it. The keyword is passed along because several rows can
// share one handler.
struct shader_keyword_t
{
    const char *name;
    shader_keyword_fn parse;
    bool keepsLine; // the rest of the line is not skipped afterwards
};

static void ParseSurfaceParm(shader_info_t *si, const char *)
{
    const char *name = NextValue();
    if (!LookupSurfaceParm(name, &si->contentFlags, &si->surfaceFlags, &si->compileFlags))
        LevelPrintf(PRINT_WARNING, "WARNING: Unknown surfaceparm: \"%s\"\n", name);
}

static void ParseFogParms(shader_info_t *si, const char *)
{
    // Only the keyword's presence is recorded. Its values are not interpreted here, but
    // SkipRestOfLine still puts them in the kept text.
    si->fogParms = 1;
}
static void ParsePolygonOffset(shader_info_t *si, const char *)
{
    si->polygonOffset = 1;
}
static void ParseTessSize(shader_info_t *si, const char *)
{
    si->subdivisions = NextFloat();
}

static void ParseCull(shader_info_t *si, const char *)
{
    const char *mode = NextValue();
    // Other modes change nothing, so a later "cull front" does not undo an earlier "cull none" or
    // one taken from a base shader.
    if (!StrCaseCompare(mode, "none") || !StrCaseCompare(mode, "disable") ||
        !StrCaseCompare(mode, "twosided"))
        si->twoSided = 1;
}

static void ParseDeformVertexes(shader_info_t *si, const char *)
{
    const char *kind = NextValue();
    // Comparing 10 characters makes this a prefix test, so "autosprite2" is accepted too.
    if (!StrNCaseCompare(kind, "autosprite", 10))
    {
        si->autosprite = 1;
        ApplySurfaceParmWord(si, "detail");
        si->noClip = 1;
        si->notjunc = 1;
    }
    else if (!StrCaseCompare(kind, "move"))
    {
        vec3_t amount;
        for (int i = 0; i < 3; i++)
            amount[i] = NextFloat();
        NextValue(); // wave function
        float base = NextFloat();
        float amplitude = NextFloat();
        // Widens the bounds by the movement. An amount of (0, 0, 8) with base 1 and amplitude 2
        // adds 8 to mins[2] and 24 to maxs[2]. The sums accumulate over several "move" lines.
        for (int i = 0; i < 3; i++)
        {
            si->mins[i] += amount[i] * base;
            si->maxs[i] += amount[i] * (base + amplitude);
        }
    }
}

static void ParseLight(shader_info_t *si, const char *)
{
    // The keyword's own value is not read: the game profile supplies the flare shader. It shares
    // the field with kr3map_flareShader, so whichever line comes last wins.
    SetShaderString(&si->flareShader, game->flareShader);
}

static void ParseDamageShader(shader_info_t *si, const char *)
{
    const char *name = NextValue();
    // An empty name leaves any earlier damage shader in place.
    if (name[0])
        SetShaderString(&si->damageShader, name);
    NextValue(); // health, not used here
}

static void ParseImplicit(shader_info_t *si, const char *keyword)
{
    si->implicitMap = !StrCaseCompare(keyword, "implicitMap")    ? IM_OPAQUE
                      : !StrCaseCompare(keyword, "implicitMask") ? IM_MASKED
                                                                 : IM_BLEND;
    const char *image = NextValue();
    // "-" stands for the shader's own name: "textures/a/b" gives "textures/a/b.tga". A name
    // written out is stored as it is, with no extension added.
    if (!strcmp(image, "-"))
    {
        char path[MAX_OS_PATH];
        snprintf(path, sizeof(path), "%s.tga", si->shader);
        if (!CopyShaderField(si->implicitImagePath, path, "Image path"))
            si->implicitImagePath[0] = 0;
    }
    else if (!CopyShaderField(si->implicitImagePath, image, "Image path"))
        si->implicitImagePath[0] = 0;
}

static void ParseEditorImage(shader_info_t *si, const char *)
{
    SetImagePath(si->editorImagePath, NextValue());
}
static void ParseNormalImage(shader_info_t *si, const char *)
{
    SetImagePath(si->normalImagePath, NextValue());
}
static void ParseLightImage(shader_info_t *si, const char *)
{
    SetImagePath(si->lightImagePath, NextValue());
}

static void ParseSkyParms(shader_info_t *si, const char *)
{
    const char *base = NextValue();
    // "-" and "full" mean there is no image base, so neither the base nor the light image is
    // touched for them.
    if (StrCaseCompare(base, "-") && StrCaseCompare(base, "full") &&
        CopyShaderField(si->skyParmsImageBase, base, "Sky image base"))
    {
        // Base "env/sky" gives the light image "env/sky_up.tga", but only if none is set yet. As
        // ParseLightImage overwrites the field, an explicit kr3map_lightImage wins whether it
        // comes before or after this line.
        if (!si->lightImagePath[0])
        {
            char path[MAX_OS_PATH];
            snprintf(path, sizeof(path), "%s_up.tga", si->skyParmsImageBase);
            if (!CopyShaderField(si->lightImagePath, path, "Image path"))
                si->lightImagePath[0] = 0;
        }
    }
    NextValue(); // cloud height
    NextValue(); // inner box
}

static void ParseSun(shader_info_t *si, const char *keyword)
{
    // Read into a local record first: a fatal value leaves nothing allocated.
    sun_spec_t read;
    memset(&read, 0, sizeof(read));
    sun_spec_t *sun = &read;
    // The style, like the filter radius below, is taken from the record as it stands now.
    // kr3map_lightStyle and kr3map_lightmapFilterRadius affect a sun only when they come before
    // its line.
    sun->style = si->lightStyle;
    for (int i = 0; i < 3; i++)
        sun->color[i] = NextFloat();
    // After this only the proportions of the color count, and the strength of the sun comes from
    // photons alone.
    Vec3NormalizeInPlace(sun->color);
    sun->photons = NextFloat();
    float a = NextFloat() * DEG_TO_RAD;
    float e = NextFloat() * DEG_TO_RAD;
    // Turns the horizontal angle a and the elevation e into a vector of length 1. Angles 0 and 90
    // give (0, 0, 1), straight up; 90 and 0 give (0, 1, 0).
    sun->direction[0] = cosf(a) * cosf(e);
    sun->direction[1] = sinf(a) * cosf(e);
    sun->direction[2] = sinf(e);
    sun->filterRadius = si->lightFilterRadius;
    sun->numSamples = 1;
    // Only the extended keyword takes these two values, and both are optional. Without them
    // deviance stays 0 from the memset and numSamples stays 1.
    if (!StrCaseCompare(keyword, "kr3map_sunExt") && MoreTokensOnLine())
    {
        sun->deviance = NextFloat() * DEG_TO_RAD;
        if (MoreTokensOnLine())
            sun->numSamples = NextInt();
    }
    // The record is linked in at the head, so a shader with several suns lists the last one in the
    // script first.
    sun = static_cast<sun_spec_t *>(safe_malloc(sizeof(sun_spec_t)));
    *sun = read;
    sun->next = si->sun;
    si->sun = sun;
    ApplySurfaceParmWord(si, "sky");
}

// kr3map_ keywords.

static void ParseBaseShader(shader_info_t *si, const char *)
{
    char name[MAX_SHADER_NAME];
    // The name is copied out of token before the lookup, which then works on a buffer that no
    // later read can change.
    CopyShaderField(name, NextValue(), "Shader name");
    // Image warnings are held back during the lookup of the base only, and the earlier setting is
    // put back whatever it was.
    bool oldWarn = warnImage;
    warnImage = false;
    shader_info_t *base = ShaderInfoForName(name);
    warnImage = oldWarn;
    // Copying a record over itself would also free its texts and lists before they could be
    // copied.
    if (base == si)
        return; // a shader cannot derive from itself

    char own[MAX_SHADER_NAME];
    strcpy(own, si->shader);
    // This replaces the whole record, so keywords read before kr3map_baseShader are lost and those
    // after it override the base. The shader's name is the one thing carried across, through own.
    CopyShaderInfoDeep(si, base);
    strcpy(si->shader, own);
    // Size and finished state belong to the base, so they are cleared for this shader to get its
    // own. A kr3map_textureSize line must therefore come after the base shader line.
    si->shaderWidth = si->shaderHeight = 0;
    si->finished = 0;
}

static void ParseSurfaceModel(shader_info_t *si, const char *)
{
    surface_model_t read; // allocated once every value is read: a fatal value leaves nothing behind
    memset(&read, 0, sizeof(read));
    surface_model_t *model = &read;
    CopyShaderField(model->model, NextValue(), "Model name");
    model->density = NextFloat();
    model->odds = NextFloat();
    model->minScale = NextFloat();
    model->maxScale = NextFloat();
    model->minAngle = NextFloat();
    model->maxAngle = NextFloat();
    // Only the first character is looked at: "1" turns orientation on, and "0" or a word leaves it
    // off.
    model->oriented = NextValue()[0] == '1';
    model = static_cast<surface_model_t *>(safe_malloc(sizeof(surface_model_t)));
    *model = read;
    // Added at the head, so models end up in reverse script order; ParseFoliage does the same with
    // its list.
    model->next = si->surfaceModel;
    si->surfaceModel = model;
}

static void ParseFoliage(shader_info_t *si, const char *)
{
    foliage_t read; // allocated once every value is read: a fatal value leaves nothing behind
    memset(&read, 0, sizeof(read));
    foliage_t *foliage = &read;
    CopyShaderField(foliage->model, NextValue(), "Model name");
    foliage->scale = NextFloat();
    foliage->density = NextFloat();
    foliage->odds = NextFloat();
    foliage->inverseAlpha = NextInt();
    foliage = static_cast<foliage_t *>(safe_malloc(sizeof(foliage_t)));
    *foliage = read;
    foliage->next = si->foliage;
    si->foliage = foliage;
}

static void ParseBounce(shader_info_t *si, const char *)
{
    si->bounceScale = NextFloat();
}

static void ParseSkyLight(shader_info_t *si, const char *)
{
    si->skyLightValue = NextFloat();
    si->skyLightIterations = NextInt();
    // Low values are raised rather than refused: "-5 1" ends up as light value 0 with 2
    // iterations.
    if (si->skyLightValue < 0.0f)
        si->skyLightValue = 0.0f;
    if (si->skyLightIterations < 2)
        si->skyLightIterations = 2;
}

static void ParseSurfaceLight(shader_info_t *si, const char *)
{
    si->value = NextFloat();
}

static void ParseLightStyle(shader_info_t *si, const char *)
{
    int style = NextInt();
    // Clamping has to come before the cast, which would otherwise wrap 300 to 44. With it, 300
    // becomes 255 and -1 becomes 0.
    si->lightStyle = static_cast<uint8_t>(style < 0 ? 0 : style > 255 ? 255 : style);
}

static void ParseLightRGB(shader_info_t *si, const char *)
{
    for (int i = 0; i < 3; i++)
        si->color[i] = NextFloat();
    ScaleColorToUnit(si->color, si->color);
}

static void ParseLightSubdivide(shader_info_t *si, const char *)
{
    // Read as an integer although the field is a float, so "64.5" gives 64.
    si->lightSubdivide = static_cast<float>(NextInt());
}

static void ParseBacksplash(shader_info_t *si, const char *)
{
    // The first value is a percentage: 5 is stored as 0.05. The distance is stored unscaled.
    si->backsplashFraction = NextFloat() * 0.01f;
    si->backsplashDistance = NextFloat();
}

static void ParseLightmapSampleSize(shader_info_t *si, const char *)
{
    si->lightmapSampleSize = NextInt();
}
static void ParseLightmapSampleOffset(shader_info_t *si, const char *)
{
    si->lightmapSampleOffset = NextFloat();
}

static void ParseLightmapFilterRadius(shader_info_t *si, const char *)
{
    si->lmFilterRadius = NextFloat();
    si->lightFilterRadius = NextFloat();
}

static void ParseLightmapAxis(shader_info_t *si, const char *)
{
    const char *axis = NextValue();
    // Clearing first keeps at most one axis set and removes one taken from a base shader. After an
    // unknown value the vector stays zero.
    Vec3Clear(si->lightmapAxis);
    if (!StrCaseCompare(axis, "x"))
        si->lightmapAxis[0] = 1.0f;
    else if (!StrCaseCompare(axis, "y"))
        si->lightmapAxis[1] = 1.0f;
    else if (!StrCaseCompare(axis, "z"))
        si->lightmapAxis[2] = 1.0f;
    else
        LevelPrintf(PRINT_WARNING, "WARNING: Unknown value for lightmap axis: %s\n", axis);
}

static bool IsPowerOfTwo(int v)
{
    // v & (v - 1) clears the lowest set bit, which leaves 0 only if there was just one: 128 & 127
    // is 0, but 96 & 95 is 64. The first test rules out zero, which would pass the second, and
    // negative values.
    return v > 0 && (v & (v - 1)) == 0;
}

static void ParseLightmapSize(shader_info_t *si, const char *)
{
    si->lmCustomWidth = NextInt();
    si->lmCustomHeight = NextInt();
    // Width and height may differ, but one bad value replaces both: "256 100" falls back to
    // lightmapCustomSize in each direction.
    if (!IsPowerOfTwo(si->lmCustomWidth) || !IsPowerOfTwo(si->lmCustomHeight))
    {
        LevelPrintf(PRINT_WARNING, "WARNING: Non power-of-two lightmap size specified (%d, %d)\n",
                    si->lmCustomWidth, si->lmCustomHeight);
        si->lmCustomWidth = si->lmCustomHeight = lightmapCustomSize;
    }
}

static void ParseLightmapBrightness(shader_info_t *si, const char *)
{
    // kr3map_lightmapGamma is handled here too and sets the same field. A negative value means the
    // neutral 1, while 0 is kept.
    si->lmBrightness = NextFloat();
    if (si->lmBrightness < 0.0f)
        si->lmBrightness = 1.0f;
}

static void ParseVertexScale(shader_info_t *si, const char *)
{
    si->vertexScale = NextFloat();
}
static void ParseFlareShader(shader_info_t *si, const char *)
{
    SetShaderString(&si->flareShader, NextValue());
}

static void ParseOtherShader(shader_info_t *si, const char *keyword)
{
    // The last case takes kr3map_remapShader, the only other keyword the table sends here. A
    // further one would need a case of its own.
    char **field = !StrCaseCompare(keyword, "kr3map_backShader")    ? &si->backShader
                   : !StrCaseCompare(keyword, "kr3map_cloneShader") ? &si->cloneShader
                                                                    : &si->remapShader;
    SetShaderString(field, NextValue());
}

static void ParseOffset(shader_info_t *si, const char *)
{
    si->offset = NextFloat();
}

static void ParseFur(shader_info_t *si, const char *)
{
    si->furNumLayers = NextInt();
    si->furOffset = NextFloat();
    si->furFade = NextFloat();
}

// Switches on a whole set of options at once. The shade angle is overwritten even if it was set
// earlier, so kr3map_shadeAngle must come after this keyword to have effect.
static void ParseTerrain(shader_info_t *si, const char *)
{
    si->legacyTerrain = 1;
    si->shadeAngleDegrees = 179.0f;
    si->noClip = 1;
    si->notjunc = 1;
    si->indexed = 1;
    si->nonplanar = 1;
    si->forceMeta = 1;
}

static void ParseForceMeta(shader_info_t *si, const char *)
{
    si->forceMeta = 1;
}
static void ParseShadeAngle(shader_info_t *si, const char *)
{
    si->shadeAngleDegrees = NextFloat();
}

static void ParseTextureSize(shader_info_t *si, const char *)
{
    si->shaderWidth = NextInt();
    si->shaderHeight = NextInt();
}

static void ParseTcGen(shader_info_t *si, const char *)
{
    const char *method = NextValue();
    si->tcGen = 1;
    bool vector = !StrCaseCompare(method, "vector");
    bool inverse = !StrCaseCompare(method, "ivector");
    if (!vector && !inverse)
    {
        LevelPrintf(PRINT_WARNING, "WARNING: Unknown kr3map_tcGen method: %s\n", method);
        // Vectors left by an earlier line or copied from a base shader must not stay in use after
        // an unknown method.
        Vec3Clear(si->vecs[0]);
        Vec3Clear(si->vecs[1]);
        return;
    }
    Parse1DMatrixAppend(3, si->vecs[0]);
    Parse1DMatrixAppend(3, si->vecs[1]);
    // "ivector" gives the texture's extent in units instead of the factor: ( 256 0 0 ) becomes
    // (0.00390625, 0, 0). Zero components stay zero, which avoids a division by zero.
    if (inverse)
        for (int v = 0; v < 2; v++)
            for (int i = 0; i < 3; i++)
                si->vecs[v][i] = si->vecs[v][i] != 0.0f ? 1.0f / si->vecs[v][i] : 0.0f;
}

// One method name serves color and alpha keywords alike, but each has its own kind and its own
// number of values.
struct color_mod_method_t
{
    const char *name;
    int colorKind, alphaKind;
    int values; // 0, 1 or 3 (a vector in parentheses)
    int alphaValues;
};

static const color_mod_method_t colorModMethods[] = {
    {"set", CM_COLOR_SET, CM_ALPHA_SET, 3, 1},
    {"const", CM_COLOR_SET, CM_ALPHA_SET, 3, 1},
    {"scale", CM_COLOR_SCALE, CM_ALPHA_SCALE, 3, 1},
    {"dotProduct", CM_COLOR_DOT_PRODUCT, CM_ALPHA_DOT_PRODUCT, 3, 3},
    {"dotProduct2", CM_COLOR_DOT_PRODUCT_2, CM_ALPHA_DOT_PRODUCT_2, 3, 3},
    {"volume", CM_VOLUME, CM_VOLUME, 0, 0},
};

static void ParseColorMod(shader_info_t *si, const char *keyword)
{
    // Linked into the shader before its values are read, so after a fatal value the record still
    // belongs to the shader. The memset also ends the list and leaves data at 0 where no value is
    // read.
    color_mod_t *mod = static_cast<color_mod_t *>(safe_malloc(sizeof(color_mod_t)));
    memset(mod, 0, sizeof(*mod));
    // Walks to the end so that the modifiers stay in script order, unlike suns and models, which
    // are added at the head.
    color_mod_t **tail = &si->colorMod;
    while (*tail)
        tail = &(*tail)->next;
    *tail = mod;

    // Every other keyword sent here, the rgb and color ones, counts as color.
    bool alpha = !StrCaseCompare(keyword, "kr3map_alphaGen") || !StrCaseCompare(keyword, "kr3map_alphaMod");
    const char *method = NextValue();
    for (const color_mod_method_t &m : colorModMethods)
    {
        if (StrCaseCompare(method, m.name))
            continue;
        mod->type = alpha ? m.alphaKind : m.colorKind;
        int values = alpha ? m.alphaValues : m.values;
        // A single value is written bare and a vector in parentheses: "kr3map_alphaMod scale 0.5"
        // sets data[0] to 0.5, while "kr3map_rgbMod scale ( 1 0.5 0.5 )" fills all three. "volume"
        // reads nothing.
        if (values == 1)
            mod->data[0] = NextFloat();
        else if (values == 3)
            Parse1DMatrixAppend(3, mod->data);
        return;
    }
    LevelPrintf(PRINT_WARNING, "WARNING: Unknown colorMod method: %s\n", method);
}

static void ParseTcMod(shader_info_t *si, const char *)
{
    const char *method = NextValue();
    if (!StrCaseCompare(method, "translate") || !StrCaseCompare(method, "shift") ||
        !StrCaseCompare(method, "offset"))
    {
        // The values go through variables because C++ does not fix the order in which call
        // arguments are evaluated, so s and t could be read swapped. The scale case does this for
        // the same reason.
        float s = NextFloat();
        float t = NextFloat();
        TexMatrixTranslate(si->mod, s, t);
    }
    else if (!StrCaseCompare(method, "scale"))
    {
        float s = NextFloat();
        float t = NextFloat();
        TexMatrixScale(si->mod, s, t);
    }
    else if (!StrCaseCompare(method, "rotate"))
        TexMatrixRotate(si->mod, NextFloat());
    else
        LevelPrintf(PRINT_WARNING, "WARNING: Unknown kr3map_tcMod method: %s\n", method);
}

static void ParseFogDir(shader_info_t *si, const char *)
{
    Parse1DMatrixAppend(3, si->fogDir);
    Vec3NormalizeInPlace(si->fogDir);
}

// Keywords that only switch a byte flag on.
struct shader_flag_keyword_t
{
    const char *name;
    size_t offset;
};

static const shader_flag_keyword_t flagKeywords[] = {
    {"kr3map_globaltexture", offsetof(shader_info_t, globalTexture)},
    {"kr3map_nonplanar", offsetof(shader_info_t, nonplanar)},
    {"kr3map_noclip", offsetof(shader_info_t, noClip)},
    {"kr3map_notjunc", offsetof(shader_info_t, notjunc)},
    {"kr3map_nofog", offsetof(shader_info_t, noFog)},
    {"kr3map_indexed", offsetof(shader_info_t, indexed)},
    {"kr3map_invert", offsetof(shader_info_t, invert)},
    {"kr3map_lightmapMergable", offsetof(shader_info_t, lmMergable)},
    {"kr3map_noFast", offsetof(shader_info_t, noFast)},
    {"kr3map_patchShadows", offsetof(shader_info_t, patchShadows)},
    {"kr3map_vertexShadows", offsetof(shader_info_t, vertexShadows)},
    {"kr3map_splotchfix", offsetof(shader_info_t, splotchFix)},
    {"kr3map_forceSunlight", offsetof(shader_info_t, forceSunlight)},
    {"kr3map_clipmodel", offsetof(shader_info_t, clipModel)},
    {"kr3map_noVertexLight", offsetof(shader_info_t, noVertexLight)},
};

static bool ParseFlagKeyword(shader_info_t *si, const char *keyword)
{
    for (const shader_flag_keyword_t &flag : flagKeywords)
        if (!StrCaseCompare(keyword, flag.name))
        {
            // Writes exactly one byte, so a field named in flagKeywords must be one byte wide. In
            // a wider one only part of the value would be set.
            reinterpret_cast<uint8_t *>(si)[flag.offset] = 1;
            return true;
        }
    return false;
}

static void ParseNoVertexShadows(shader_info_t *si, const char *)
{
    // Undoes kr3map_vertexShadows, including one taken from a base shader; the later line wins.
    si->vertexShadows = 0;
}
static void ParseInhibitRadius(shader_info_t *si, const char *)
{
    si->inhibitRadius = NextFloat();
}
static void ParseOnlyVertexLighting(shader_info_t *si, const char *)
{
    ApplySurfaceParmWord(si, "pointlight");
}

static void ParseMaterial(shader_info_t *si, const char *)
{
    const char *material = NextValue();
    char name[MAX_OS_PATH];
    // Materials share the surface parameter lookup under a prefixed name, so "wood" is looked up
    // as "*mat_wood". The warning shows the name without the prefix, as the script has it.
    snprintf(name, sizeof(name), "*mat_%s", material);
    if (!LookupSurfaceParm(name, &si->contentFlags, &si->surfaceFlags, &si->compileFlags))
        LevelPrintf(PRINT_WARNING, "WARNING: Unknown material \"%s\"\n", material);
}

static void ParseStyleMarker(shader_info_t *si, const char *keyword)
{
    si->styleMarker = !StrCaseCompare(keyword, "kr3map_styleMarker2") ? 2 : 1;
}

// Engine keywords the compiler reads, and the compiler's own that share their handling.
static const shader_keyword_t shaderKeywords[] = {
    {"surfaceparm", ParseSurfaceParm, false},
    {"fogparms", ParseFogParms, false},
    {"polygonoffset", ParsePolygonOffset, false},
    {"tessSize", ParseTessSize, false},
    {"kr3map_tessSize", ParseTessSize, false},
    {"cull", ParseCull, false},
    {"deformVertexes", ParseDeformVertexes, false},
    {"light", ParseLight, false},
    {"damageShader", ParseDamageShader, false},
    {"implicitMap", ParseImplicit, false},
    {"implicitMask", ParseImplicit, false},
    {"implicitBlend", ParseImplicit, false},
    {"ker_editorImage", ParseEditorImage, false},
    {"kr3map_normalImage", ParseNormalImage, false},
    {"kr3map_lightImage", ParseLightImage, false},
    {"skyParms", ParseSkyParms, false},
    {"sun", ParseSun, true},
    {"kr3map_sun", ParseSun, true},
    {"kr3map_sunExt", ParseSun, true},
};

// The other "kr3map_" keywords (the byte flags are in flagKeywords).
static const shader_keyword_t compilerKeywords[] = {
    {"kr3map_baseShader", ParseBaseShader, false},
    {"kr3map_surfacemodel", ParseSurfaceModel, false},
    {"kr3map_foliage", ParseFoliage, false},
    {"kr3map_bounce", ParseBounce, false},
    {"kr3map_bounceScale", ParseBounce, false},
    {"kr3map_skyLight", ParseSkyLight, false},
    {"kr3map_surfacelight", ParseSurfaceLight, false},
    {"kr3map_lightStyle", ParseLightStyle, false},
    {"kr3map_lightRGB", ParseLightRGB, false},
    {"kr3map_lightSubdivide", ParseLightSubdivide, false},
    {"kr3map_backsplash", ParseBacksplash, false},
    {"kr3map_lightmapSampleSize", ParseLightmapSampleSize, false},
    {"kr3map_lightmapSampleOffset", ParseLightmapSampleOffset, false},
    {"kr3map_lightmapFilterRadius", ParseLightmapFilterRadius, false},
    {"kr3map_lightmapAxis", ParseLightmapAxis, false},
    {"kr3map_lightmapSize", ParseLightmapSize, false},
    {"kr3map_lightmapBrightness", ParseLightmapBrightness, false},
    {"kr3map_lightmapGamma", ParseLightmapBrightness, false},
    {"kr3map_vertexScale", ParseVertexScale, false},
    {"kr3map_flare", ParseFlareShader, false},
    {"kr3map_flareShader", ParseFlareShader, false},
    {"kr3map_backShader", ParseOtherShader, false},
    {"kr3map_cloneShader", ParseOtherShader, false},
    {"kr3map_remapShader", ParseOtherShader, false},
    {"kr3map_offset", ParseOffset, false},
    {"kr3map_fur", ParseFur, false},
    {"kr3map_terrain", ParseTerrain, false},
    {"kr3map_forceMeta", ParseForceMeta, false},
    {"kr3map_shadeAngle", ParseShadeAngle, false},
    {"kr3map_textureSize", ParseTextureSize, false},
    {"kr3map_tcGen", ParseTcGen, false},
    {"kr3map_colorGen", ParseColorMod, false},
    {"kr3map_colorMod", ParseColorMod, false},
    {"kr3map_rgbGen", ParseColorMod, false},
    {"kr3map_rgbMod", ParseColorMod, false},
    {"kr3map_alphaGen", ParseColorMod, false},
    {"kr3map_alphaMod", ParseColorMod, false},
    {"kr3map_tcMod", ParseTcMod, false},
    {"kr3map_fogDir", ParseFogDir, false},
    {"kr3map_noVertexShadows", ParseNoVertexShadows, false},
    {"kr3map_inhibitRadius", ParseInhibitRadius, false},
    {"kr3map_noshadow", ParseInhibitRadius, false},
    {"kr3map_onlyVertexLighting", ParseOnlyVertexLighting, false},
    {"kr3map_material", ParseMaterial, false},
    {"kr3map_styleMarker", ParseStyleMarker, false},
    {"kr3map_styleMarker2", ParseStyleMarker, false},
};

// Keywords only the engine reads; the compiler leaves them alone without a word, as it does every editor
// keyword ("ker" prefix).
static const char *const engineOnlyKeywords[] = {
    "nomipmaps",         "nopicmip",          "entityMergable",      "portal", "sort", "clampTime",
    "kr3map_fancywater", "kr3map_cheapwater", "kr3map_nofancywater",
};

// Off unless set elsewhere; while it is off, unknown keywords are skipped without a message.
bool warnUnknownShaderKeywords;

// The unknown keywords already reported for the script being parsed.
static std::unordered_set<std::string> reportedKeywords;
// Borrowed from the caller of ParseShaders, not copied, so it is good only while that call runs.
static const char *scriptName = ""; // the script being parsed, for messages

// Says once per script that a keyword means nothing to the compiler or the engine.
static void ReportUnknownKeyword(const shader_info_t *si, const char *keyword)
{
    // The prefix test covers the editor keywords. "kr3map_" does not start with "ker", so a
    // misspelled compiler keyword is still reported.
    if (!warnUnknownShaderKeywords || !StrNCaseCompare(keyword, "ker", 3))
        return;
    for (const char *known : engineOnlyKeywords)
        if (!StrCaseCompare(keyword, known))
            return;
    // Keywords match without regard to case, so the set holds them in lower case; otherwise "Foo"
    // and "foo" would be reported separately. The unsigned char cast is needed because tolower is
    // undefined for negative values other than EOF.
    std::string folded(keyword);
    for (char &c : folded)
        c = (char)tolower((unsigned char)c);
    // insert tells in second whether the entry is new, so a repeated keyword stops here.
    if (!reportedKeywords.insert(folded).second)
        return;
    LevelPrintf(PRINT_WARNING, "WARNING: unknown shader keyword \"%s\" in %s (shader %s first), ignored\n",
                keyword, scriptName, si->shader);
}

// Linear search without regard to case; the first match wins and null means not found. The table's
// size comes from its type, so a new row needs no count changed.
template <size_t N>
static const shader_keyword_t *FindKeyword(const shader_keyword_t (&table)[N], const char *name)
{
    for (const shader_keyword_t &k : table)
        if (!StrCaseCompare(name, k.name))
            return &k;
    return nullptr;
}

// One keyword outside the stages (token holds it); false when the rest of its line stays.
static bool ParseKeyword(shader_info_t *si)
{
    // The handlers read their values into token, so the keyword has to be copied first to remain
    // available to them.
    char keyword[MAXTOKEN];
    strcpy(keyword, token);
    // This table is tried for every keyword and holds some "kr3map_" names too, such as
    // kr3map_sun. The other two tables are tried only if it has no match and the prefix fits.
    const shader_keyword_t *k = FindKeyword(shaderKeywords, keyword);
    if (!k && !StrNCaseCompare(keyword, "kr3map_", 7))
    {
        if (ParseFlagKeyword(si, keyword))
            return true;
        k = FindKeyword(compilerKeywords, keyword);
    }
    if (!k)
    {
        ReportUnknownKeyword(si, keyword);
        return true; // not the compiler's business
    }
    k->parse(si, keyword);
    // For a sun keyword this is false, so whatever follows its values on the line is read by
    // ParseShaders as the next keyword.
    return !k->keepsLine;
}

// A stage, after its "{": the first image of a map keyword becomes the light image.
static void ParseStage(shader_info_t *si)
{
    static const char *const mapKeywords[] = {"map",          "clampMap", "animMap",
                                              "clampAnimMap", "mapComp",  "mapNoComp"};
    si->hasPasses = 1;
    while (GetShaderTokenAppend(true))
    {
        if (!strcmp(token, "}"))
            break;
        // Once an image is known, the rest of the stage is only read into the kept text. An image
        // keyword placed before the stages thus takes precedence over their maps. The test comes
        // after the one for "}", so the stage still ends.
        if (si->editorImagePath[0] || si->lightImagePath[0] || si->implicitImagePath[0])
            continue;
        bool isMap = false;
        for (const char *word : mapKeywords)
            isMap = isMap || !StrCaseCompare(token, word);
        if (!isMap)
            continue;
        // These two have a number before the first image: "animMap 8 a.tga b.tga" takes a.tga.
        if (!StrCaseCompare(token, "animMap") || !StrCaseCompare(token, "clampAnimMap"))
            GetShaderTokenAppend(false); // frame rate
        GetShaderTokenAppend(false);
        // Names such as "$lightmap" are not image files. The field stays empty for them, so a
        // later map keyword, in this stage or the next, can still supply the image.
        if (token[0] != '*' && token[0] != '$')
            SetImagePath(si->lightImagePath, token);
    }
}

// The shaders of the open script; path names it in messages.
static void ParseShaders(const char *path)
{
    // Holds the shader of the previous round; null in the first one, when there is no text to
    // store yet.
    shader_info_t *si = nullptr;
    ClearText();
    reportedKeywords.clear();
    scriptName = path;
    for (;;)
    {
        // The text is stored at the start of the next round. The last shader gets its text too,
        // since this runs before ReadToken finds the end of the script.
        if (si && shaderTextLength)
        {
            AppendText("\n");
            SetShaderString(&si->shaderText, shaderText);
        }
        ClearText();

        // The name is read without being appended, so the kept text starts at the opening brace.
        if (!ReadToken(true))
            break;
        si = AllocShaderInfo();
        CopyShaderField(si->shader, token, "Shader name");
        // The suffix goes first so that an extension before it comes to the end, where
        // RemoveExtension can drop it: "a/b.tga:kr3map" becomes "a/b.tga", then "a/b".
        if (char *suffix = strstr(si->shader, ":kr3map"))
            *suffix = 0;
        RemoveExtension(si->shader);

        if (!GetShaderTokenAppend(true) || strcmp(token, "{"))
            FatalError(
                "ParseShaderFile(): %s, line %d: { not found!\nFound instead: %s\nLast known shader: %s",
                path, scriptLine, token, si->shader);

        // The end of the script also ends this loop, so a shader with no closing brace keeps what
        // was read up to there.
        while (GetShaderTokenAppend(true))
        {
            if (!strcmp(token, "}"))
                break;
            // a stage's closing brace ends the stage only: a "{" after it on the line opens the next
            if (!strcmp(token, "{"))
                ParseStage(si);
            else if (ParseKeyword(si))
                SkipRestOfLine();
        }
    }
}

void ParseShaderFile(const char *path)
{
    // Index 0 opens the first of the files that match the path; LoadShaderScripts uses higher ones
    // to go through all matches of the shader list.
    OpenScript(path, 0);
    ParseShaders(path);
}

void ParseShaderBuffer(const char *name, const char *text, int length)
{
    ParseFromMemoryBuffer(text, length);
    ParseShaders(name);
}

void LoadShaderScripts()
{
    // Must come before any script is parsed, because surfaceparm words are looked up as soon as
    // they are read.
    if (useCustomInfoParms)
        LoadCustomInfoParms();

    char listPath[MAX_OS_PATH];
    snprintf(listPath, sizeof(listPath), "%s/shaderlist.txt", game->shaderDir);
    // Static so that the pointers outlive a fatal error that leaves this function early, and the
    // next load can free them.
    static char *names[MAX_SHADER_FILES];
    for (char *&name : names) // what a fatal error in an earlier load left behind
    {
        free(name);
        name = nullptr;
    }
    int numNames = 0;
    // Every shader list found under this path is read, and the names are merged in order of first
    // mention.
    int matches = CountFileMatches(listPath);
    for (int i = 0; i < matches; i++)
    {
        OpenScript(listPath, i);
        while (ReadToken(true))
        {
            bool known = false;
            // A script named in two lists would otherwise be parsed twice and its shaders
            // allocated twice. The comparison is case-sensitive.
            for (int n = 0; n < numNames && !known; n++)
                known = !strcmp(names[n], token);
            if (known)
                continue;
            // Checked before storing, so numNames never goes past the array. Duplicates were
            // dropped above and do not count towards the limit.
            if (numNames == MAX_SHADER_FILES)
                FatalError("MAX_SHADER_FILES (%d) reached, trim your shaderlist.txt!", MAX_SHADER_FILES);
            names[numNames++] = CopyString(token);
        }
    }

    // Scripts are parsed only after all lists have been read, as both go through the same
    // OpenScript and token.
    for (int n = 0; n < numNames; n++)
    {
        char path[MAX_OS_PATH];
        // List entries have neither directory nor extension: "base" with shader directory
        // "scripts" gives "scripts/base.shader".
        snprintf(path, sizeof(path), "%s/%s.shader", game->shaderDir, names[n]);
        ParseShaderFile(path);
        free(names[n]);
        // Without this the next load would free the same name a second time in its clean-up loop.
        names[n] = nullptr;
    }
    LevelPrintf(PRINT_VERBOSE, "%9d shaderInfo\n", numShaderInfo);
}
