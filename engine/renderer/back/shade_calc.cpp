// Shade calculations on the tessellation buffer: waveforms, value noise, vertex deforms,
// colour and alpha generators, fog modulation and texture-coordinate generators.
#include "common/rand15.h"
#include "common/vec3.h"
#include "engine/renderer/back/effects.h"
#include "engine/renderer/back/tess.h"
#include "engine/renderer/shared/image_records.h"
#include "engine/renderer/shared/render_services.h"
#include "engine/core/cvar.h"
#include "engine/renderer/shared/render_state.h"
#include "engine/shared/k_math.h"
#include "engine/shared/report.h"
#include "engine/renderer/shared/lookup_tables.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Reworks the shared tess buffer on the CPU, one vertex at a time. RB_DeformGeometry changes
// positions, normals or whole quads in place, while the colour and texture-coordinate functions
// write tess.numVertexes entries into an array the caller passes. Generators that read positions
// or normals work on what the deforms have left there. Modifiers such as the fog modulators,
// turbulence or scroll change values already in the array, so a generator has to fill it first.
// Periodic effects look up shared function tables by phase, and noise needs R_SeedNoiseTables to
// have run.
rb_noise_tables_t rb_noise;

// 1024 / 2π: radians to sine-table steps.
constexpr float SINE_STEPS_PER_RADIAN = 162.97466f;

static int R_Nearest(float x)
{
    return (int)lrintf(x);
}

// Takes any step, negative ones included, because the mask wraps it into the table. A remainder
// operator would give a negative index for a negative step.
static float R_SineAt(int step)
{
    return r_tables.sine[step & FUNCTABLE_MASK];
}

// GF_NOISE has no table and ends in the error case, so noise has to be handled before a wave gets
// here, as RB_WaveColors does. The default case returns no value and therefore relies on the
// ERR_DROP error not coming back.
const float *TableForFunc(int func)
{
    switch (func)
    {
    case GF_SIN:
        return r_tables.sine;
    case GF_SQUARE:
        return r_tables.square;
    case GF_TRIANGLE:
        return r_tables.triangle;
    case GF_SAWTOOTH:
        return r_tables.sawtooth;
    case GF_INVERSE_SAWTOOTH:
        return r_tables.inverseSawtooth;
    default:
        re_services.Error(ERR_DROP, "TableForFunc called with invalid function '%d' in shader '%s'\n", func,
                          tess.shader ? tess.shader->name : "");
    }
}

// The table value at a wave's phase, shifted by an extra phase (the spread of a deform).
static float R_WaveAt(const wave_form_t *wave, float extraPhase)
{
    const float *table = TableForFunc(wave->func);
    // The sum counts whole cycles, and one cycle is FUNCTABLE_SIZE steps. With phase 0.25,
    // frequency 2 and time 1 it is 2.25 cycles; the mask drops the two full ones and leaves the
    // entry a quarter of the way in.
    int step = R_Nearest((extraPhase + wave->phase + tess.shaderTime * wave->frequency) * FUNCTABLE_SIZE);
    return table[step & FUNCTABLE_MASK] * wave->amplitude + wave->base;
}

float R_WaveValue(const wave_form_t *wave)
{
    return R_WaveAt(wave, 0);
}

// Limits the wave to 0..1 so that a caller can scale it to a byte without wrapping. R_WaveValue
// itself can leave that range through its base and amplitude.
float R_WaveValueClamped(const wave_form_t *wave)
{
    float v = R_WaveValue(wave);
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

// Uses a fixed seed, so the noise is the same in each run. The two tables draw in turn from one
// generator, which means that swapping or adding draws in the loop changes both of them.
void R_SeedNoiseTables()
{
    rand15_t gen;
    Rand15_Seed(&gen, 1001);
    for (int i = 0; i < 256; i++)
    {
        // Maps a draw of 0 to -1 and a draw of RAND15_MAX to 1.
        rb_noise.values[i] = (float)Rand15_Next(&gen) / RAND15_MAX * 2.0f - 1.0f;
        // Gives an index from 0 to 255, reaching 255 only for the highest draw. Entries may
        // repeat, so this is a scrambling table and not a strict permutation.
        rb_noise.perm[i] = (int)((float)Rand15_Next(&gen) / RAND15_MAX * 255);
    }
}

// The mask accepts negative lattice coordinates and makes the noise repeat every 256 units along
// each axis.
static int R_NoisePerm(int n)
{
    return rb_noise.perm[n & 255];
}

// Hashes a lattice point by feeding each scrambled coordinate into the lookup of the next, from d
// out to a. The same four integers therefore give the same value, which lets neighbouring cells
// agree on their shared corners.
static float R_NoiseValue(int a, int b, int c, int d)
{
    return rb_noise.values[R_NoisePerm(a + R_NoisePerm(b + R_NoisePerm(c + R_NoisePerm(d))))];
}

static float R_Lerp(float a, float b, float w)
{
    return a + (b - a) * w;
}

// Blends the values at the 16 corners of the four-dimensional cell around the point, first along
// x, then y, z and t. Since the corner values lie in -1..1, the result does too. It is continuous
// across cells because a corner's weight reaches 0 or 1 exactly at the border.
float R_Noise4(float x, float y, float z, float t)
{
    // floorf is needed for negative coordinates: -0.25 lies in cell -1 with fraction 0.75. A cast
    // would give cell 0 and the fraction -0.25, outside the range the blend expects.
    int ix = (int)floorf(x), iy = (int)floorf(y), iz = (int)floorf(z), it = (int)floorf(t);
    float fx = x - ix, fy = y - iy, fz = z - iz, ft = t - it;
    float value[2];
    // i selects the two time layers and k, inside it, the two z layers.
    for (int i = 0; i < 2; i++)
    {
        float layer[2];
        for (int k = 0; k < 2; k++)
        {
            float lo =
                R_Lerp(R_NoiseValue(ix, iy, iz + k, it + i), R_NoiseValue(ix + 1, iy, iz + k, it + i), fx);
            float hi = R_Lerp(R_NoiseValue(ix, iy + 1, iz + k, it + i),
                              R_NoiseValue(ix + 1, iy + 1, iz + k, it + i), fx);
            layer[k] = R_Lerp(lo, hi, fy);
        }
        value[i] = R_Lerp(layer[0], layer[1], fz);
    }
    return R_Lerp(value[0], value[1], ft);
}

// ---- vertex deforms ----

static void RB_DeformWave(const vertex_deform_t *ds)
{
    const wave_form_t *wave = &ds->wave;
    // With frequency 0 the wave is evaluated once and the spread is ignored, so the vertexes are
    // pushed out by one common amount.
    float single = wave->frequency == 0 ? R_WaveValue(wave) : 0;
    for (int i = 0; i < tess.numVertexes; i++)
    {
        float *xyz = tess.xyz[i];
        // For a moving wave the sum of the coordinates times the spread offsets the phase, which
        // makes the wave travel across the surface. A vertex with sum 50 and spread 0.01 runs half
        // a cycle ahead of one with sum 0.
        float scale = single;
        if (wave->frequency != 0)
            scale = R_WaveAt(wave, (xyz[0] + xyz[1] + xyz[2]) * ds->spread);
        for (int k = 0; k < 3; k++)
            xyz[k] += tess.normal[i][k] * scale;
    }
}

// Shakes the normals and leaves the positions alone, so the effect shows up in whatever later
// reads normals, such as lighting or reflections. Of the wave, just the amplitude and frequency
// are used.
static void RB_DeformNormals(const vertex_deform_t *ds)
{
    float t = tess.shaderTime * ds->wave.frequency;
    for (int i = 0; i < tess.numVertexes; i++)
    {
        const float *xyz = tess.xyz[i];
        float *n = tess.normal[i];
        // The factor keeps most whole-unit coordinates off the noise lattice: 1 becomes 0.98 and
        // so blends two corners instead of hitting one.
        float x = 0.98f * xyz[0], y = 0.98f * xyz[1], z = 0.98f * xyz[2];
        n[0] += ds->wave.amplitude * R_Noise4(x, y, z, t);
        // The shifts of 100 and 200 along x read distant parts of the noise. Without them the
        // three components would get the same offset and the normal would lean along a single
        // diagonal.
        n[1] += ds->wave.amplitude * R_Noise4(100 + x, y, z, t);
        n[2] += ds->wave.amplitude * R_Noise4(200 + x, y, z, t);
        // The noise changes the length, so the normal is scaled back to about 1 for the dot
        // products that use it later.
        float inv = FastInvSqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int k = 0; k < 3; k++)
            n[k] *= inv;
    }
}

static void RB_DeformBulge(const vertex_deform_t *ds)
{
    // A bulgeSpeed of 1 advances the phase by one radian per 1000 units of refdefTime. This deform
    // does not use tess.shaderTime.
    float now = rb_shade.refdefTime * ds->bulgeSpeed * 0.001f;
    for (int i = 0; i < tess.numVertexes; i++)
    {
        // The phase is in radians and comes from the first texture coordinate, so the bulge runs
        // along the texture rather than through space. A phase of about 1.571 lands near step 256,
        // a quarter of the 1024-step cycle. Vertexes that share a position but differ in that
        // coordinate move apart.
        int step = (int)((tess.texCoords[i][0][0] * ds->bulgeWidth + now) * SINE_STEPS_PER_RADIAN);
        float scale = R_SineAt(step) * ds->bulgeHeight;
        for (int k = 0; k < 3; k++)
            tess.xyz[i][k] += tess.normal[i][k] * scale;
    }
}

// Shifts the whole batch by one vector, so its shape and normals stay as they are.
static void RB_DeformMove(const vertex_deform_t *ds)
{
    float scale = R_WaveValue(&ds->wave);
    for (int i = 0; i < tess.numVertexes; i++)
        for (int k = 0; k < 3; k++)
            tess.xyz[i][k] += ds->moveVector[k] * scale;
}

// A view axis carried into the current entity's space.
static void RB_ViewAxisInEntitySpace(int axis, float out[3])
{
    const float *v = rb_shade.viewAxis[axis];
    if (rb_shade.entity.isWorld)
    {
        Vec3Copy(v, out);
        return;
    }
    // Dotting with the three axes undoes the entity's rotation as long as they are perpendicular
    // and of unit length. Longer axes make the result longer by the same factor.
    for (int k = 0; k < 3; k++)
        out[k] = Vec3Dot(v, rb_shade.orient.axis[k]);
}

// Whole quads or a warning; true when the buffer holds at least one quad to rebuild.
static bool RB_CheckSpriteCounts(const char *kind)
{
    // A bad count only warns. With 6 vertexes the function still returns true, and the callers
    // have to leave out the incomplete quad themselves.
    if (tess.numVertexes & 3)
        re_services.Printf(PRINT_WARNING, "%s shader %s had odd vertex count\n", kind, tess.shader->name);
    // Two triangles per quad: 8 vertexes must come with 12 indexes.
    if (tess.numIndexes != (tess.numVertexes >> 2) * 6)
        re_services.Printf(PRINT_WARNING, "%s shader %s had odd index count\n", kind, tess.shader->name);
    return tess.numVertexes >= 4;
}

// The old buffer's positions and colours while the quads are rebuilt into tess.
struct rb_sprite_scratch_t
{
    // The copy is needed because the new quads are pushed into the same tess arrays the old
    // corners are read from.
    tess_vec4_t xyz[SHADER_MAX_VERTEXES];
    tess_color_t colors[SHADER_MAX_VERTEXES];
};
static rb_sprite_scratch_t rb_spriteScratch;

// Replaces each quad with a square that faces the viewer, keeping its centre and rough size.
// Vertexes and indexes are built anew, so whatever order the old ones had is lost.
static void RB_AutospriteDeform()
{
    if (!RB_CheckSpriteCounts("Autosprite"))
        return;
    // Rounds down to whole quads, so 6 vertexes become 4 and the last two are dropped.
    int oldVerts = tess.numVertexes & ~3;
    memcpy(rb_spriteScratch.xyz, tess.xyz, sizeof(tess_vec4_t) * (size_t)oldVerts);
    memcpy(rb_spriteScratch.colors, tess.vertexColors, sizeof(tess_color_t) * (size_t)oldVerts);
    tess.numVertexes = 0;
    tess.numIndexes = 0;
    float leftDir[3], upDir[3];
    // Axis 1 points left and axis 2 up. Both are the same for the whole batch and are worked out
    // once, before the loop.
    RB_ViewAxisInEntitySpace(1, leftDir);
    RB_ViewAxisInEntitySpace(2, upDir);
    for (int q = 0; q < oldVerts; q += 4)
    {
        const tess_vec4_t *v = &rb_spriteScratch.xyz[q];
        float center[3];
        for (int k = 0; k < 3; k++)
            center[k] = (v[0][k] + v[1][k] + v[2][k] + v[3][k]) * 0.25f;
        float delta[3];
        Vec3Sub(v[0], center, delta);
        // Turns the distance from centre to corner into half a side: a square with half side 10
        // has its corner at about 14.14, and 14.14 * 0.707 is about 10. Only the first corner is
        // measured, so an oblong quad comes out square.
        float radius = Vec3Length(delta) * 0.707f;
        float left[3], up[3];
        Vec3Scale(leftDir, radius, left);
        Vec3Scale(upDir, radius, up);
        // A mirrored view reverses the winding on screen, and flipping one of the two directions
        // turns it back.
        if (rb_shade.viewMirrored)
            Vec3Negate(left, left);
        if (rb_shade.entity.nonNormalizedAxes)
        {
            // Divides the entity's scale out of the directions. A zero length uses 0 instead of
            // dividing, which shrinks the sprite to its centre.
            float axisLength = rb_shade.entity.axisLength0;
            float inv = axisLength == 0 ? 0 : 1.0f / axisLength;
            Vec3Scale(left, inv, left);
            Vec3Scale(up, inv, up);
        }
        // The first corner's colour is used for the whole sprite.
        RB_PushUnitQuad(center, left, up, rb_spriteScratch.colors[q]);
    }
}

// The six pairs that four corners can form, sides and diagonals alike, because the corner order of
// a quad is not assumed. In a rectangle a diagonal is longer than any side, so it is not among the
// two shortest.
static const int rb_quadEdges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

// True when the quad's six indexes hold first then second one after the other within
// their first five places.
static bool RB_QuadHasOrderedEdge(const int32_t *indexes, int first, int second)
{
    // Stops at 4 because the test reads the place after j, and the sixth place is the last one.
    for (int j = 0; j < 5; j++)
        if (indexes[j] == first && indexes[j + 1] == second)
            return true;
    return false;
}

// Turns a long quad about its long axis until it faces the viewer as far as that axis allows, as
// for a beam. Unlike RB_AutospriteDeform it moves the corners in place and keeps the indexes,
// colours and texture coordinates.
static void RB_Autosprite2Deform()
{
    if (!RB_CheckSpriteCounts("Autosprite2"))
        return;
    float forward[3];
    RB_ViewAxisInEntitySpace(0, forward);
    // Quad number n must own vertexes from 4n and indexes from 6n. The loop ends as soon as either
    // array has no complete quad left.
    for (int q = 0, idx = 0; q + 3 < tess.numVertexes && idx + 5 < tess.numIndexes; q += 4, idx += 6)
    {
        float *xyz[4] = {tess.xyz[q], tess.xyz[q + 1], tess.xyz[q + 2], tess.xyz[q + 3]};
        int nums[2] = {0, 0};
        float lengths[2] = {999999, 999999};
        for (int e = 0; e < 6; e++)
        {
            float d[3];
            Vec3Sub(xyz[rb_quadEdges[e][0]], xyz[rb_quadEdges[e][1]], d);
            // Squared lengths order the edges just as well and save six square roots; a root is
            // taken later for the two that are kept.
            float l = Vec3LengthSquared(d);
            if (l < lengths[0])
            {
                // The old shortest edge moves down to second place before it is overwritten. For a
                // 10 by 2 quad the kept squares are 4 and 4, the two ends.
                nums[1] = nums[0];
                lengths[1] = lengths[0];
                nums[0] = e;
                lengths[0] = l;
            }
            else if (l < lengths[1])
            {
                nums[1] = e;
                lengths[1] = l;
            }
        }
        // Both midpoints are taken before any corner moves. The line between them is the axis the
        // quad turns about.
        float mid[2][3];
        for (int j = 0; j < 2; j++)
            for (int k = 0; k < 3; k++)
                mid[j][k] = 0.5f * (xyz[rb_quadEdges[nums[j]][0]][k] + xyz[rb_quadEdges[nums[j]][1]][k]);
        float along[3], minor[3];
        Vec3Sub(mid[1], mid[0], along);
        // The result is perpendicular to both the long axis and the view direction, so ends laid
        // along it show their full width.
        Vec3Cross(along, forward, minor);
        Vec3NormalizeInPlace(minor);
        for (int j = 0; j < 2; j++)
        {
            int first = rb_quadEdges[nums[j]][0], second = rb_quadEdges[nums[j]][1];
            float half = 0.5f * sqrtf(lengths[j]);
            float *v1 = xyz[first], *v2 = xyz[second];
            // The order in which the indexes run along the edge decides which corner goes to which
            // side. This keeps the front of the quad turned to the viewer whichever way its
            // corners were listed.
            float sign = RB_QuadHasOrderedEdge(&tess.indexes[idx], q + first, q + second) ? -1.0f : 1.0f;
            // Each corner lands half the old edge length from the midpoint, so the width is kept:
            // a stored square of 4 gives 1 to either side.
            Vec3MA(mid[j], sign * half, minor, v1);
            Vec3MA(mid[j], -sign * half, minor, v2);
        }
    }
}

// Replaces the batch with one quad per visible character, using the first four vertexes as the
// frame for place and height. A null or empty text leaves the batch empty.
static void RB_DeformText(const char *text)
{
    if (tess.numVertexes < 4)
        return;
    const float height[3] = {0, 0, -1};
    float width[3];
    // For an upright surface with a unit normal this is a horizontal unit vector along the
    // surface. It has to be read before the pushed quads overwrite the normals.
    Vec3Cross(tess.normal[0], height, width);
    float origin[3] = {0, 0, 0};
    float top = -999999, bottom = 999999;
    for (int i = 0; i < 4; i++)
    {
        for (int k = 0; k < 3; k++)
            origin[k] += tess.xyz[i][k] * 0.25f;
        top = fmaxf(top, tess.xyz[i][2]);
        bottom = fminf(bottom, tess.xyz[i][2]);
    }
    float h = (top - bottom) * 0.5f;
    // h is half the frame's height and width becomes half a character's width, so a character is
    // three quarters as wide as it is high.
    Vec3Scale(width, -0.75f * h, width);
    int len = text ? (int)strlen(text) : 0;
    // Starts len - 1 half-widths to one side, and each character then steps back two. For three
    // characters the offsets are 2, 0 and -2, which centres the line.
    Vec3MA(origin, (float)(len - 1), width, origin);
    tess.numVertexes = 0;
    tess.numIndexes = 0;
    const uint8_t white[4] = {255, 255, 255, 255};
    const float up[3] = {0, 0, h};
    for (int i = 0; i < len; i++)
    {
        // The cast keeps characters above 127 from turning into negative codes.
        int c = (uint8_t)text[i];
        if (c != ' ')
        {
            // The font image is a grid of 16 by 16 cells, with the low four bits as column and the
            // high four as row. 'A' is 65, so column 1 and row 4, giving s 0.0625 and t 0.25.
            float s = (c & 15) * 0.0625f, t = (c >> 4) * 0.0625f;
            RB_PushQuad(origin, width, up, white, s, t, s + 0.0625f, t + 0.0625f);
        }
        // Spaces push no quad but still advance.
        Vec3MA(origin, -2, width, origin);
    }
}

// Runs the deforms in the shader's order, each on the result of the one before. Order matters: a
// wave after an autosprite moves the rebuilt corners, not the original ones.
void RB_DeformGeometry()
{
    const render_shader_t *shader = tess.shader;
    for (int d = 0; d < shader->numDeforms && d < MAX_SHADER_DEFORMS; d++)
    {
        const vertex_deform_t *ds = &shader->deforms[d];
        switch (ds->kind)
        {
        case DEFORM_WAVE:
            RB_DeformWave(ds);
            break;
        case DEFORM_NORMALS:
            RB_DeformNormals(ds);
            break;
        case DEFORM_BULGE:
            RB_DeformBulge(ds);
            break;
        case DEFORM_MOVE:
            RB_DeformMove(ds);
            break;
        case DEFORM_AUTOSPRITE:
            RB_AutospriteDeform();
            break;
        case DEFORM_AUTOSPRITE2:
            RB_Autosprite2Deform();
            break;
        case DEFORM_PROJECTION_SHADOW:
            RB_FlattenToShadowPlane();
            break;
        default:
            // Eight consecutive kinds stand for text slots 0 to 7. Other unknown kinds are
            // ignored.
            if (ds->kind >= DEFORM_TEXT0 && ds->kind <= DEFORM_TEXT0 + 7)
                RB_DeformText(rb_shade.text[ds->kind - DEFORM_TEXT0]);
            break;
        }
    }
}

// ---- colours ----

void RB_EntityColors(tess_color_t *colors)
{
    for (int i = 0; i < tess.numVertexes; i++)
        memcpy(colors[i], rb_shade.entity.shaderRGBA, 4);
}

// Inverts alpha along with the colours, so 200 becomes 55 in any channel.
void RB_OneMinusEntityColors(tess_color_t *colors)
{
    for (int i = 0; i < tess.numVertexes; i++)
        for (int k = 0; k < 4; k++)
            colors[i][k] = (uint8_t)(255 - rb_shade.entity.shaderRGBA[k]);
}

// Leaves the colour channels as they are, so it can run after a colour generator.
void RB_EntityAlphas(tess_color_t *colors)
{
    for (int i = 0; i < tess.numVertexes; i++)
        colors[i][3] = rb_shade.entity.shaderRGBA[3];
}

void RB_OneMinusEntityAlphas(tess_color_t *colors)
{
    for (int i = 0; i < tess.numVertexes; i++)
        colors[i][3] = (uint8_t)(255 - rb_shade.entity.shaderRGBA[3]);
}

void RB_WaveColors(const wave_form_t *wave, tess_color_t *colors)
{
    float glow;
    // Noise adds the phase to the time before multiplying by the frequency, whereas table waves
    // add it afterwards. This branch is also not scaled by identityLight.
    if (wave->func == GF_NOISE)
        glow = wave->base +
               R_Noise4(0, 0, 0, (wave->phase + tess.shaderTime) * wave->frequency) * wave->amplitude;
    else
        glow = R_WaveValue(wave) * r_images.identityLight;
    // The clamp comes before the byte conversion, where a value above 255 would wrap.
    glow = glow < 0 ? 0 : glow > 1 ? 1 : glow;
    uint8_t v = (uint8_t)R_Nearest(255 * glow);
    for (int i = 0; i < tess.numVertexes; i++)
    {
        colors[i][0] = colors[i][1] = colors[i][2] = v;
        colors[i][3] = 255;
    }
}

void RB_WaveAlphas(const wave_form_t *wave, tess_color_t *colors)
{
    // Cuts off the fraction where RB_WaveColors rounds: a wave value of 0.5 gives alpha 127 here
    // and colour 128 there.
    uint8_t v = (uint8_t)(int)(255 * R_WaveValueClamped(wave));
    for (int i = 0; i < tess.numVertexes; i++)
        colors[i][3] = v;
}

void RB_DiffuseColors(tess_color_t *colors)
{
    const rb_shade_entity_t &ent = rb_shade.entity;
    for (int i = 0; i < tess.numVertexes; i++)
    {
        float incoming = Vec3Dot(tess.normal[i], ent.lightDir);
        // A normal turned away from the light, or exactly edge-on, takes the prepared ambient
        // bytes, including their alpha. Lit vertexes get alpha 255 instead.
        if (incoming <= 0)
        {
            memcpy(colors[i], ent.ambientLightBytes, 4);
            continue;
        }
        for (int k = 0; k < 3; k++)
        {
            // Clamped because strong lights add up past a byte: 100 ambient plus 0.5 * 400
            // directed is 300, which would wrap to 44.
            int v = R_Nearest(ent.ambientLight[k] + incoming * ent.directedLight[k]);
            colors[i][k] = (uint8_t)(v > 255 ? 255 : v < 0 ? 0 : v);
        }
        colors[i][3] = 255;
    }
}

void RB_SpecularAlphas(tess_color_t *colors)
{
    // A fixed point in the space of the vertex positions, so the highlight does not depend on the
    // scene's lights.
    const float lightOrigin[3] = {-960, 1980, 96};
    for (int i = 0; i < tess.numVertexes; i++)
    {
        const float *v = tess.xyz[i], *normal = tess.normal[i];
        float light[3], reflected[3], viewer[3];
        Vec3Sub(lightOrigin, v, light);
        Vec3Scale(light, FastInvSqrt(Vec3LengthSquared(light)), light);
        float d = Vec3Dot(normal, light);
        for (int k = 0; k < 3; k++)
            reflected[k] = 2 * d * normal[k] - light[k];
        Vec3Sub(rb_shade.orient.viewOrigin, v, viewer);
        // The viewer vector is left unscaled and its length is divided out of the dot product,
        // which saves scaling three components.
        float l = Vec3Dot(reflected, viewer) * FastInvSqrt(Vec3LengthSquared(viewer));
        int b = 0;
        // The sign must be tested before squaring, or a reflection pointing away from the viewer
        // would also shine.
        if (l >= 0)
        {
            // Squaring twice gives the fourth power, which narrows the highlight: 0.5 becomes
            // 0.0625 and an alpha of 15.
            l = l * l;
            l = l * l;
            b = (int)(l * 255);
            if (b > 255)
                b = 255;
        }
        colors[i][3] = (uint8_t)b;
    }
}

// ---- fog ----

void RB_FogTexCoords(tess_tex_pair_t *st)
{
    const rb_fog_t *fog = &rb_shade.fogs[tess.fogNum];
    const rb_shade_orientation_t &orient = rb_shade.orient;
    float local[3];
    Vec3Sub(orient.origin, rb_shade.viewOrigin, local);
    // The third row of the column-major matrix, negated because the OpenGL eye looks down negative
    // z, so s grows ahead of the viewer. The fourth entry is the entity origin's distance along
    // the view direction.
    float distance[4] = {-orient.modelMatrix[2], -orient.modelMatrix[6], -orient.modelMatrix[10],
                         Vec3Dot(local, rb_shade.viewAxis[0])};
    for (int k = 0; k < 4; k++)
        distance[k] *= fog->tcScale;
    // These defaults cover fog without a surface: t is 0 for each vertex and the eye counts as
    // inside, so t ends up as 31/32.
    float depth[4] = {0, 0, 0, 0};
    float eyeT = 1;
    if (fog->hasSurface)
    {
        // Carries the surface plane into the entity's space, so vertexes can be tested without
        // transforming them.
        for (int k = 0; k < 3; k++)
            depth[k] = Vec3Dot(fog->surface, orient.axis[k]);
        depth[3] = -fog->surface[3] + Vec3Dot(orient.origin, fog->surface);
        eyeT = Vec3Dot(orient.viewOrigin, depth) + depth[3];
    }
    bool eyeOutside = eyeT < 0;
    distance[3] += 1.0f / 512;
    for (int i = 0; i < tess.numVertexes; i++)
    {
        const float *v = tess.xyz[i];
        float s = Vec3Dot(v, distance) + distance[3];
        float t = Vec3Dot(v, depth) + depth[3];
        // From outside, t grows with the share of the sight line that lies in the fog. With t 3
        // and eyeT -1 the share is 3/4 and the result about 0.73. From inside, t just tells which
        // side of the surface the vertex is on.
        if (eyeOutside)
            t = t < 1 ? 1.0f / 32 : 1.0f / 32 + 30.0f / 32 * t / (t - eyeT);
        else
            t = t < 0 ? 1.0f / 32 : 31.0f / 32;
        st[i][0] = s;
        st[i][1] = t;
    }
}

// Multiplies the given channels of every colour by one minus the vertex's fog factor.
static void RB_FogModulate(tess_color_t *colors, int firstChannel, int lastChannel)
{
    // Static storage keeps this large array off the stack, but means that two calls must not
    // overlap.
    static tess_tex_pair_t fogCoords[SHADER_MAX_VERTEXES];
    RB_FogTexCoords(fogCoords);
    for (int i = 0; i < tess.numVertexes; i++)
    {
        // A weight of 0.25 keeps three quarters of a channel, so 200 becomes 150.
        float f = 1.0f - R_FogBlendWeight(fogCoords[i][0], fogCoords[i][1]);
        for (int k = firstChannel; k <= lastChannel; k++)
            colors[i][k] = (uint8_t)(int)(colors[i][k] * f);
    }
}

void RB_FogModulateColors(tess_color_t *colors)
{
    RB_FogModulate(colors, 0, 2);
}

void RB_FogModulateAlphas(tess_color_t *colors)
{
    RB_FogModulate(colors, 3, 3);
}

void RB_FogModulateRGBA(tess_color_t *colors)
{
    RB_FogModulate(colors, 0, 3);
}

// ---- texture coordinates ----

void RB_EnvironmentTexCoords(tess_tex_pair_t *st)
{
    for (int i = 0; i < tess.numVertexes; i++)
    {
        const float *v = tess.xyz[i], *normal = tess.normal[i];
        float viewer[3], reflected[3];
        Vec3Sub(rb_shade.orient.viewOrigin, v, viewer);
        Vec3Scale(viewer, FastInvSqrt(Vec3LengthSquared(viewer)), viewer);
        float d = Vec3Dot(normal, viewer);
        for (int k = 0; k < 3; k++)
            reflected[k] = 2 * d * normal[k] - viewer[k];
        // Maps the reflection's y and z from -1..1 to 0..1, with z reversed so that straight up
        // gives t 0. The x component is not used.
        st[i][0] = 0.5f + reflected[1] * 0.5f;
        st[i][1] = 0.5f - reflected[2] * 0.5f;
    }
}

void RB_TurbTexCoords(const wave_form_t *wave, tess_tex_pair_t *st)
{
    // The offsets are added to the coordinates already in st, so a generator must have filled it.
    float now = wave->phase + tess.shaderTime * wave->frequency;
    for (int i = 0; i < tess.numVertexes; i++)
    {
        const float *v = tess.xyz[i];
        // The position factors multiply to 1/1024, so one ripple spans 1024 units. s follows x + z
        // and t follows y.
        st[i][0] +=
            R_SineAt((int)(((v[0] + v[2]) * 1.0f / 128 * 0.125f + now) * FUNCTABLE_SIZE)) * wave->amplitude;
        st[i][1] += R_SineAt((int)((v[1] * 1.0f / 128 * 0.125f + now) * FUNCTABLE_SIZE)) * wave->amplitude;
    }
}

// Scales about the texture's origin, whereas rotation and stretching work about its centre.
void RB_ScaleTexCoords(const float scale[2], tess_tex_pair_t *st)
{
    for (int i = 0; i < tess.numVertexes; i++)
    {
        st[i][0] *= scale[0];
        st[i][1] *= scale[1];
    }
}

void RB_ScrollTexCoords(const float speed[2], tess_tex_pair_t *st)
{
    float s = tess.shaderTime * speed[0], t = tess.shaderTime * speed[1];
    // Keeps just the fraction, 12.25 becoming 0.25 and -0.25 becoming 0.75. On a repeating texture
    // this looks the same and avoids losing precision as the time grows.
    s -= floorf(s);
    t -= floorf(t);
    for (int i = 0; i < tess.numVertexes; i++)
    {
        st[i][0] += s;
        st[i][1] += t;
    }
}

void RB_TransformTexCoords(const tc_mod_t *mod, tess_tex_pair_t *st)
{
    for (int i = 0; i < tess.numVertexes; i++)
    {
        // Both old values are saved first because the new t still needs the old s.
        float s = st[i][0], t = st[i][1];
        st[i][0] = s * mod->matrix[0][0] + t * mod->matrix[1][0] + mod->translate[0];
        st[i][1] = s * mod->matrix[0][1] + t * mod->matrix[1][1] + mod->translate[1];
    }
}

void RB_RotateTexCoords(float degsPerSecond, tess_tex_pair_t *st)
{
    float degrees = -degsPerSecond * tess.shaderTime;
    int index = (int)(degrees * (FUNCTABLE_SIZE / 360.0f));
    // The cosine is the sine a quarter of the table further on.
    float sn = R_SineAt(index), cs = R_SineAt(index + FUNCTABLE_SIZE / 4);
    tc_mod_t mod = {};
    mod.matrix[0][0] = cs;
    mod.matrix[0][1] = sn;
    mod.matrix[1][0] = -sn;
    mod.matrix[1][1] = cs;
    // These offsets hold the centre in place: s = t = 0.5 comes out as 0.5 again for any angle.
    mod.translate[0] = 0.5f - 0.5f * cs + 0.5f * sn;
    mod.translate[1] = 0.5f - 0.5f * sn - 0.5f * cs;
    RB_TransformTexCoords(&mod, st);
}

void RB_StretchTexCoords(const wave_form_t *wave, tess_tex_pair_t *st)
{
    // Uses the reciprocal, so a wave value of 2 halves the coordinate range to 0.25..0.75 and the
    // image looks twice as large. The wave must not reach 0.
    float p = 1.0f / R_WaveValue(wave);
    tc_mod_t mod = {};
    mod.matrix[0][0] = p;
    mod.matrix[1][1] = p;
    mod.translate[0] = 0.5f - 0.5f * p;
    mod.translate[1] = 0.5f - 0.5f * p;
    RB_TransformTexCoords(&mod, st);
}
