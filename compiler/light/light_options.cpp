// Light stage settings: defaults from the game profile and the option table with its messages and clamps.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/core/common_lib.h"
#include "compiler/core/game_profile.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/light/light_local.h"

// Builds the settings that the light stage runs with and keeps them in one global, lightSettings.
// LightDefaultSettings fills it first, partly from the current game profile; ParseLightOptions
// then walks the command line and changes it. A word is looked up among the handlers, which may
// read a value and clamp it, and then among the plain switches, which just set bool flags. The
// order matters because the scale options multiply what is already stored. At the end two settings
// are copied to globals outside the struct.
light_settings_t lightSettings;

// Reads the profile through game, so game must point at the chosen profile before this runs. It
// must also run before ParseLightOptions, as it overwrites whatever the options have set.
void LightDefaultSettings()
{
    // Assigning a fresh object drops values left from an earlier run. It has to come first, since
    // it would wipe the assignments below; fields not listed there keep what light_settings_t()
    // gives them.
    lightSettings = light_settings_t();
    lightSettings.pointScale = 7500.0f;
    lightSettings.areaScale = 0.25f;
    lightSettings.skyScale = 1.0f;
    lightSettings.bounceScale = 0.25f;
    lightSettings.linearModel = game->linearLight;
    lightSettings.lightmapSize = game->lightmapSize;
    lightSettings.gamma = game->lightmapGamma;
    lightSettings.exposure = 1.0f;
    lightSettings.compensate = game->lightmapCompensate;
    lightSettings.samples = 1;
    lightSettings.sampleSize = 16;
    lightSettings.subdivideThreshold = 1.0f;
    lightSettings.dirtDepth = 128.0f;
    lightSettings.dirtScale = 1.0f;
    lightSettings.dirtGain = 1.0f;
}

// A pointer to a bool member lets a table row name a field of lightSettings, so one loop can set
// flags for all the switches.
typedef bool light_settings_t::*light_flag_t;

// Switches: up to four flags set, one message.
struct light_switch_t
{
    const char *word;
    const char *message;
    // Slots left out of an initialiser become null member pointers, which the parser skips. The
    // -faster row already fills all four, so a row with five flags needs a larger array.
    light_flag_t flags[4];
};

// Words are compared whole, so -fast does not catch -faster. Some rows also turn on what they
// depend on or include: -radbump and -debugdeluxe set deluxe, and -faster sets the fast flags as
// well. A word that is also in lightHandlers would never be reached here, because that table is
// searched first.
static const light_switch_t lightSwitches[] = {
    {"-filter", "Lightmap filtering enabled\n", {&light_settings_t::filter}},
    {"-dark", "Dark lightmap seams enabled\n", {&light_settings_t::dark}},
    {"-radbump",
     "Generating radbump - this is going to take a while.\n",
     {&light_settings_t::radbump, &light_settings_t::deluxe}},
    {"-radbumpdebug",
     "Generating radbump - this is going to take a while.\n",
     {&light_settings_t::radbump, &light_settings_t::deluxe, &light_settings_t::radbumpDebug}},
    {"-external", "Storing all lightmaps externally\n", {&light_settings_t::external}},
    {"-custinfoparms", "Custom info parms enabled\n", {&light_settings_t::custInfoParms}},
    {"-sunonly", "Only computing sunlight\n", {&light_settings_t::sunOnly}},
    {"-bounceonly", "Storing bounced light (radiosity) only\n", {&light_settings_t::bounceOnly}},
    {"-nocollapse", "Identical lightmap collapsing disabled\n", {&light_settings_t::noCollapse}},
    {"-shade", "Phong shading enabled\n", {&light_settings_t::shade}},
    {"-fast",
     "Fast mode enabled\n",
     {&light_settings_t::fast, &light_settings_t::fastGrid, &light_settings_t::fastBounce}},
    {"-faster",
     "Faster mode enabled\n",
     {&light_settings_t::faster, &light_settings_t::fast, &light_settings_t::fastGrid,
      &light_settings_t::fastBounce}},
    {"-fastgrid", "Fast grid lighting enabled\n", {&light_settings_t::fastGrid}},
    {"-fastbounce", "Fast bounce mode enabled\n", {&light_settings_t::fastBounce}},
    {"-cheap", "Cheap mode enabled\n", {&light_settings_t::cheap, &light_settings_t::cheapGrid}},
    {"-cheapgrid", "Cheap grid mode enabled\n", {&light_settings_t::cheapGrid}},
    {"-normalmap", "Storing normal map instead of lightmap\n", {&light_settings_t::normalmap}},
    {"-trisoup", "Converting brush faces to triangle soup\n", {&light_settings_t::trisoup}},
    {"-debug", "Lightmap debugging enabled\n", {&light_settings_t::debug}},
    {"-debugsurfaces", "Lightmap surface debugging enabled\n", {&light_settings_t::debugSurfaces}},
    {"-debugsurface", "Lightmap surface debugging enabled\n", {&light_settings_t::debugSurfaces}},
    {"-debugunused", "Unused luxel debugging enabled\n", {&light_settings_t::debugUnused}},
    {"-debugaxis", "Lightmap axis debugging enabled\n", {&light_settings_t::debugAxis}},
    {"-debugcluster", "Luxel cluster debugging enabled\n", {&light_settings_t::debugCluster}},
    {"-debugorigin", "Luxel origin debugging enabled\n", {&light_settings_t::debugOrigin}},
    {"-debugdeluxe",
     "Deluxemap debugging enabled\n",
     {&light_settings_t::deluxe, &light_settings_t::debugDeluxe}},
    {"-export", "Exporting lightmaps\n", {&light_settings_t::exportLightmaps}},
    {"-notrace", "Shadow occlusion disabled\n", {&light_settings_t::noTrace}},
    {"-patchshadows", "Patch shadow casting enabled\n", {&light_settings_t::patchShadows}},
    {"-novertex", "Disabling vertex lighting\n", {&light_settings_t::noVertex}},
    {"-nogrid", "Disabling grid lighting\n", {&light_settings_t::noGrid}},
    {"-border", "Adding debug border to lightmaps\n", {&light_settings_t::border}},
    {"-nosurf", "Not tracing against surfaces\n", {&light_settings_t::noSurfaces}},
    {"-dump", "Dumping radiosity lights into numbered prefabs\n", {&light_settings_t::dump}},
    {"-lomem", "Enabling low-memory (potentially slower) lighting mode\n", {&light_settings_t::loMem}},
    {"-altvertex", "Enabling alternative vertex lighting mode\n", {&light_settings_t::altVertex}},
    {"-floodlight", "FloodLighting enabled\n", {&light_settings_t::floodlight}},
    {"-noboundstest", "No Bounds Test enabled\n", {&light_settings_t::noBoundsTest}},
    {"-debugnormals", "DebugNormals enabled\n", {&light_settings_t::debugNormals}},
    {"-lowquality", "Low Quality FloodLighting enabled\n", {&light_settings_t::lowQuality}},
    {"-dirty", "Dirtmapping enabled\n", {&light_settings_t::dirty}},
    {"-dirtdebug", "Dirtmap debugging enabled\n", {&light_settings_t::dirtDebug}},
    {"-debugdirt", "Dirtmap debugging enabled\n", {&light_settings_t::dirtDebug}},
};

static float ArgFloat(const char *text)
{
    return static_cast<float>(ParseNumber(text));
}

// Converts through double and limits the range before the cast, because casting a double that does
// not fit in an int is undefined. So 3000000000 becomes 2147483647, and 2.9 becomes 2 since the
// cast drops the fraction.
static int ArgInt(const char *text)
{
    double d = ParseNumber(text);
    if (d > 2147483647.0)
        return 2147483647;
    // The lower limit is one above the smallest int, so a result can be negated without overflow.
    if (d < -2147483647.0)
        return -2147483647;
    return static_cast<int>(d);
}

// Scales multiply, so repeated options add up: "-point 2 -point 0.5" takes pointScale from 7500 to
// 15000 and back to 7500. The message is a format string and must hold two float conversions,
// first the factor and then the new scale.
static void ScaleOption(float *scale, float f, const char *message)
{
    *scale *= f;
    InfoPrintf(message, f, *scale);
}

static void OptPoint(const char *v)
{
    ScaleOption(&lightSettings.pointScale, ArgFloat(v), "Point (entity) light scaled by %f to %f\n");
}
static void OptArea(const char *v)
{
    ScaleOption(&lightSettings.areaScale, ArgFloat(v), "Area (shader) light scaled by %f to %f\n");
}
static void OptSky(const char *v)
{
    ScaleOption(&lightSettings.skyScale, ArgFloat(v), "Sky/sun light scaled by %f to %f\n");
}
static void OptBounceScale(const char *v)
{
    ScaleOption(&lightSettings.bounceScale, ArgFloat(v), "Bounce (radiosity) light scaled by %f to %f\n");
}
// Works on top of the separate scales, and in either order, as these are all products. With
// "-scale 2" the starting values 7500, 0.25, 1 and 0.25 become 15000, 0.5, 2 and 0.5.
static void OptScale(const char *v)
{
    float f = ArgFloat(v);
    lightSettings.pointScale *= f;
    lightSettings.areaScale *= f;
    lightSettings.skyScale *= f;
    lightSettings.bounceScale *= f;
    InfoPrintf("All light scaled by %f\n", f);
}
static void OptGamma(const char *v)
{
    lightSettings.gamma = ArgFloat(v);
    InfoPrintf("Lighting gamma set to %f\n", lightSettings.gamma);
}
static void OptExposure(const char *v)
{
    // 0 means 1 everywhere; normalised here so that no worker ever writes the settings
    lightSettings.exposure = ArgFloat(v);
    // Printed before the zero check, so an exposure of 0 is reported as 0 although 1 is then
    // stored.
    InfoPrintf("Lighting exposure set to %f\n", lightSettings.exposure);
    if (lightSettings.exposure == 0.0f)
        lightSettings.exposure = 1.0f;
}
static void OptCompensate(const char *v)
{
    lightSettings.compensate = ArgFloat(v);
    // Corrected before the message, which shows the value as a divisor, so zero or a negative
    // number is reported as 1/1.
    if (lightSettings.compensate <= 0)
        lightSettings.compensate = 1;
    InfoPrintf("Lighting compensation set to 1/%f\n", lightSettings.compensate);
}
static void OptBounce(const char *v)
{
    lightSettings.bounce = ArgInt(v);
    if (lightSettings.bounce < 0)
        lightSettings.bounce = 0;
    else if (lightSettings.bounce > 0)
        InfoPrintf("Radiosity enabled with %d bounce(s)\n", lightSettings.bounce);
}
static void OptSuper(const char *v)
{
    lightSettings.superSample = ArgInt(v);
    // Values below 1 fall back silently to 1, meaning no supersampling. The stored number is per
    // axis and the message shows its square: "-super 3" reports 9 samples. 46340 is the largest
    // int whose square still fits (2147395600), so above it the message prints the int maximum
    // instead of an overflowed product.
    if (lightSettings.superSample < 1)
        lightSettings.superSample = 1;
    else if (lightSettings.superSample > 1)
        InfoPrintf("Ordered-grid supersampling enabled with %d sample(s) per lightmap texel\n",
                   lightSettings.superSample > 46340 ? 2147483647
                                                     : lightSettings.superSample * lightSettings.superSample);
}
static void OptSamples(const char *v)
{
    lightSettings.samples = ArgInt(v);
    if (lightSettings.samples < 1)
        lightSettings.samples = 1;
    else if (lightSettings.samples > 1)
        InfoPrintf("Adaptive supersampling enabled with %d sample(s) per lightmap texel\n",
                   lightSettings.samples);
}
static void OptShadeAngle(const char *v)
{
    float a = ArgFloat(v);
    if (a < 0)
        a = 0;
    lightSettings.shadeAngle = a;
    // A positive angle switches on Phong shading by itself. An angle of 0 does not switch it off,
    // so an earlier -shade stays in force.
    if (a > 0)
    {
        lightSettings.shade = true;
        InfoPrintf("Phong shading enabled with a breaking angle of %f degrees\n", a);
    }
}
static void OptThresh(const char *v)
{
    lightSettings.subdivideThreshold = ArgFloat(v);
    // Zero is accepted as a threshold; just negative input returns to the default of 1, without a
    // message.
    if (lightSettings.subdivideThreshold < 0)
        lightSettings.subdivideThreshold = 1;
    else
        InfoPrintf("Subdivision threshold set at %.3f\n", lightSettings.subdivideThreshold);
}
static void OptApprox(const char *v)
{
    lightSettings.approximateTolerance = ArgInt(v);
    if (lightSettings.approximateTolerance < 0)
        lightSettings.approximateTolerance = 0;
    else if (lightSettings.approximateTolerance > 0)
        InfoPrintf("Approximating lightmaps within a byte tolerance of %d\n",
                   lightSettings.approximateTolerance);
}
// Stores a size that passed both tests or else the profile's own size, so a bad value gives a
// warning and not a stop.
static void OptLightmapSize(const char *v)
{
    int n = ArgInt(v);
    // Sizes below 4 cannot hold a surface's luxels and larger ones than the cap overflow the buffers.
    if (n < 2 || (n & (n - 1)))
    {
        LevelPrintf(PRINT_WARNING,
                    "WARNING: Lightmap size must be a power of 2, greater or equal to 2 pixels.\n");
        n = game->lightmapSize;
    }
    else if (n < MIN_CUSTOM_LIGHTMAP_SIZE || n > MAX_CUSTOM_LIGHTMAP_SIZE)
    {
        LevelPrintf(PRINT_WARNING, "WARNING: Lightmap size %d is outside %d-%d, using %d.\n", n,
                    MIN_CUSTOM_LIGHTMAP_SIZE, MAX_CUSTOM_LIGHTMAP_SIZE, game->lightmapSize);
        n = game->lightmapSize;
    }
    lightSettings.lightmapSize = n;
    InfoPrintf("Default lightmap size set to %d x %d pixels\n", n, n);
    // A size other than the profile's forces external storage. A rejected size was replaced by the
    // profile's size and so does not trigger this. The flag is not cleared here, so it survives a
    // later -lightmapsize that goes back to the profile size.
    if (n != game->lightmapSize)
    {
        lightSettings.external = true;
        InfoPrintf("Storing all lightmaps externally\n");
    }
}
// Shares linearModel with OptKr3, so the last of the two on the command line wins over the
// profile's default.
static void OptBrin(const char *)
{
    lightSettings.linearModel = 1;
    InfoPrintf("Enabling Brin lighting model (linear default)\n");
}
static void OptKr3(const char *)
{
    lightSettings.linearModel = 0;
    InfoPrintf("Enabling Kravo 3 lighting model (nonlinear default)\n");
}
static void OptBounceGrid(const char *)
{
    lightSettings.bounceGrid = true;
    // The flag is set in any case, but the message depends on the bounce count known so far:
    // "-bounce 2 -bouncegrid" prints it, the reverse order does not.
    if (lightSettings.bounce > 0)
        InfoPrintf("Grid lighting with radiosity enabled\n");
}
// Kept as a shorthand that stores the same value as "-samples 2"; a later -samples still replaces
// it.
static void OptSmooth(const char *)
{
    lightSettings.samples = 2;
    InfoPrintf("The -smooth argument is deprecated, use \"-samples 2\" instead\n");
}
static void OptExtra(const char *)
{
    lightSettings.superSample = 2;
    InfoPrintf("The -extra argument is deprecated, use \"-super 2\" instead\n");
}
static void OptExtraWide(const char *)
{
    lightSettings.superSample = 2;
    lightSettings.filter = true;
    InfoPrintf("The -extrawide argument is deprecated, use \"-filter [-super 2]\" instead\n");
}
static void OptSampleSize(const char *v)
{
    lightSettings.sampleSize = ArgInt(v);
    // Keeps the sample size at 1 or more, and the message shows the corrected value.
    if (lightSettings.sampleSize < 1)
        lightSettings.sampleSize = 1;
    InfoPrintf("Default lightmap sample size set to %dx%d units\n", lightSettings.sampleSize,
               lightSettings.sampleSize);
}
static void OptDirtMode(const char *v)
{
    lightSettings.dirtMode = ArgInt(v);
    // Modes other than 0 and 1 fall back to 0, the ordered one.
    if (lightSettings.dirtMode != 0 && lightSettings.dirtMode != 1)
        lightSettings.dirtMode = 0;
    InfoPrintf(lightSettings.dirtMode == 1 ? "Enabling randomized dirtmapping\n"
                                           : "Enabling ordered dir mapping\n");
}
// A dirt setting: values of 0 or below take the default.
static void DirtSetting(float *field, const char *v, float fallback, const char *message)
{
    *field = ArgFloat(v);
    // The fallbacks passed in by the three callers (128, 1 and 1) repeat the numbers in
    // LightDefaultSettings, so change them in both places.
    if (*field <= 0)
        *field = fallback;
    InfoPrintf(message, *field);
}
static void OptDirtDepth(const char *v)
{
    DirtSetting(&lightSettings.dirtDepth, v, 128, "Dirtmapping depth set to %.1f\n");
}
static void OptDirtScale(const char *v)
{
    DirtSetting(&lightSettings.dirtScale, v, 1, "Dirtmapping scale set to %.1f\n");
}
static void OptDirtGain(const char *v)
{
    DirtSetting(&lightSettings.dirtGain, v, 1, "Dirtmapping gain set to %.1f\n");
}

// Options with a handler; the value ones read the next argument.
struct light_handler_t
{
    const char *word;
    // Tells the parser whether to consume the following argument. Handlers marked false are still
    // passed a string, which they ignore.
    bool takesValue;
    void (*apply)(const char *value);
};

// Aliases are separate rows that share a function, such as -super and -supersample. A row's
// takesValue must agree with its handler, or the parser would take the value for an option of its
// own.
static const light_handler_t lightHandlers[] = {
    {"-point", true, OptPoint},
    {"-pointscale", true, OptPoint},
    {"-area", true, OptArea},
    {"-areascale", true, OptArea},
    {"-sky", true, OptSky},
    {"-skyscale", true, OptSky},
    {"-bouncescale", true, OptBounceScale},
    {"-scale", true, OptScale},
    {"-gamma", true, OptGamma},
    {"-exposure", true, OptExposure},
    {"-compensate", true, OptCompensate},
    {"-bounce", true, OptBounce},
    {"-supersample", true, OptSuper},
    {"-super", true, OptSuper},
    {"-samples", true, OptSamples},
    {"-shadeangle", true, OptShadeAngle},
    {"-thresh", true, OptThresh},
    {"-approx", true, OptApprox},
    {"-lightmapsize", true, OptLightmapSize},
    {"-brin", false, OptBrin},
    {"-kr3", false, OptKr3},
    {"-bouncegrid", false, OptBounceGrid},
    {"-smooth", false, OptSmooth},
    {"-extra", false, OptExtra},
    {"-extrawide", false, OptExtraWide},
    {"-samplesize", true, OptSampleSize},
    {"-dirtmode", true, OptDirtMode},
    {"-dirtdepth", true, OptDirtDepth},
    {"-dirtscale", true, OptDirtScale},
    {"-dirtgain", true, OptDirtGain},
};

// Applies options from left to right, so for settings that are assigned the last one wins, while
// scales accumulate.
void ParseLightOptions(int argc, char **argv)
{
    // Starts after argv[0] and stops before the final argument, which is never looked up as an
    // option.
    for (int i = 1; i < argc - 1; i++)
    {
        const char *arg = argv[i];
        // Null entries are passed over, as strcmp needs a real string.
        if (!arg)
            continue;
        bool known = false;
        for (const light_handler_t &h : lightHandlers)
        {
            if (strcmp(arg, h.word))
                continue;
            known = true;
            const char *value = "";
            // The increment makes the outer loop step over the value too. As i is at most argc - 2
            // here, the read reaches argv[argc - 1] at the furthest. With the arguments "-gamma 2
            // map", i moves from 1 to 2 and the loop then ends at 3.
            if (h.takesValue)
                value = argv[++i] ? argv[i] : "";
            h.apply(value);
            break;
        }
        for (const light_switch_t &s : lightSwitches)
        {
            // Testing known first skips the whole table once a handler has matched, and the
            // remaining rows after a switch has matched.
            if (known || strcmp(arg, s.word))
                continue;
            known = true;
            for (light_flag_t f : s.flags)
                if (f)
                    lightSettings.*f = true;
            InfoPrintf("%s", s.message);
        }
        // An unknown word is not fatal and nothing after it is consumed, so "-foo 3" with more
        // arguments behind it warns twice, once for each word.
        if (!known)
            LevelPrintf(PRINT_WARNING, "WARNING: Unknown argument \"%s\"\n", arg);
    }
    // Copied after the loop so that the globals hold the final result, and also when no option was
    // given. Code that changes these two fields later must update the globals as well.
    useCustomInfoParms = lightSettings.custInfoParms;
    lightmapCustomSize = lightSettings.lightmapSize;
}
