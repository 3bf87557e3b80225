// Fuzz harness: shader scripts built from arbitrary bytes (keywords, methods, odd values, stages, comments)
// parse, look up, finish and name their custom forms without overruns.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "compiler/core/game_profile.h"
#include "compiler/core/images.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/shaders_local.h"
#include "fuzz/compiler/core/feedback_reset.h"
#include "fuzz/fuzz_accept.h"

// A malformed script is fatal by design (the compiler exits), so the bytes choose among well-formed
// lines: every keyword gets more values than any keyword reads, vectors included.
static const char *const keywords[] = {
    "surfaceparm",
    "fogparms",
    "polygonoffset",
    "tessSize",
    "kr3map_tessSize",
    "cull",
    "deformVertexes",
    "light",
    "damageShader",
    "implicitMap",
    "implicitMask",
    "implicitBlend",
    "ker_editorImage",
    "kr3map_normalImage",
    "kr3map_lightImage",
    "skyParms",
    "sun",
    "kr3map_sun",
    "kr3map_sunExt",
    "kr3map_baseShader",
    "kr3map_surfacemodel",
    "kr3map_foliage",
    "kr3map_bounce",
    "kr3map_bounceScale",
    "kr3map_skyLight",
    "kr3map_surfacelight",
    "kr3map_lightStyle",
    "kr3map_lightRGB",
    "kr3map_lightSubdivide",
    "kr3map_backsplash",
    "kr3map_lightmapSampleSize",
    "kr3map_lightmapSampleOffset",
    "kr3map_lightmapFilterRadius",
    "kr3map_lightmapAxis",
    "kr3map_lightmapSize",
    "kr3map_lightmapBrightness",
    "kr3map_lightmapGamma",
    "kr3map_vertexScale",
    "kr3map_noVertexLight",
    "kr3map_flare",
    "kr3map_flareShader",
    "kr3map_backShader",
    "kr3map_cloneShader",
    "kr3map_remapShader",
    "kr3map_offset",
    "kr3map_fur",
    "kr3map_terrain",
    "kr3map_forceMeta",
    "kr3map_shadeAngle",
    "kr3map_textureSize",
    "kr3map_tcGen",
    "kr3map_colorGen",
    "kr3map_colorMod",
    "kr3map_rgbGen",
    "kr3map_rgbMod",
    "kr3map_alphaGen",
    "kr3map_alphaMod",
    "kr3map_tcMod",
    "kr3map_fogDir",
    "kr3map_globaltexture",
    "kr3map_nonplanar",
    "kr3map_noclip",
    "kr3map_notjunc",
    "kr3map_nofog",
    "kr3map_indexed",
    "kr3map_invert",
    "kr3map_lightmapMergable",
    "kr3map_noFast",
    "kr3map_patchShadows",
    "kr3map_vertexShadows",
    "kr3map_splotchfix",
    "kr3map_forceSunlight",
    "kr3map_clipmodel",
    "kr3map_noVertexShadows",
    "kr3map_inhibitRadius",
    "kr3map_noshadow",
    "kr3map_onlyVertexLighting",
    "kr3map_material",
    "kr3map_styleMarker",
    "kr3map_styleMarker2",
    "KR3MAP_LIGHTSTYLE",
    "kr3map_unknown",
    "nopicmip",
};
// Methods, flags, numbers at the edges and image names share one table, so a keyword often gets a
// value of the wrong sort. "textures/f0" and "textures/f1" are also names the harness gives its
// shaders, which lets one script refer to another or to itself.
static const char *const words[] = {
    "vector",    "ivector", "set",       "const",       "scale",       "dotProduct", "dotProduct2", "volume",
    "translate", "shift",   "offset",    "rotate",      "move",        "autosprite", "autosprite2", "none",
    "twosided",  "x",       "y",         "z",           "-",           "full",       "1",           "0",
    "-5",        "300",     "1e38",      "-1e38",       "0.0001",      "nan",        "inf",         "100",
    "256",       "*white",  "$lightmap", "textures/f0", "textures/f1", "nomarks",    "sky",         "nodraw",
    "detail",    "rock",    "\"a b\"",   "0x10",        "1.5.5",
};
static const char *const stageWords[] = {"map",     "clampMap",  "animMap", "clampAnimMap",
                                         "mapComp", "mapNoComp", "rgbGen",  "blendFunc"};

// A cursor over the fuzzer's bytes, which it does not own. The script is a pure function of these
// bytes, so an input that fails can be replayed.
struct byte_source_t
{
    const uint8_t *data;
    size_t size, pos;
    unsigned Next()
    {
        // Past the end this yields 0 without limit, so a value begun on the last byte is still
        // completed: Value then picks entry 0 of words, "vector".
        return pos < size ? data[pos++] : 0;
    }
    bool Done() const
    {
        return pos >= size;
    }
};

// One byte reaches every entry while a table has at most 256. Adding an entry changes the
// remainder, so saved inputs then build other scripts.
template <size_t N> static const char *Pick(byte_source_t &in, const char *const (&table)[N])
{
    return table[in.Next() % N];
}

// A value: a word of the table, or one made of raw bytes that cannot change the script's structure.
static std::string Value(byte_source_t &in)
{
    unsigned b = in.Next();
    // About 78% of values (200 of 256) come from the table; the rest are raw.
    if (b < 200)
        return Pick(in, words);
    std::string raw;
    // The length is 1 to 80, never 0, so a value is always present.
    for (unsigned n = in.Next() % 80 + 1; n; n--)
    {
        // Gives codes 33 to 126, printable and without blanks, so the value is not split in two.
        char c = static_cast<char>(in.Next() % 94 + 33);
        raw += strchr("\";#/{}()$", c) ? 'q' : c; // no quotes, comments, braces, vectors or includes
    }
    return raw;
}

// Values enough for any keyword: a word (a method, for the keywords that take one), three vectors,
// then more single values. A keyword whose first value is a vector gets no word.
static void Values(byte_source_t &in, std::string &out, bool vectorFirst)
{
    if (!vectorFirst)
        out.append(" ").append(Value(in));
    for (int v = 0; v < 3; v++)
    {
        // The blanks around the parentheses and between the values keep each one a token of its
        // own.
        out += " (";
        for (int k = 0; k < 3; k++)
            out.append(" ").append(Value(in));
        out += " )";
    }
    for (int i = 0; i < 10; i++)
        out.append(" ").append(Value(in));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Runs once per process. No jump out of fatal errors is set up here, so the text built below
    // has to stay well-formed.
    static bool once = []
    {
        SetFatalErrorDelay(0);
        game = GetGameProfile("kravo3");
        return true;
    }();
    (void)once;

    byte_source_t in = {data, size, 0};
    std::string text;
    // Stops after 32 shaders or when the bytes run out; an empty input gives an empty script.
    for (int shaders = 0; shaders < 32 && !in.Done(); shaders++)
    {
        // Four numbers, with or without the suffix, make only eight names, so longer scripts are
        // bound to repeat some. A number byte of 6 gives "textures/f2".
        text += "textures/f" + std::to_string(in.Next() % 4) + (in.Next() & 1 ? ":kr3map" : "") + "\n{\n";
        // At most 23 lines. Running out of bytes ends the loop early, but the closing brace after
        // it is still written.
        for (int lines = in.Next() % 24; lines && !in.Done(); lines--)
        {
            // One line in eight becomes a stage: a byte of 16 opens one, 17 does not.
            if (in.Next() % 8 == 0)
            {
                text += "\t{\n";
                // Zero to three lines, so empty stages occur too.
                for (int s = in.Next() % 4; s; s--)
                {
                    text += std::string("\t\t") + Pick(in, stageWords);
                    Values(in, text, false);
                    text += "\n";
                }
                text += "\t}\n";
                continue;
            }
            const char *keyword = Pick(in, keywords);
            text += std::string("\t") + keyword;
            // This keyword reads its vector first, so a leading word would make the line
            // malformed.
            Values(in, text, !strcmp(keyword, "kr3map_fogDir"));
            text += in.Next() & 1 ? " // comment\n" : "\n";
        }
        text += "}\n";
    }

    ParseShaderBuffer("fuzz.shader", text.data(), static_cast<int>(text.size()));
    Fuzz_Accepted(numShaderInfo > 0);
    for (int i = 0; i < numShaderInfo; i++)
    {
        shader_info_t *si = ShaderInfoForName(shaderInfo[i].shader);
        char name[MAX_SHADER_NAME];
        // Entries without script text are passed over. The name itself is not looked at; the call
        // is made to exercise the writing into the fixed buffer.
        if (si->shaderText)
            CustomShaderName("fuzz", si->shaderText, name);
        // All fields are zero except the normal, which points straight up with length 1, so
        // modifiers that use it get a valid direction.
        bsp_draw_vert_t v = {};
        v.normal[2] = 1.0f;
        ApplyVertexColorMods(si->colorMod, &v, 1);
    }
    // Many inputs run in one process, so the shaders, images and messages of this one are dropped
    // before the next.
    ShutdownShaders();
    ImagesShutdown();
    ForgetFeedback();
    return 0;
}
