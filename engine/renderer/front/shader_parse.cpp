// The shader script parser: general keywords, stages, waveforms, deformations and
// texture-coordinate modifiers into the parse-time working set.
#include "engine/renderer/back/tess.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/back/back_state.h"
#include "engine/core/cvar.h"
#include "engine/shared/k_string.h"
#include "engine/shared/script_text.h"

#include "engine/renderer/back/kgl.h"
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Parses one shader script block into r_parse, the working set that the functions here share.
// R_ClearParseShader must run first; R_ParseShaderText then reads the block token by token,
// passing an inner brace to R_ParseStage and other words to the general keyword table. Each stage
// collects its blend, depth and alpha choices in a stage_parse_t, which R_FinishStage folds into
// state bits at the closing brace. Many bad arguments cost only a warning, but a handler that
// returns false ends the parse, and that result goes up to the caller.
shader_parse_set_t r_parse;
// Not part of r_parse, so R_ClearParseShader leaves it alone and the last kr3map_sun line parsed
// is the one that holds.
render_sun_t r_sun;

// An alias into r_parse: clearing r_parse also resets the shader that the handlers fill.
static render_shader_t &shader = r_parse.shader;

// The number of %s in format has to match the strings given, one without b and two with it.
static void R_Warn(const char *format, const char *a, const char *b = nullptr)
{
    if (b)
        re_services.Printf(PRINT_WARNING, format, a, b);
    else
        re_services.Printf(PRINT_WARNING, format, a);
}

static bool R_Is(const char *token, const char *word)
{
    return !K_CompareNoCase(token, word);
}

// The next argument on the keyword's line, "" at its end.
static const char *R_Arg(const char **cursor)
{
    return Com_ReadToken(cursor, false);
}

// The rest of an unknown keyword's line: scripts written for other tools carry keywords of
// their own, which cost a warning, not the shader. A brace on that line still counts.
static void R_SkipUnknownLine(const char **cursor)
{
    for (;;)
    {
        // Keeping the position before each token lets a brace be put back, so the caller reads it
        // again and the nesting stays right.
        const char *before = *cursor;
        const char *token = R_Arg(cursor);
        if (!token[0])
            return;
        if (!strcmp(token, "{") || !strcmp(token, "}"))
        {
            *cursor = before;
            return;
        }
    }
}

// Script numbers read as cvar values are: "C" locale, no infinities or NaN.
static float R_Number(const char *token)
{
    return Cvar_ParseFloat(token);
}

// A colour factor to a byte: × 255 truncated; values no int can hold clamp first.
static uint8_t R_ColorByte(float factor)
{
    // A factor of 0.5 gives 127.5 and so 127. Above 1 the byte cast keeps the low eight bits: 2.0
    // gives 510, stored as 254.
    float v = factor * 255;
    // The comparison is negated so that a NaN, which fails every comparison, ends here as 0 too.
    if (!(v > -2147483648.0f))
        return 0;
    if (v >= 2147483647.0f)
        return 255;
    return (uint8_t)(int)v;
}

// Has to run before each parse: the handlers rely on counters such as numDeforms and numTexMods
// starting at zero, and on the texMods pointers set here.
void R_ClearParseShader(const char *name, int lightmapIndex)
{
    memset(&r_parse, 0, sizeof(r_parse));
    snprintf(shader.name, sizeof(shader.name), "%s", name);
    shader.lightmapIndex = lightmapIndex;
    // The clear has nulled these pointers. R_ParseTcMod writes through them, each stage into its
    // own row of r_parse.texMods.
    for (int i = 0; i < MAX_SHADER_STAGES; i++)
        r_parse.stages[i].bundles[0].texMods = r_parse.texMods[i];
    shader.needsNormal = shader.needsST1 = shader.needsST2 = shader.needsColor = 1;
}

// Reads count numbers between parentheses. Elements read before a failure stay in v, so a caller
// that ignores the result gets a partly filled vector.
static bool R_ParseVector(const char **cursor, int count, float *v)
{
    if (strcmp(R_Arg(cursor), "("))
    {
        R_Warn("WARNING: missing parenthesis in shader '%s'\n", shader.name);
        return false;
    }
    for (int i = 0; i < count; i++)
    {
        const char *token = R_Arg(cursor);
        if (!token[0])
        {
            R_Warn("WARNING: missing vector element in shader '%s'\n", shader.name);
            return false;
        }
        v[i] = R_Number(token);
    }
    if (strcmp(R_Arg(cursor), ")"))
    {
        R_Warn("WARNING: missing parenthesis in shader '%s'\n", shader.name);
        return false;
    }
    return true;
}

static const struct
{
    const char *name;
    int func;
} r_genFuncs[] = {{"sin", GF_SIN},
                  {"square", GF_SQUARE},
                  {"triangle", GF_TRIANGLE},
                  {"sawtooth", GF_SAWTOOTH},
                  {"inversesawtooth", GF_INVERSE_SAWTOOTH},
                  {"noise", GF_NOISE}};

// Reads a function name and then base, amplitude, phase and frequency. It returns nothing: a line
// that breaks off leaves the remaining fields as they were, and the callers set their kind or
// generator all the same.
static void R_ParseWaveForm(const char **cursor, wave_form_t *wave)
{
    const char *token = R_Arg(cursor);
    if (!token[0])
    {
        R_Warn("WARNING: missing waveform parm in shader '%s'\n", shader.name);
        return;
    }
    // Zero means that no name has matched, so the GF_ values in the table must not be zero.
    wave->func = 0;
    for (const auto &row : r_genFuncs)
        if (R_Is(token, row.name))
            wave->func = row.func;
    if (!wave->func)
    {
        // An unknown name becomes a sine, and the four numbers are still read, so the arguments
        // are used up as for a known one.
        R_Warn("WARNING: invalid genfunc name '%s' in shader '%s'\n", token, shader.name);
        wave->func = GF_SIN;
    }
    float *fields[4] = {&wave->base, &wave->amplitude, &wave->phase, &wave->frequency};
    for (float *field : fields)
    {
        token = R_Arg(cursor);
        if (!token[0])
        {
            R_Warn("WARNING: missing waveform parm in shader '%s'\n", shader.name);
            return;
        }
        *field = R_Number(token);
    }
}

// Reads count numbers into out; false (with the message) when one is missing.
static bool R_ParseNumbers(const char **cursor, float *const *out, int count, const char *missing)
{
    // Numbers in front of a missing one are already stored when this returns false, so callers set
    // their kind only on true.
    for (int i = 0; i < count; i++)
    {
        const char *token = R_Arg(cursor);
        if (!token[0])
        {
            R_Warn(missing, shader.name);
            return false;
        }
        *out[i] = R_Number(token);
    }
    return true;
}

// The slot is taken before the subtype is known. If the subtype is unknown or its numbers are
// incomplete, the slot stays counted, with the zero kind left by R_ClearParseShader.
static void R_ParseDeform(const char **cursor)
{
    const char *token = R_Arg(cursor);
    if (!token[0])
    {
        R_Warn("WARNING: missing deform parm in shader '%s'\n", shader.name);
        return;
    }
    if (shader.numDeforms == MAX_SHADER_DEFORMS)
    {
        R_Warn("WARNING: MAX_SHADER_DEFORMS in '%s'\n", shader.name);
        return;
    }
    vertex_deform_t *deform = &shader.deforms[shader.numDeforms++];
    static const char *missing = "WARNING: missing deformVertexes parm in shader '%s'\n";
    if (R_Is(token, "projectionShadow"))
        deform->kind = DEFORM_PROJECTION_SHADOW;
    else if (R_Is(token, "autosprite"))
        deform->kind = DEFORM_AUTOSPRITE;
    else if (R_Is(token, "autosprite2"))
        deform->kind = DEFORM_AUTOSPRITE2;
    else if (!K_CompareNoCaseN(token, "text", 4))
    {
        // The first four letters have matched, so token[4] is at worst the terminator. "text3"
        // gives DEFORM_TEXT0 + 3, while "text" and "text9" give DEFORM_TEXT0. The eight text kinds
        // must therefore have consecutive values.
        int digit = token[4] - '0';
        deform->kind = DEFORM_TEXT0 + (digit >= 0 && digit <= 7 ? digit : 0);
    }
    else if (R_Is(token, "bulge"))
    {
        float *fields[] = {&deform->bulgeWidth, &deform->bulgeHeight, &deform->bulgeSpeed};
        if (R_ParseNumbers(cursor, fields, 3, "WARNING: missing deformVertexes bulge parm in shader '%s'\n"))
            deform->kind = DEFORM_BULGE;
    }
    else if (R_Is(token, "wave"))
    {
        token = R_Arg(cursor);
        if (!token[0])
        {
            R_Warn(missing, shader.name);
            return;
        }
        // The script gives a divisor and the deform keeps its inverse, so 100 becomes a spread of
        // 0.01. Zero has no inverse and gets a spread of 100 instead.
        float div = R_Number(token);
        if (div == 0)
        {
            R_Warn("WARNING: illegal div value of 0 in deformVertexes command for shader '%s'\n",
                   shader.name);
            deform->spread = 100;
        }
        else
            deform->spread = 1.0f / div;
        R_ParseWaveForm(cursor, &deform->wave);
        deform->kind = DEFORM_WAVE;
    }
    else if (R_Is(token, "normal"))
    {
        // Only two fields of the wave are filled here; this subtype takes no function name.
        float *fields[] = {&deform->wave.amplitude, &deform->wave.frequency};
        if (R_ParseNumbers(cursor, fields, 2, missing))
            deform->kind = DEFORM_NORMALS;
    }
    else if (R_Is(token, "move"))
    {
        float *fields[] = {&deform->moveVector[0], &deform->moveVector[1], &deform->moveVector[2]};
        // The vector comes first and the waveform after it. A short vector returns before the kind
        // is set, whereas a short waveform does not prevent it.
        if (!R_ParseNumbers(cursor, fields, 3, missing))
            return;
        R_ParseWaveForm(cursor, &deform->wave);
        deform->kind = DEFORM_MOVE;
    }
    else
        R_Warn("WARNING: unknown deformVertexes subtype '%s' found in shader '%s'\n", token, shader.name);
}

// The order of the suffixes fixes which index each side has in outerBox and innerBox.
static const char *const r_skySides[6] = {"rt", "bk", "lf", "ft", "up", "dn"};

// Builds six file names from the box name, so "env/hills" asks for env/hills_rt.tga first. A side
// that is not found gets the default image, so one missing file does not leave a gap in the box.
static void R_LoadSkyBox(const char *box, int wrap, texture_image_t **sides)
{
    for (int i = 0; i < 6; i++)
    {
        char path[MAX_IMAGE_NAME];
        snprintf(path, sizeof(path), "%s_%s.tga", box, r_skySides[i]);
        sides[i] = R_FindImageFile(path, true, true, wrap, false, false);
        if (!sides[i])
            sides[i] = r_images.defaultImage;
    }
}

// Takes the outer box, the cloud height and the inner box in this order, with "-" for a box that
// is not wanted. isSky is set only at the end, so after a line that breaks off the shader is no
// sky, and R_ParseShaderText rejects it if it has neither stages nor the fog flag.
static void R_ParseSkyParms(const char **cursor)
{
    static const char *missing = "WARNING: 'skyParms' missing parameter in shader '%s'\n";
    const char *token = R_Arg(cursor);
    if (!token[0])
        return R_Warn(missing, shader.name);
    // Clamping to the edge keeps texture filtering from mixing in texels of the opposite border,
    // which would show as seams where the sides meet. The inner box repeats instead.
    if (strcmp(token, "-"))
        R_LoadSkyBox(token, GL_CLAMP_TO_EDGE, shader.outerBox);
    token = R_Arg(cursor);
    if (!token[0])
        return R_Warn(missing, shader.name);
    shader.cloudHeight = R_Number(token);
    // A height that reads as zero is replaced before the cloud coordinates are built from it.
    if (!shader.cloudHeight)
        shader.cloudHeight = 512;
    R_BuildCloudTexCoords(shader.cloudHeight);
    token = R_Arg(cursor);
    if (!token[0])
        return R_Warn(missing, shader.name);
    if (strcmp(token, "-"))
        R_LoadSkyBox(token, GL_REPEAT, shader.innerBox);
    shader.isSky = 1;
}

struct surface_parm_t
{
    const char *name;
    int surfaceFlags, contentFlags;
};

// In each row one of the two values is 0, the kind of flag the parameter leaves alone. The values
// are ORed into the shader, so they must be bit masks. The cast on nodrop is needed because
// 0x80000000 does not fit an int and brace initialisation refuses to narrow it.
static const surface_parm_t r_surfaceParms[] = {
    {"water", 0, 0x20},
    {"slime", 0, 0x10},
    {"lava", 0, 0x8},
    {"playerclip", 0, 0x10000},
    {"monsterclip", 0, 0x20000},
    {"nodrop", 0, (int)0x80000000},
    {"nonsolid", 0x4000, 0},
    {"origin", 0, 0x1000000},
    {"trans", 0, 0x20000000},
    {"detail", 0, 0x8000000},
    {"structural", 0, 0x10000000},
    {"areaportal", 0, 0x8000},
    {"clusterportal", 0, 0x100000},
    {"donotenter", 0, 0x200000},
    {"fog", 0, 0x40},
    {"sky", 0x4, 0},
    {"lightfilter", 0x8000, 0},
    {"alphashadow", 0x10000, 0},
    {"hint", 0x100, 0},
    {"slick", 0x2, 0},
    {"noimpact", 0x10, 0},
    {"nomarks", 0x20, 0},
    {"ladder", 0x8, 0},
    {"nodamage", 0x1, 0},
    {"metalsteps", 0x1000, 0},
    {"flesh", 0x40, 0},
    {"nosteps", 0x2000, 0},
    {"nodraw", 0x80, 0},
    {"pointlight", 0x800, 0},
    {"nolightmap", 0x400, 0},
    {"nodlight", 0x20000, 0},
    {"dust", 0x40000, 0},
};

// Must equal the value in the nolightmap row above, as R_StageMap tests the flag which that row
// sets.
constexpr int SURF_NOLIGHTMAP = 0x400;
// Must equal the value in the fog row; R_ParseShaderText accepts a shader without stages when this
// flag is set.
constexpr int CONTENTS_FOG = 0x40;

static const struct
{
    const char *name;
    float sort;
} r_sortNames[] = {{"portal", SS_PORTAL},     {"sky", SS_ENVIRONMENT},        {"opaque", SS_OPAQUE},
                   {"decal", SS_DECAL},       {"seeThrough", SS_SEE_THROUGH}, {"banner", SS_BANNER},
                   {"additive", SS_ADDITIVE}, {"nearest", SS_NEAREST},        {"underwater", SS_UNDERWATER}};

static const struct
{
    const char *name;
    uint32_t source, destination; // 0 where the name is not allowed on that side
} r_blendNames[] = {
    {"GL_ONE", GLSB_SRC_ONE, GLSB_DST_ONE},
    {"GL_ZERO", GLSB_SRC_ZERO, GLSB_DST_ZERO},
    {"GL_DST_COLOR", GLSB_SRC_DST_COLOR, 0},
    {"GL_ONE_MINUS_DST_COLOR", GLSB_SRC_ONE_MINUS_DST_COLOR, 0},
    {"GL_SRC_ALPHA", GLSB_SRC_SRC_ALPHA, GLSB_DST_SRC_ALPHA},
    {"GL_ONE_MINUS_SRC_ALPHA", GLSB_SRC_ONE_MINUS_SRC_ALPHA, GLSB_DST_ONE_MINUS_SRC_ALPHA},
    {"GL_DST_ALPHA", GLSB_SRC_DST_ALPHA, GLSB_DST_DST_ALPHA},
    {"GL_ONE_MINUS_DST_ALPHA", GLSB_SRC_ONE_MINUS_DST_ALPHA, GLSB_DST_ONE_MINUS_DST_ALPHA},
    {"GL_SRC_ALPHA_SATURATE", GLSB_SRC_ALPHA_SATURATE, 0},
    {"GL_SRC_COLOR", 0, GLSB_DST_SRC_COLOR},
    {"GL_ONE_MINUS_SRC_COLOR", 0, GLSB_DST_ONE_MINUS_SRC_COLOR},
};

// A name has to be valid for the side asked about. GL_SRC_COLOR has 0 as its source value, so as a
// source factor it is passed over, warned about and replaced by GL_ONE.
static uint32_t R_BlendFactor(const char *name, bool source)
{
    for (const auto &row : r_blendNames)
        if (R_Is(name, row.name) && (source ? row.source : row.destination))
            return source ? row.source : row.destination;
    R_Warn("WARNING: unknown blend mode '%s' in shader '%s', substituting GL_ONE\n", name, shader.name);
    return source ? GLSB_SRC_ONE : GLSB_DST_ONE;
}

// text is the argument list gathered by R_StageTcMod. The slot is counted first and its kind is
// set once the numbers are complete, as in R_ParseDeform. The modifiers keep the order of their
// lines in the script.
static void R_ParseTcMod(const char *text, stage_def_t *stage)
{
    stage_texture_t &bundle = stage->bundles[0];
    // A surplus deform is dropped with a warning, but a surplus modifier goes to Error.
    if (bundle.numTexMods == TR_MAX_TEXMODS)
        re_services.Error(1, "ERROR: too many tcMod stages in shader '%s'\n", shader.name);
    tc_mod_t *mod = &bundle.texMods[bundle.numTexMods++];
    const char *cursor = text;
    const char *kind = R_Arg(&cursor);
    if (R_Is(kind, "turb"))
    {
        const char *token = R_Arg(&cursor);
        if (!token[0])
            return R_Warn("WARNING: missing tcMod turb parms in shader '%s'\n", shader.name);
        mod->wave.base = R_Number(token);
        float *rest[] = {&mod->wave.amplitude, &mod->wave.phase, &mod->wave.frequency};
        if (R_ParseNumbers(&cursor, rest, 3, "WARNING: missing tcMod turb in shader '%s'\n"))
            mod->kind = TMOD_TURBULENT;
    }
    else if (R_Is(kind, "scale"))
    {
        float *fields[] = {&mod->scale[0], &mod->scale[1]};
        if (R_ParseNumbers(&cursor, fields, 2, "WARNING: missing scale parms in shader '%s'\n"))
            mod->kind = TMOD_SCALE;
    }
    else if (R_Is(kind, "scroll"))
    {
        float *fields[] = {&mod->scroll[0], &mod->scroll[1]};
        if (R_ParseNumbers(&cursor, fields, 2, "WARNING: missing scale scroll parms in shader '%s'\n"))
            mod->kind = TMOD_SCROLL;
    }
    else if (R_Is(kind, "stretch"))
    {
        // Looks ahead with a copy of the cursor, because R_ParseWaveForm has to read the same
        // token itself and returns nothing to say that it was missing.
        const char *peek = cursor;
        if (!R_Arg(&peek)[0])
            return R_Warn("WARNING: missing stretch parms in shader '%s'\n", shader.name);
        R_ParseWaveForm(&cursor, &mod->wave);
        mod->kind = TMOD_STRETCH;
    }
    else if (R_Is(kind, "transform"))
    {
        // The script's six numbers are the four matrix elements, with the second index running
        // fastest, and then the two translations.
        float *fields[] = {&mod->matrix[0][0], &mod->matrix[0][1], &mod->matrix[1][0],
                           &mod->matrix[1][1], &mod->translate[0], &mod->translate[1]};
        if (R_ParseNumbers(&cursor, fields, 6, "WARNING: missing transform parms in shader '%s'\n"))
            mod->kind = TMOD_TRANSFORM;
    }
    else if (R_Is(kind, "rotate"))
    {
        float *fields[] = {&mod->rotateSpeed};
        if (R_ParseNumbers(&cursor, fields, 1, "WARNING: missing tcMod rotate parms in shader '%s'\n"))
            mod->kind = TMOD_ROTATE;
    }
    else if (R_Is(kind, "entityTranslate"))
        mod->kind = TMOD_ENTITY_TRANSLATE;
    else
        R_Warn("WARNING: unknown tcMod '%s' in shader '%s'\n", kind, shader.name);
}

// Finds an image of a map keyword; null with the warning when it is missing.
static texture_image_t *R_StageImage(const char *name, int wrap)
{
    // The two shader flags are read at this moment, so nomipmaps and nopicmip affect only the
    // stages that stand below them in the script.
    texture_image_t *image = R_FindImageFile(name, !shader.noMipMaps, !shader.noPicMip, wrap, false, false);
    if (!image)
        R_Warn("WARNING: R_FindImageFile could not find '%s' in shader '%s'\n", name, shader.name);
    return image;
}

// Replaces a blend factor by another when it is the one given.
static void R_SwapFactor(uint32_t *field, uint32_t from, uint32_t to)
{
    if (*field == from)
        *field = to;
}

// Turns the choices of a stage into its stateBits. The order of the steps matters: the factor
// swaps can turn a blend into GL_ONE with GL_ZERO, and the test for that pair has to come after
// them.
static void R_FinishStage(stage_def_t *stage, uint32_t source, uint32_t destination, uint32_t depthBits,
                          uint32_t alphaBits, uint32_t depthWrite)
{
    // Destination alpha is taken to be 1, so a factor of it becomes one and its complement becomes
    // zero.
    R_SwapFactor(&source, GLSB_SRC_DST_ALPHA, GLSB_SRC_ONE);
    R_SwapFactor(&source, GLSB_SRC_ONE_MINUS_DST_ALPHA, GLSB_SRC_ZERO);
    R_SwapFactor(&destination, GLSB_DST_DST_ALPHA, GLSB_DST_ONE);
    R_SwapFactor(&destination, GLSB_DST_ONE_MINUS_DST_ALPHA, GLSB_DST_ZERO);
    // A stage without an image has no alpha to read; the registry reports it later.
    const texture_image_t *image = stage->bundles[0].images[0];
    // With no alpha in the image and identity alpha in the stage, source alpha is 1 as well.
    // "blendFunc blend" thus becomes GL_ONE with GL_ZERO and ends up opaque, and an alpha test has
    // nothing left to decide.
    if (image && !image->hasAlpha && stage->alphaGen == AGEN_IDENTITY)
    {
        R_SwapFactor(&source, GLSB_SRC_SRC_ALPHA, GLSB_SRC_ONE);
        R_SwapFactor(&source, GLSB_SRC_ONE_MINUS_SRC_ALPHA, GLSB_SRC_ZERO);
        R_SwapFactor(&destination, GLSB_DST_SRC_ALPHA, GLSB_DST_ONE);
        R_SwapFactor(&destination, GLSB_DST_ONE_MINUS_SRC_ALPHA, GLSB_DST_ZERO);
        alphaBits = 0;
    }
    // Done before the alphaGen step below, so a stage that falls back to identity colour can have
    // its alpha skipped too.
    if (stage->rgbGen == CGEN_BAD)
        stage->rgbGen = CGEN_IDENTITY;
    // GL_ONE with GL_ZERO simply replaces what is on the screen, so no blend bits are kept. Depth
    // writing is switched back on here, since the blendFunc line that chose the pair may have
    // cleared it.
    if (source == GLSB_SRC_ONE && destination == GLSB_DST_ZERO)
    {
        source = destination = 0;
        depthWrite = GLSB_DEPTH_WRITE;
    }
    // Has to follow the image test above, which looks for AGEN_IDENTITY and would miss a stage
    // already changed to AGEN_SKIP.
    if (stage->alphaGen == AGEN_IDENTITY &&
        (stage->rgbGen == CGEN_IDENTITY || stage->rgbGen == CGEN_LIGHTING_DIFFUSE))
        stage->alphaGen = AGEN_SKIP;
    stage->stateBits = depthBits | alphaBits | destination | source | depthWrite;
}

// The blend, depth and alpha choices of the stage being parsed, made into its state bits at
// its end.
struct stage_parse_t
{
    stage_def_t *stage;
    uint32_t source, destination, depthBits, alphaBits, depthWrite;
    bool depthWriteGiven;
};

// A stage keyword's handler, after the keyword (which the next token read overwrites); false
// when it breaks the parse.
typedef bool (*stage_keyword_fn)(const char **cursor, stage_parse_t *p, const char *keyword);

struct stage_keyword_t
{
    const char *name;
    stage_keyword_fn parse;
};

// The keyword's first argument, or null with the warning that it is missing.
static const char *R_RequiredArg(const char **cursor, const char *keyword)
{
    const char *token = R_Arg(cursor);
    if (!token[0])
        R_Warn("WARNING: missing parameter for '%s' keyword in shader '%s'\n", keyword, shader.name);
    return token[0] ? token : nullptr;
}

// Serves both map and clampmap. $whiteimage and $lightmap are special only for map; after clampmap
// they are looked up like file names. An image that cannot be found breaks the parse.
static bool R_StageMap(const char **cursor, stage_parse_t *p, const char *keyword)
{
    // Decided before the argument is read, because that read overwrites keyword. The literal names
    // passed to R_RequiredArg keep its warning readable for the same reason.
    bool clamp = R_Is(keyword, "clampmap");
    stage_texture_t &bundle = p->stage->bundles[0];
    const char *token = R_RequiredArg(cursor, clamp ? "clampmap" : "map");
    if (!token)
        return false;
    if (!clamp && R_Is(token, "$whiteimage"))
        bundle.images[0] = r_images.whiteImage;
    else if (!clamp && R_Is(token, "$lightmap"))
    {
        bundle.isLightmap = 1;
        // The nolightmap flag counts only if its surfaceParm line stands above this stage. Without
        // a usable lightmap the white image is put in, so the stage still has an image.
        bool lit = shader.lightmapIndex >= 0 && !(shader.surfaceFlags & SURF_NOLIGHTMAP);
        bundle.images[0] = lit && r_worldLightmap ? r_worldLightmap : r_images.whiteImage;
        if (shader.lightmapIndex >= 0 && (shader.surfaceFlags & SURF_NOLIGHTMAP))
            R_Warn("WARNING: conflicting use of NOLIGHTMAP and a $LIGHTMAP stage in shader '%s'\n",
                   shader.name);
    }
    else if (!(bundle.images[0] = R_StageImage(token, clamp ? GL_CLAMP_TO_EDGE : GL_REPEAT)))
        return false;
    return true;
}

// Reads the speed and then image names up to the end of the line: "animMap 4 a.tga b.tga c.tga"
// gives a speed of 4 and three images. One name that cannot be found breaks the parse.
static bool R_StageAnimMap(const char **cursor, stage_parse_t *p, const char *)
{
    stage_texture_t &bundle = p->stage->bundles[0];
    const char *token = R_RequiredArg(cursor, "animMmap");
    if (!token)
        return false;
    bundle.imageAnimationSpeed = R_Number(token);
    for (token = R_Arg(cursor); token[0]; token = R_Arg(cursor))
    {
        // Names beyond the limit are still read, so that R_ParseStage does not meet them as
        // keywords.
        if (bundle.numImageAnimations == MAX_IMAGE_ANIMATIONS)
            continue;
        if (!(bundle.images[bundle.numImageAnimations] = R_StageImage(token, GL_REPEAT)))
            return false;
        bundle.numImageAnimations++;
    }
    return true;
}

// Starts the cinematic while the script is being parsed and uses the scratch image with the
// handle's number. Without a cinematic service, or with a handle outside the scratch images, no
// image is set here and the parse goes on.
static bool R_StageVideoMap(const char **cursor, stage_parse_t *p, const char *)
{
    stage_texture_t &bundle = p->stage->bundles[0];
    const char *token = R_RequiredArg(cursor, "videoMmap");
    if (!token)
        return false;
    bundle.videoMapHandle =
        re_services.CIN_PlayCinematic ? re_services.CIN_PlayCinematic(token, 0, 0, 256, 256, 26) : -1;
    if (bundle.videoMapHandle != -1 && bundle.videoMapHandle >= 0 &&
        bundle.videoMapHandle < NUM_SCRATCH_IMAGES)
    {
        bundle.isVideoMap = 1;
        bundle.images[0] = r_images.scratchImages[bundle.videoMapHandle];
    }
    return true;
}

// An unknown name leaves alphaBits at 0 after its warning, which also undoes the choice of an
// earlier alphaFunc line.
static bool R_StageAlphaFunc(const char **cursor, stage_parse_t *p, const char *)
{
    const char *token = R_RequiredArg(cursor, "alphaFunc");
    if (!token)
        return false;
    p->alphaBits = R_Is(token, "GT0")     ? GLSB_ALPHA_GT_0
                   : R_Is(token, "LT128") ? GLSB_ALPHA_LT_HALF
                   : R_Is(token, "GE128") ? GLSB_ALPHA_GE_HALF
                                          : 0u;
    if (!p->alphaBits)
        R_Warn("WARNING: invalid alphaFunc name '%s' in shader '%s'\n", token, shader.name);
    return true;
}

// An unknown name keeps the choice made before. "lequal" is the starting state, so it has no bits
// and only takes back an earlier "equal".
static bool R_StageDepthFunc(const char **cursor, stage_parse_t *p, const char *)
{
    const char *token = R_RequiredArg(cursor, "depthfunc");
    if (!token)
        return false;
    if (R_Is(token, "lequal"))
        p->depthBits = 0;
    else if (R_Is(token, "equal"))
        p->depthBits = GLSB_DEPTH_EQUAL;
    else
        R_Warn("WARNING: unknown depthfunc '%s' in shader '%s'\n", token, shader.name);
    return true;
}

static bool R_StageDetail(const char **, stage_parse_t *p, const char *)
{
    p->stage->isDetail = 1;
    return true;
}

// "add", "filter" and "blend" each set both factors; another word is read as the source factor,
// with the destination factor expected after it.
static bool R_StageBlendFunc(const char **cursor, stage_parse_t *p, const char *)
{
    const char *token = R_Arg(cursor);
    if (!token[0])
        R_Warn("WARNING: missing parm for blendFunc in shader '%s'\n", shader.name);
    else if (R_Is(token, "add"))
        p->source = GLSB_SRC_ONE, p->destination = GLSB_DST_ONE;
    else if (R_Is(token, "filter"))
        p->source = GLSB_SRC_DST_COLOR, p->destination = GLSB_DST_ZERO;
    else if (R_Is(token, "blend"))
        p->source = GLSB_SRC_SRC_ALPHA, p->destination = GLSB_DST_ONE_MINUS_SRC_ALPHA;
    else
    {
        p->source = R_BlendFactor(token, true);
        token = R_Arg(cursor);
        if (!token[0])
            R_Warn("WARNING: missing parm for blendFunc in shader '%s'\n", shader.name);
        else
            p->destination = R_BlendFactor(token, false);
    }
    // A blended stage writes no depth unless the script asks for it. The flag covers a depthwrite
    // line above this one; a line below sets the bits again by itself.
    if (!p->depthWriteGiven)
        p->depthWrite = 0;
    return true;
}

// The plain generators of rgbGen and alphaGen, by name; false when the name is none of them.
struct gen_name_t
{
    const char *name;
    int gen;
};

// N comes from the array itself, so a row added to a table needs no count changed. On false gen is
// untouched, and an unknown name keeps the stage's earlier generator.
template <size_t N> static bool R_NamedGen(const gen_name_t (&names)[N], const char *token, int *gen)
{
    for (const gen_name_t &row : names)
        if (R_Is(token, row.name))
        {
            *gen = row.gen;
            return true;
        }
    return false;
}

static const gen_name_t r_rgbGens[] = {{"identity", CGEN_IDENTITY},
                                       {"entity", CGEN_ENTITY},
                                       {"oneMinusEntity", CGEN_ONE_MINUS_ENTITY},
                                       {"exactVertex", CGEN_EXACT_VERTEX},
                                       {"lightingDiffuse", CGEN_LIGHTING_DIFFUSE},
                                       {"oneMinusVertex", CGEN_ONE_MINUS_VERTEX}};

// "identityLighting" turns into plain identity when the overBrightBits cvar is 0. A missing or
// unknown name warns and keeps the earlier generator.
static bool R_StageRgbGen(const char **cursor, stage_parse_t *p, const char *)
{
    stage_def_t *stage = p->stage;
    const char *token = R_Arg(cursor);
    if (!token[0])
        R_Warn("WARNING: missing parameters for rgbGen in shader '%s'\n", shader.name);
    else if (R_Is(token, "wave"))
    {
        R_ParseWaveForm(cursor, &stage->rgbWave);
        stage->rgbGen = CGEN_WAVEFORM;
    }
    else if (R_Is(token, "const"))
    {
        // Starts at zero because the result of R_ParseVector is not tested: elements it did not
        // reach count as 0.
        float color[3] = {};
        R_ParseVector(cursor, 3, color);
        for (int i = 0; i < 3; i++)
            stage->constantColor[i] = R_ColorByte(color[i]);
        stage->rgbGen = CGEN_CONST;
    }
    else if (R_Is(token, "identityLighting"))
        stage->rgbGen = r_cvars.overBrightBits->integer ? CGEN_IDENTITY_LIGHTING : CGEN_IDENTITY;
    else if (R_Is(token, "vertex"))
    {
        stage->rgbGen = CGEN_VERTEX;
        // Alpha follows the vertices as well, unless an alphaGen line above has chosen something
        // other than identity. An alphaGen line below still overrides this. "exactVertex" comes
        // from the table and does not touch alpha.
        if (stage->alphaGen == AGEN_IDENTITY)
            stage->alphaGen = AGEN_VERTEX;
    }
    else if (!R_NamedGen(r_rgbGens, token, &stage->rgbGen))
        R_Warn("WARNING: unknown rgbGen parameter '%s' in shader '%s'\n", token, shader.name);
    return true;
}

static const gen_name_t r_alphaGens[] = {{"identity", AGEN_IDENTITY},
                                         {"entity", AGEN_ENTITY},
                                         {"oneMinusEntity", AGEN_ONE_MINUS_ENTITY},
                                         {"vertex", AGEN_VERTEX},
                                         {"lightingSpecular", AGEN_LIGHTING_SPECULAR},
                                         {"oneMinusVertex", AGEN_ONE_MINUS_VERTEX}};

// Works like R_StageRgbGen. Constant alpha goes into element 3 of constantColor and constant
// colour into elements 0 to 2, so the two lines can stand in either order.
static bool R_StageAlphaGen(const char **cursor, stage_parse_t *p, const char *)
{
    stage_def_t *stage = p->stage;
    const char *token = R_Arg(cursor);
    if (!token[0])
        R_Warn("WARNING: missing parameters for alphaGen in shader '%s'\n", shader.name);
    else if (R_Is(token, "wave"))
    {
        R_ParseWaveForm(cursor, &stage->alphaWave);
        stage->alphaGen = AGEN_WAVEFORM;
    }
    else if (R_Is(token, "const"))
    {
        stage->constantColor[3] = R_ColorByte(R_Number(R_Arg(cursor)));
        stage->alphaGen = AGEN_CONST;
    }
    else if (R_Is(token, "portal"))
    {
        // The range belongs to the shader and not to the stage, so with several portal stages the
        // last one sets it.
        stage->alphaGen = AGEN_PORTAL;
        token = R_Arg(cursor);
        if (token[0])
            shader.portalRange = R_Number(token);
        else
        {
            shader.portalRange = 256;
            R_Warn("WARNING: missing range parameter for alphaGen portal in shader '%s', defaulting to 256\n",
                   shader.name);
        }
    }
    else if (!R_NamedGen(r_alphaGens, token, &stage->alphaGen))
        R_Warn("WARNING: unknown alphaGen parameter '%s' in shader '%s'\n", token, shader.name);
    return true;
}

static bool R_StageTcGen(const char **cursor, stage_parse_t *p, const char *)
{
    stage_texture_t &bundle = p->stage->bundles[0];
    const char *token = R_Arg(cursor);
    if (!token[0])
        R_Warn("WARNING: missing texgen parm in shader '%s'\n", shader.name);
    else if (R_Is(token, "environment"))
        bundle.tcGen = TCGEN_ENVIRONMENT_MAPPED;
    else if (R_Is(token, "lightmap"))
        bundle.tcGen = TCGEN_LIGHTMAP;
    else if (R_Is(token, "texture") || R_Is(token, "base"))
        bundle.tcGen = TCGEN_TEXTURE;
    else if (R_Is(token, "vector"))
    {
        // The results are not tested: a bad vector warns and keeps whatever it did not read, and
        // the stage uses vector coordinates all the same.
        R_ParseVector(cursor, 3, bundle.tcGenVectors[0]);
        R_ParseVector(cursor, 3, bundle.tcGenVectors[1]);
        bundle.tcGen = TCGEN_VECTOR;
    }
    else
        R_Warn("WARNING: unknown texgen parm in shader '%s'\n", shader.name);
    return true;
}

// Collects the line's arguments into one string before R_ParseTcMod looks at them, with a space
// after each, so that the tokens can be told apart when they are read a second time.
static bool R_StageTcMod(const char **cursor, stage_parse_t *p, const char *)
{
    char text[1024] = "";
    size_t used = 0;
    for (const char *token = R_Arg(cursor); token[0]; token = R_Arg(cursor))
    {
        size_t length = strlen(token);
        // The 2 stands for the space and the terminator. With 1000 bytes used, a token of 22
        // characters still fits exactly and one of 23 does not.
        if (used + length + 2 > sizeof(text))
            continue; // what does not fit in the collection text is dropped
        memcpy(text + used, token, length);
        used += length;
        text[used++] = ' ';
        text[used] = '\0';
    }
    R_ParseTcMod(text, p->stage);
    return true;
}

static bool R_StageDepthWrite(const char **, stage_parse_t *p, const char *)
{
    // The bits alone are not enough: without the flag beside them, a blendfunc line further down
    // would clear depth writing again.
    p->depthWrite = GLSB_DEPTH_WRITE;
    p->depthWriteGiven = true;
    return true;
}

// Names are compared without regard to case, so "blendFunc" finds the blendfunc row. texgen and
// tcGen are two names for the same handler.
static const stage_keyword_t r_stageKeywords[] = {
    {"map", R_StageMap},           {"clampmap", R_StageMap},          {"animMap", R_StageAnimMap},
    {"videoMap", R_StageVideoMap}, {"alphaFunc", R_StageAlphaFunc},   {"depthfunc", R_StageDepthFunc},
    {"detail", R_StageDetail},     {"blendfunc", R_StageBlendFunc},   {"rgbGen", R_StageRgbGen},
    {"alphaGen", R_StageAlphaGen}, {"texgen", R_StageTcGen},          {"tcGen", R_StageTcGen},
    {"tcMod", R_StageTcMod},       {"depthwrite", R_StageDepthWrite},
};

// The row of a keyword table with this name (any case), or null.
template <typename T, size_t N> static const T *R_FindKeyword(const T (&table)[N], const char *name)
{
    for (const T &k : table)
        if (R_Is(name, k.name))
            return &k;
    return nullptr;
}

// Starts after the opening brace and reads through the closing one. Keywords can come in different
// orders, so the state bits are made only at the closing brace. At the end of the text, or when a
// handler gives up, it returns false and leaves the stage half filled.
static bool R_ParseStage(const char **cursor, stage_def_t *stage)
{
    stage->active = 1;
    // Depth writing is on from the start and the depth and alpha bits are off; blendFunc is what
    // turns depth writing off.
    stage_parse_t p = {stage, 0, 0, 0, 0, GLSB_DEPTH_WRITE, false};
    for (;;)
    {
        const char *token = Com_ReadTokenAnyLine(cursor);
        if (!token[0])
        {
            re_services.Printf(PRINT_WARNING, "WARNING: no matching '}' found\n");
            return false;
        }
        if (!strcmp(token, "}"))
            break;
        const stage_keyword_t *k = R_FindKeyword(r_stageKeywords, token);
        if (!k)
        {
            R_Warn("WARNING: unknown parameter '%s' in shader '%s'\n", token, shader.name);
            // The warning has to come first, because skipping reads further tokens over the one it
            // prints.
            R_SkipUnknownLine(cursor);
        }
        else if (!k->parse(cursor, &p, token))
            return false;
    }
    R_FinishStage(stage, p.source, p.destination, p.depthBits, p.alphaBits, p.depthWrite);
    return true;
}

// A general keyword's handler, after the keyword (which the next token read overwrites); false
// when it breaks the parse.
typedef bool (*general_keyword_fn)(const char **cursor, const char *keyword);

struct general_keyword_t
{
    const char *name;
    general_keyword_fn parse;
};

// Drops the whole line of a keyword whose arguments are not used here; R_ParseGeneralKeyword also
// calls it for the prefixes of other tools.
static bool R_SkipLine(const char **cursor, const char *)
{
    Com_SkipToLineEnd(cursor);
    return true;
}

// Drops one argument only, unlike R_SkipLine: a second word on the line would be read as the next
// keyword.
static bool R_SkipArg(const char **cursor, const char *)
{
    R_Arg(cursor);
    return true;
}

// Takes six numbers: three for the colour, one for its strength and two angles in degrees. The
// result goes to r_sun and not into the shader.
static bool R_GeneralSun(const char **cursor, const char *)
{
    float v[6] = {};
    for (float &x : v)
        x = R_Number(R_Arg(cursor));
    // The length of the colour is divided out, so the fourth number alone sets the strength: 3 4 0
    // with 100 has length 5 and gives 60, 80 and 0. Black has length 0 and stays black instead of
    // being divided by zero.
    float length = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; i++)
        r_sun.color[i] = (length > 0 ? v[i] / length : 0) * v[3];
    // The first angle turns around the z axis and the second lifts the direction towards it.
    // Angles of 90 and 0 give about (0, 1, 0), and a second angle of 90 gives about (0, 0, 1).
    float a = v[4] * (float)M_PI / 180, e = v[5] * (float)M_PI / 180;
    r_sun.direction[0] = cosf(a) * cosf(e);
    r_sun.direction[1] = sinf(a) * cosf(e);
    r_sun.direction[2] = sinf(e);
    return true;
}

static bool R_GeneralWater(const char **cursor, const char *keyword)
{
    // Compared before the numbers are read, since reading them overwrites keyword.
    bool fancy = R_Is(keyword, "kr3map_fancywater");
    float p[4];
    for (float &x : p)
        x = R_Number(R_Arg(cursor));
    shader.waterKind = fancy ? 1 : 2;
    // The first argument moves to the end: 1 2 3 4 is stored as 2, 3, 4, 1.
    shader.waterParms[0] = p[1];
    shader.waterParms[1] = p[2];
    shader.waterParms[2] = p[3];
    shader.waterParms[3] = p[0];
    re_services.Printf(PRINT_DEVELOPER,
                       fancy ? "Loaded shader %s with fancy water...\n"
                             : "Loaded shader %s with cheap fancy water...\n",
                       shader.name);
    return true;
}

static bool R_GeneralNoFancyWater(const char **, const char *)
{
    // Settled while parsing, so a later change of the cvar does not reach this field until the
    // shader is parsed again. The pointer test allows for the cvar not being there.
    shader.hideWhenFancyWater = r_cvars.fancywater && r_cvars.fancywater->integer ? 1 : 0;
    return true;
}

static bool R_GeneralDeform(const char **cursor, const char *)
{
    R_ParseDeform(cursor);
    return true;
}

static bool R_GeneralClampTime(const char **cursor, const char *)
{
    const char *token = R_Arg(cursor);
    if (token[0])
        shader.clampTime = R_Number(token);
    return true;
}

// Flags add up over several surfaceParm lines. A name that is not in the table is passed over
// without a warning.
static bool R_GeneralSurfaceParm(const char **cursor, const char *)
{
    const char *token = R_Arg(cursor);
    for (const surface_parm_t &parm : r_surfaceParms)
        if (R_Is(token, parm.name))
        {
            shader.surfaceFlags |= parm.surfaceFlags;
            shader.contentFlags |= parm.contentFlags;
            break;
        }
    return true;
}

static bool R_GeneralNoMipMaps(const char **, const char *)
{
    shader.noMipMaps = shader.noPicMip = 1;
    return true;
}

static bool R_GeneralNoPicMip(const char **, const char *)
{
    shader.noPicMip = 1;
    return true;
}

static bool R_GeneralPolygonOffset(const char **, const char *)
{
    shader.polygonOffset = 1;
    return true;
}

static bool R_GeneralEntityMergable(const char **, const char *)
{
    shader.entityMergable = 1;
    return true;
}

// The colour is required and its absence breaks the parse, while a missing depth only warns.
// Whatever follows the depth is skipped, so that it is not taken for keywords.
static bool R_GeneralFogParms(const char **cursor, const char *)
{
    if (!R_ParseVector(cursor, 3, shader.fogColor))
        return false;
    const char *token = R_Arg(cursor);
    if (!token[0])
        R_Warn("WARNING: missing parm for 'fogParms' keyword in shader '%s'\n", shader.name);
    else
        shader.depthForOpaque = R_Number(token);
    Com_SkipToLineEnd(cursor);
    return true;
}

static bool R_GeneralPortal(const char **, const char *)
{
    // Has the same effect as "sort portal"; if a script has both a portal and a sort line, the
    // later one decides.
    shader.sort = SS_PORTAL;
    return true;
}

static bool R_GeneralSkyParms(const char **cursor, const char *)
{
    R_ParseSkyParms(cursor);
    return true;
}

// No word sets cullType back to the 0 it has after R_ClearParseShader. A word not listed here,
// "front" included, warns and leaves the value as it is.
static bool R_GeneralCull(const char **cursor, const char *)
{
    const char *token = R_Arg(cursor);
    if (!token[0])
        R_Warn("WARNING: missing cull parms in shader '%s'\n", shader.name);
    else if (R_Is(token, "none") || R_Is(token, "twosided") || R_Is(token, "disable"))
        shader.cullType = 2;
    else if (R_Is(token, "back") || R_Is(token, "backside") || R_Is(token, "backsided"))
        shader.cullType = 1;
    else
        R_Warn("WARNING: invalid cull parm '%s' in shader '%s'\n", token, shader.name);
    return true;
}

static bool R_GeneralSort(const char **cursor, const char *)
{
    const char *token = R_Arg(cursor);
    if (!token[0])
    {
        R_Warn("WARNING: missing sort parameter in shader '%s'\n", shader.name);
        return true;
    }
    // Read as a number first, so that "sort 5" gives 5; a name found in the table then replaces
    // that result.
    shader.sort = R_Number(token);
    for (const auto &row : r_sortNames)
        if (R_Is(token, row.name))
            shader.sort = row.sort;
    return true;
}

static const general_keyword_t r_generalKeywords[] = {
    {"kr3map_sun", R_GeneralSun},
    {"kr3map_fancywater", R_GeneralWater},
    {"kr3map_cheapwater", R_GeneralWater},
    {"kr3map_nofancywater", R_GeneralNoFancyWater},
    {"deformVertexes", R_GeneralDeform},
    {"tesssize", R_SkipLine},
    {"clampTime", R_GeneralClampTime},
    {"surfaceParm", R_GeneralSurfaceParm},
    {"nomipmaps", R_GeneralNoMipMaps},
    {"nopicmip", R_GeneralNoPicMip},
    {"polygonOffset", R_GeneralPolygonOffset},
    {"entityMergable", R_GeneralEntityMergable},
    {"fogParms", R_GeneralFogParms},
    {"portal", R_GeneralPortal},
    {"skyparms", R_GeneralSkyParms},
    {"light", R_SkipArg},
    {"cull", R_GeneralCull},
    {"sort", R_GeneralSort},
};

// Keywords the engine leaves to other tools, by prefix: the editor's and the rest of the
// compiler's. Their lines are skipped without a word.
static const char *const r_otherToolPrefixes[] = {"ker", "kr3map"};

// The general keywords; false when one breaks the parse.
static bool R_ParseGeneralKeyword(const char **cursor, const char *token)
{
    // The table is searched before the prefixes, because kr3map_sun and the water keywords begin
    // with "kr3map" and would otherwise be skipped.
    if (const general_keyword_t *k = R_FindKeyword(r_generalKeywords, token))
        return k->parse(cursor, token);
    // Only the beginning of the word is compared, so any keyword starting with one of the prefixes
    // is covered.
    for (const char *prefix : r_otherToolPrefixes)
        if (!K_CompareNoCaseN(token, prefix, (int)strlen(prefix)))
            return R_SkipLine(cursor, token);
    R_Warn("WARNING: unknown general shader parameter '%s' in '%s'\n", token, shader.name);
    R_SkipUnknownLine(cursor);
    return true;
}

// Reads from the opening brace through the closing one and leaves the cursor behind it on success.
// On false the cursor stays where reading stopped and r_parse holds a partial result.
bool R_ParseShaderText(const char **cursor)
{
    const char *token = Com_ReadTokenAnyLine(cursor);
    if (strcmp(token, "{"))
    {
        R_Warn("WARNING: expecting '{', found '%s' instead in shader '%s'\n", token, shader.name);
        return false;
    }
    int stages = 0;
    for (;;)
    {
        token = Com_ReadTokenAnyLine(cursor);
        if (!token[0])
        {
            R_Warn("WARNING: no concluding '}' in shader %s\n", shader.name);
            return false;
        }
        if (!strcmp(token, "}"))
        {
            // Without stages a shader is accepted only as sky or fog; a block with nothing but
            // "surfaceParm nodraw" gives false.
            if (stages == 0 && !shader.isSky && !(shader.contentFlags & CONTENTS_FOG))
                return false;
            shader.fromScript = 1;
            return true;
        }
        if (!strcmp(token, "{"))
        {
            // Tested before the stage is parsed, as R_ParseStage would otherwise write past the
            // slots.
            if (stages == MAX_SHADER_STAGES)
            {
                R_Warn("WARNING: too many stages in shader %s\n", shader.name);
                return false;
            }
            if (!R_ParseStage(cursor, &r_parse.stages[stages]))
                return false;
            r_parse.stages[stages].active = 1;
            // The shader points into r_parse, so its stages last only until the next
            // R_ClearParseShader.
            shader.stages[stages] = &r_parse.stages[stages];
            stages++;
            continue;
        }
        if (!R_ParseGeneralKeyword(cursor, token))
            return false;
    }
}
