// Brush blocks of the map source: sides in both syntaxes, texture axes, side checks, contents and completion.
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/map_reader.h"
#include "compiler/bsp/map_reader_local.h"
#include "compiler/bsp/planes.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/tokenizer.h"
#include "compiler/core/winding.h"

// Parses one brush at a time from the map's tokens into the shared buildBrush and links the
// finished result to the current entity. ReadBrush drives the steps: the sides are read,
// degenerate and repeated planes removed, the first side's flags applied to the whole brush, and
// then windings and bevels built. The build brush is reused for the next block, so only the linked
// copy lasts. A lights-only read consumes the tokens and stops there.
bool fullDetail;

// The next token of the current line as a finite number; anything else is a syntax error.
static double ReadLineNumber(const char *what)
{
    ReadLineToken(what);
    // from_chars accepts a minus sign but no plus sign, so a leading plus is stepped over first.
    const char *text = token[0] == '+' ? token + 1 : token;
    const char *end = token + strlen(token);
    double v = 0;
    auto [stop, ec] = std::from_chars(text, end, v);
    // Requiring stop to reach the end refuses text such as "12abc", and isfinite refuses "inf" and
    // "nan", which from_chars itself would accept.
    if (ec != std::errc() || stop != end || !std::isfinite(v))
        MapSyntaxError("%s: \"%s\" is not a number", what, token);
    return v;
}

// "(", n numbers on the line, ")".
static void ReadNumberRow(int n, float *out, const char *what)
{
    if (!ReadToken(true) || strcmp(token, "("))
        MapSyntaxError("%s: expected \"(\", found \"%s\"", what, token);
    for (int i = 0; i < n; i++)
        out[i] = static_cast<float>(ReadLineNumber(what));
    if (!ReadToken(true) || strcmp(token, ")"))
        MapSyntaxError("%s: expected \")\", found \"%s\"", what, token);
}

// Puts "textures/" in front of the name and writes the result to out, which must hold MAX_OS_PATH
// characters. On false out is left unwritten, and ReadSide falls back to the shader "missing".
bool MapShaderPath(const char *name, char *out)
{
    if (!IsSafeContentPath(name))
    {
        LevelPrintf(PRINT_WARNING,
                    "WARNING: %s, line %d: refusing shader \"%s\": absolute and \"..\" paths are "
                    "not allowed\n",
                    CurrentScriptName(), scriptLine, name);
        return false;
    }
    // snprintf returns the full length even when it had to cut the text, so the test below judges
    // the whole name.
    int length = snprintf(out, MAX_OS_PATH, "textures/%s", name);
    if (length >= MAX_SHADER_NAME)
        MapSyntaxError("shader name \"%s\" is longer than %d characters", out, MAX_SHADER_NAME - 1);
    return true;
}

// Base texture axes: plane normal, s axis, t axis.
static const vec3_t baseAxis[18] = {
    {0, 0, 1},  {1, 0, 0}, {0, -1, 0}, // floor
    {0, 0, -1}, {1, 0, 0}, {0, -1, 0}, // ceiling
    {1, 0, 0},  {0, 1, 0}, {0, 0, -1}, // west wall
    {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}, // east wall
    {0, 1, 0},  {1, 0, 0}, {0, 0, -1}, // south wall
    {0, -1, 0}, {1, 0, 0}, {0, 0, -1}, // north wall
};

// Picks the base row whose normal lies closest to the plane's, copies its two texture axes and
// returns the row number, 0 to 5. Ties go to the earlier row: a normal of (0.7071, 0, 0.7071)
// scores the same for floor and west wall, so the floor axes are used.
int TextureAxisForPlane(const map_plane_t *plane, vec3_t s, vec3_t t)
{
    float best = 0;
    int bestAxis = 0;
    for (int i = 0; i < 6; i++)
    {
        float dot = Vec3Dot(plane->normal, baseAxis[i * 3]);
        if (dot > best + 0.0001f) // a later row must clearly win
        {
            best = dot;
            bestAxis = i;
        }
    }
    Vec3Copy(baseAxis[bestAxis * 3 + 1], s);
    Vec3Copy(baseAxis[bestAxis * 3 + 2], t);
    return bestAxis;
}

// Builds the two texture vectors from shift, rotation and scale: three direction components and
// the shift in the fourth. On a floor with rotation 90 and scale 0.5, s (1, 0, 0) turns into (0,
// 1, 0) and t (0, -1, 0) into (1, 0, 0); divided by the scale they become (0, 2, 0) and (2, 0, 0).
void OldStyleTextureVectors(const map_plane_t *plane, const float shift[2], float rotation,
                            const float scale[2], float vecs[2][4])
{
    vec3_t axes[2];
    TextureAxisForPlane(plane, axes[0], axes[1]);
    // A scale of 0 counts as 1, which keeps the division below defined.
    float sc[2] = {scale[0] ? scale[0] : 1, scale[1] ? scale[1] : 1};

    float sinv, cosv;
    // Quarter turns get exact values, because sin and cos of the converted angle would leave tiny
    // remainders in components that should be 0.
    if (rotation == 0)
        sinv = 0, cosv = 1;
    else if (rotation == 90)
        sinv = 1, cosv = 0;
    else if (rotation == 180)
        sinv = 0, cosv = -1;
    else if (rotation == 270)
        sinv = -1, cosv = 0;
    else
    {
        double angle = rotation * (double)DEG_TO_RAD;
        sinv = static_cast<float>(sin(angle));
        cosv = static_cast<float>(cos(angle));
    }

    // Each base axis has a single non-zero component. Finding it for s and t gives the two
    // coordinates the rotation works in; the third stays untouched.
    int sv = axes[0][0] ? 0 : axes[0][1] ? 1 : 2;
    int tv = axes[1][0] ? 0 : axes[1][1] ? 1 : 2;
    for (int i = 0; i < 2; i++)
    {
        float ns = cosv * axes[i][sv] - sinv * axes[i][tv];
        float nt = sinv * axes[i][sv] + cosv * axes[i][tv];
        axes[i][sv] = ns;
        axes[i][tv] = nt;
    }
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 3; j++)
            vecs[i][j] = axes[i][j] / sc[i];
    vecs[0][3] = shift[0];
    vecs[1][3] = shift[1];
}

// Shift reduced into one repetition of the image; a zero size leaves it alone.
static float ReduceShift(float shift, int size)
{
    if (size <= 0)
        return shift;
    // floorf rounds downwards, so negative shifts also land in the range from 0 to size: with size
    // 64, -10 becomes 54, and with size 128, 300 becomes 44.
    return shift - floorf(shift / size) * size;
}

// Appends one side to the build brush. The tokens must be taken in file order: three points, the
// texture matrix in the primitives format, the shader name, five alignment numbers in the old
// format, and then up to three optional flag words.
static void ReadSide(bool onlyLights)
{
    if (buildBrush->numsides >= buildBrush->maxSides)
        ReportBrushProblem("MAX_BUILD_SIDES", mapEnt->mapEntityNum, entitySourceBrushes, true);
    brush_side_t *side = &buildBrush->sides[buildBrush->numsides++];
    // This also wipes the slot's winding pointer, which is why ReadBrushSides frees the old
    // windings before it resets the count.
    memset(side, 0, sizeof(*side));
    side->outputNum = -1;

    vec3_t points[3];
    for (int i = 0; i < 3; i++)
        ReadNumberRow(3, points[i], "brush side point");

    if (mapBrushFormat == BRUSH_FORMAT_PRIMITIVES)
    {
        if (!ReadToken(true) || strcmp(token, "("))
            MapSyntaxError("texture matrix: expected \"(\", found \"%s\"", token);
        ReadNumberRow(3, side->texMat[0], "texture matrix");
        ReadNumberRow(3, side->texMat[1], "texture matrix");
        if (!ReadToken(true) || strcmp(token, ")"))
            MapSyntaxError("texture matrix: expected \")\", found \"%s\"", token);
    }

    ReadLineToken("shader name");
    // The name is copied out because the number reads that follow overwrite token.
    char shaderName[MAX_OS_PATH];
    snprintf(shaderName, sizeof(shaderName), "%s", token);

    float shift[2] = {0, 0}, rotation = 0, scale[2] = {1, 1};
    if (mapBrushFormat == BRUSH_FORMAT_OLD)
    {
        shift[0] = static_cast<float>(ReadLineNumber("x shift"));
        shift[1] = static_cast<float>(ReadLineNumber("y shift"));
        rotation = static_cast<float>(ReadLineNumber("rotation"));
        scale[0] = static_cast<float>(ReadLineNumber("x scale"));
        scale[1] = static_cast<float>(ReadLineNumber("y scale"));
    }

    shader_info_t *si;
    // A lights-only read throws the sides away, so any loaded shader serves and the lookup by name
    // is saved.
    if (onlyLights && numShaderInfo > 0)
        si = &shaderInfo[0];
    else
    {
        char path[MAX_OS_PATH];
        si = ShaderInfoForName(MapShaderPath(shaderName, path) ? path : "missing");
    }
    side->shaderInfo = si;
    side->contentFlags = si->contentFlags;
    side->surfaceFlags = si->surfaceFlags;
    side->compileFlags = si->compileFlags;
    // the surface light stands in the int value word; a shader's huge or infinite one saturates
    side->value = si->value >= 2147483520.0f    ? INT_MAX
                  : si->value <= -2147483520.0f ? INT_MIN
                                                : static_cast<int>(si->value);

    // This has to wait for the shader, since the image size comes from it. Shifts on a global
    // texture stay as written, and in the primitives format both are still 0.
    if (!si->globalTexture)
    {
        shift[0] = ReduceShift(shift[0], si->shaderWidth);
        shift[1] = ReduceShift(shift[1], si->shaderHeight);
    }

    if (MoreTokensOnLine()) // contents, surface flags, value; only the detail bit of the contents counts
    {
        double contents = ReadLineNumber("content flags");
        ReadLineNumber("surface flags");
        ReadLineNumber("value");
        // a flags word past 64 bits carries no meaningful bits, and converting it would be undefined
        if (std::fabs(contents) < 9.0e18 &&
            (static_cast<uint32_t>(static_cast<long long>(contents)) & C_DETAIL))
            side->compileFlags |= C_DETAIL;
    }

    // Three points that span no plane give -1. Such a side has no entry in mapplanes to take axes
    // from, so it gets no texture vectors here and DropDuplicateSides removes it later.
    side->planenum = PlaneFromThreePoints(points);
    if (mapBrushFormat == BRUSH_FORMAT_OLD && side->planenum >= 0)
        OldStyleTextureVectors(&mapplanes[side->planenum], shift, rotation, scale, side->vecs);
}

// Empties the build brush and reads sides up to the closing brace. In the primitives format the
// sides stand in an inner block of their own, hence the extra brace at both ends.
static void ReadBrushSides(bool onlyLights)
{
    for (int i = 0; i < buildBrush->numsides; i++) // windings of the previous brush read into it
        if (buildBrush->sides[i].winding)
        {
            FreeWinding(buildBrush->sides[i].winding);
            buildBrush->sides[i].winding = nullptr;
        }
    buildBrush->numsides = 0;
    buildBrush->detail = false;
    if (mapBrushFormat == BRUSH_FORMAT_PRIMITIVES)
        MatchToken("{");

    for (;;)
    {
        if (!ReadToken(true) || !strcmp(token, "}"))
            break;
        if (mapBrushFormat == BRUSH_FORMAT_PRIMITIVES)
        {
            // On entry to each round token holds a key: its value is taken from the same line,
            // then the next token is either another key or the "(" that opens a side.
            while (strcmp(token, "(")) // key/value pairs of the editor inside the brush
            {
                ReadLineToken("brush key value");
                if (!ReadToken(true))
                    MapSyntaxError("EOF inside a brushDef block");
            }
        }
        // The token already read belongs to the side's first point, and ReadNumberRow expects to
        // read that "(" itself.
        PushBackToken();
        ReadSide(onlyLights);
    }

    if (mapBrushFormat == BRUSH_FORMAT_PRIMITIVES)
    {
        // The brace that ended the loop is put back and matched as the end of the inner block; the
        // second match takes the brace of the outer one.
        PushBackToken();
        MatchToken("}");
        MatchToken("}");
    }
}

// Removes degenerate and duplicate sides; false (brush rejected) on mirrored sides.
static bool DropDuplicateSides(map_brush_t *b)
{
    for (int i = 0; i < b->numsides; i++)
    {
        // Moves the later sides down over side i and steps i back, so that the loop's increment
        // lands on the side that has just moved in.
        auto removeSide = [&]()
        {
            for (int k = i + 1; k < b->numsides; k++)
                b->sides[k - 1] = b->sides[k];
            b->numsides--;
            i--;
        };
        if (b->sides[i].planenum == -1)
        {
            ReportBrushProblem("degenerate plane", b->entityNum, b->brushNum, false);
            removeSide();
            continue;
        }
        for (int j = 0; j < i; j++)
        {
            if (b->sides[i].planenum == b->sides[j].planenum)
            {
                ReportBrushProblem("duplicate plane", b->entityNum, b->brushNum, false);
                removeSide();
                break;
            }
            // The two facings of a plane have numbers that differ in the lowest bit, such as 6 and
            // 7. A brush bounded by both would have no thickness.
            if (b->sides[i].planenum == (b->sides[j].planenum ^ 1))
            {
                ReportBrushProblem("mirrored plane", b->entityNum, b->brushNum, false);
                return false;
            }
        }
    }
    return true;
}

// Takes the brush's contents, flags and shader from side 0 alone; the flags of the other sides do
// not count here. At least one side must exist, which ReadBrush checks before the call.
static void ApplyBrushContents(map_brush_t *b)
{
    const brush_side_t *s = &b->sides[0];
    int contentFlags = s->contentFlags;
    int compileFlags = s->compileFlags;
    b->contentShader = s->shaderInfo;

    if ((compileFlags & C_DETAIL) && (compileFlags & C_STRUCTURAL))
    {
        ReportBrushProblem("Mixed detail and structural (defaulting to structural)", mapEnt->mapEntityNum,
                           b->brushNum, false);
        compileFlags &= ~C_DETAIL;
    }
    if (fullDetail)
        compileFlags &= ~C_DETAIL;
    // Translucent brushes become detail unless marked structural. As this follows the fullDetail
    // step, they stay detail even when fullDetail has cleared the bit for the others.
    if ((compileFlags & C_TRANSLUCENT) && !(compileFlags & C_STRUCTURAL))
        compileFlags |= C_DETAIL;
    b->detail = (compileFlags & C_DETAIL) != 0;
    if (b->detail)
        numMapDetailBrushes++;
    b->opaque = !(compileFlags & C_TRANSLUCENT);
    if (compileFlags & C_AREAPORTAL)
        numMapAreaPortals++;
    b->contentFlags = contentFlags;
    b->compileFlags = compileFlags;
}

// Puts opaque brushes at the front of the entity's list and others at the back, so opaque ones
// come first. Reading opaque A, translucent B and opaque C gives C, A, B. lastBrush must stay on
// the tail, and the first brush of an entity becomes both head and tail.
void LinkEntityBrush(map_entity_t *entity, map_brush_t *b)
{
    if (b->opaque || !entity->lastBrush)
    {
        b->next = entity->brushes;
        entity->brushes = b;
        if (!entity->lastBrush)
            entity->lastBrush = b;
    }
    else
    {
        b->next = nullptr;
        entity->lastBrush->next = b;
        entity->lastBrush = b;
    }
}

static bool HasVolumeColorMod(const shader_info_t *si)
{
    if (!si)
        return false;
    for (const color_mod_t *cm = si->colorMod; cm; cm = cm->next)
        if (cm->type == CM_VOLUME)
            return true;
    return false;
}

// Windings, origin and area-portal rules, bevels, and linking a copy of the build brush.
static void CompleteBrush()
{
    // an open brush would stretch the world to its limits and leave the tree unbounded nodes
    if (!BuildBrushWindings(buildBrush) || !IsBrushClosed(buildBrush))
    {
        ReportBrushProblem("sides bound no closed volume, brush dropped", mapEnt->mapEntityNum,
                           entitySourceBrushes, false);
        return;
    }

    bool inWorld = mapEnt == &entities[0];
    // An origin brush is never linked. It only sets its entity's origin to the centre of its
    // bounds.
    if (buildBrush->compileFlags & C_ORIGIN)
    {
        if (inWorld)
        {
            InfoPrintf("Entity %i, Brush %i: origin brushes not allowed in world\n", mapEnt->mapEntityNum,
                       entitySourceBrushes);
            return;
        }
        vec3_t origin;
        Vec3Add(buildBrush->mins, buildBrush->maxs, origin);
        Vec3Scale(origin, 0.5f, origin);
        char text[128];
        // The key text holds whole units, cut towards zero, while mapEnt->origin keeps the
        // fraction: a centre of 7.5 is written as 7.
        snprintf(text, sizeof(text), "%i %i %i", static_cast<int>(origin[0]), static_cast<int>(origin[1]),
                 static_cast<int>(origin[2]));
        SetEntityKey(mapEnt, "origin", text);
        Vec3Copy(origin, mapEnt->origin);
        return;
    }
    if ((buildBrush->compileFlags & C_AREAPORTAL) && !inWorld)
    {
        InfoPrintf("Entity %i, Brush %i: areaportals only allowed in world\n",
                   static_cast<int>(mapEnt - entities), entitySourceBrushes);
        return;
    }

    // Bevels go in before the copy is made, so that the linked brush has them too.
    AddBrushBevelSides();
    map_brush_t *b = DuplicateBrush(buildBrush);
    b->entityNum = mapEnt->mapEntityNum;
    b->brushNum = entitySourceBrushes;
    b->original = b;
    LinkEntityBrush(mapEnt, b);
    // This is a second chain through its own link field; the brush remains in the entity's
    // ordinary list as well.
    if (HasVolumeColorMod(b->contentShader))
    {
        b->nextColorModBrush = mapEnt->colorModBrushes;
        mapEnt->colorModBrushes = b;
    }
}

void ReadBrush(bool onlyLights)
{
    // The whole block is consumed before any test can reject the brush, so the tokenizer stands
    // behind it whatever happens next.
    ReadBrushSides(onlyLights);
    if (onlyLights)
        return;
    buildBrush->portalAreas[0] = buildBrush->portalAreas[1] = -1;
    // The numbers are set before DropDuplicateSides, which names the brush by them in its reports.
    buildBrush->entityNum = mapEnt->mapEntityNum;
    buildBrush->brushNum = entitySourceBrushes;
    if (buildBrush->numsides == 0)
        return; // an empty block has no solid to build
    if (!DropDuplicateSides(buildBrush) || buildBrush->numsides == 0)
        return;
    // The detail bit is final only after this call, so the skip options below must be tested after
    // it.
    ApplyBrushContents(buildBrush);
    if ((noDetail && (buildBrush->compileFlags & C_DETAIL)) ||
        (noWater && (buildBrush->compileFlags & C_LIQUID)) || (noHint && (buildBrush->compileFlags & C_HINT)))
        return;
    CompleteBrush();
}
