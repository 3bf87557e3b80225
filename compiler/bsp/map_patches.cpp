// Map patches: "patchDef2" blocks of the map source, curve measures, and level-of-detail groups of touching
// patches.
#include "compiler/bsp/map_patches.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/bsp/draw_surfaces.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/modes.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/tokenizer.h"

// Patch text becomes control grids here, and the grids of an entity later become draw surfaces.
// Parsing checks the size, reads the points and passes them on to be tested for degeneracy,
// measured for curvature, copied and put on the entity's list. Once that list is complete,
// PatchMapDrawSurfs finds which patches touch, directly or through others, and raises each patch's
// measures to the maximum of its group before its surface is made. Touching patches therefore get
// the same detail, so their shared edges can match.
constexpr float CURVE_MIN_EDGE = 0.125f;     // shorter control edges are not measured
constexpr float CURVE_STRAIGHT_DOT = 0.99f;  // triples straighter than this have no curve
constexpr float CURVE_MIN_SEGMENT = 0.0625f; // shorter subdivided segments are dropped
constexpr float PATCH_TOUCH_DISTANCE = 1.0f; // control points this close on every axis join groups

// Leaves the tokenizer just past the whole geometry block, also when the patch is discarded, so
// the entity reader can go on with the next token. Malformed sizes are fatal even for a discarded
// patch.
void ParsePatch(map_entity_t *entity, int brushNum, bool oldBrushFormat, bool discard)
{
    MatchToken("{");
    ReadToken(true);
    char shaderName[MAXTOKEN];
    // Copied because the next read overwrites the shared token buffer.
    snprintf(shaderName, sizeof(shaderName), "%s", token);

    float info[5];
    ParseFloatRow(5, info);
    // Checked before any point is read: the curve routines need odd sizes of at least 3.
    if (!(info[0] >= 3 && info[0] <= MAX_PATCH_SIZE && info[1] >= 3 && info[1] <= MAX_PATCH_SIZE))
        FatalError("ParsePatch: bad size");
    // The range was tested on the floats first, in a form that NaN fails too, so the conversion to
    // int is defined. The second test works on the truncated values and adds the odd-size rule: 4
    // passes the first test and fails here.
    const int width = (int)info[0];
    const int height = (int)info[1];
    if (width < 3 || height < 3 || width > MAX_PATCH_SIZE || height > MAX_PATCH_SIZE || !(width & 1) ||
        !(height & 1))
        FatalError("ParsePatch: bad size");

    bsp_draw_vert_t verts[MAX_PATCH_SIZE * MAX_PATCH_SIZE];
    memset(verts, 0, sizeof(verts));
    MatchToken("(");
    // The source lists points column by column, while the grid is stored row by row: with width 3,
    // the point at x 1, y 2 goes to index 7.
    for (int x = 0; x < width; x++)
    {
        MatchToken("(");
        for (int y = 0; y < height; y++)
        {
            float point[5];
            ParseFloatRow(5, point);
            bsp_draw_vert_t *dv = &verts[y * width + x];
            Vec3Set(dv->xyz, point[0], point[1], point[2]);
            dv->st[0] = point[3];
            dv->st[1] = point[4];
            // Colours start at full white and opacity; vertex fields not read from the text keep
            // the zeros from the memset.
            memset(dv->color, 255, sizeof(dv->color));
        }
        MatchToken(")");
    }
    MatchToken(")");

    // Newer maps may carry a key/value pair before the closing braces; it is read and dropped.
    if (!oldBrushFormat)
    {
        // At most one pair is accepted. A "}" means there is none, and it is pushed back for the
        // MatchToken below.
        ReadToken(true);
        if (!strcmp(token, "}"))
            PushBackToken();
        else
        {
            // The pair, its key and its value are three separate allocations, and nothing else
            // keeps them.
            epair_t *pair = ParseEPair();
            free(pair->key);
            free(pair->value);
            free(pair);
        }
    }
    // The first brace closes the patchDef2 body, the second the geometry block whose "{" the
    // entity reader consumed.
    MatchToken("}");
    MatchToken("}");

    if (discard)
        return;
    MakeMapPatch(entity, brushNum, shaderName, width, height, verts);
}

// Takes the direction from point 0 to the first point that differs from it, then requires every
// other direction to match it or its opposite. Points at 0, 1 and -2 along x are degenerate;
// adding one at (0,1,0) makes the grid usable.
bool PatchIsDegenerate(int count, const bsp_draw_vert_t *verts)
{
    vec3_t first;
    int i = 1;
    for (; i < count; i++)
    {
        Vec3Sub(verts[i].xyz, verts[0].xyz, first);
        if (Vec3NormalizeInPlace(first) != 0.0f)
            break;
    }
    if (i >= count)
        return true; // every point is point 0
    for (i++; i < count; i++)
    {
        vec3_t dir, opposite;
        Vec3Sub(verts[i].xyz, verts[0].xyz, dir);
        // A point equal to point 0 has no direction and says nothing about the line.
        if (Vec3NormalizeInPlace(dir) == 0.0f)
            continue;
        Vec3Scale(dir, -1.0f, opposite);
        if (!VectorsNearlyEqual(first, dir) && !VectorsNearlyEqual(first, opposite))
            return false;
    }
    return true;
}

// Raises *longest to the length of the curve through a, b (control) and c; straight triples leave it.
static void GrowLongestCurve(float *longest, const vec3_t a, const vec3_t b, const vec3_t c)
{
    vec3_t ab, bc, ac;
    Vec3Sub(b, a, ab);
    Vec3Sub(c, b, bc);
    Vec3Sub(c, a, ac);
    // Each call also normalizes its vector, so once all three pass, the dot products below are
    // cosines. Very short edges would give unreliable directions.
    if (Vec3NormalizeInPlace(ab) < CURVE_MIN_EDGE || Vec3NormalizeInPlace(bc) < CURVE_MIN_EDGE ||
        Vec3NormalizeInPlace(ac) < CURVE_MIN_EDGE)
        return;
    if (Vec3Dot(ab, bc) > CURVE_STRAIGHT_DOT && Vec3Dot(ab, ac) > CURVE_STRAIGHT_DOT)
        return;

    // The edges are needed at full length again, because the tests above normalized them in place.
    Vec3Sub(b, a, ab);
    Vec3Sub(c, b, bc);
    vec3_t last;
    Vec3Copy(a, last);
    float length = 0.0f;
    float t = 0.0f;
    for (int i = 0; i < 8; i++, t += 1.0f / 8.0f)
    {
        vec3_t point, delta;
        for (int k = 0; k < 3; k++)
            point[k] = a[k] + (1.0f - t) * ab[k] + t * bc[k];
        Vec3Sub(point, last, delta);
        length += Vec3Length(delta);
        Vec3Copy(point, last);
    }
    if (length > *longest)
        *longest = length;
}

// Without an entity, the patch gets entity number 0 and stays on no list, which leaves its release
// to the caller. Width and height must be odd and at least 3 for the triples below to cover the
// grid.
map_patch_t *MakeMapPatch(map_entity_t *entity, int brushNum, const char *shaderName, int width, int height,
                          const bsp_draw_vert_t *verts)
{
    const int entityNum = entity ? entity->mapEntityNum : 0;
    if (PatchIsDegenerate(width * height, verts))
    {
        ReportBrushProblem("degenerate patch", entityNum, brushNum, false);
        return nullptr;
    }

    float longest = 0.0f;
    int levels = 0;
    // Neighbouring 3x3 cells share an edge, hence the steps of 2. From each cell corner one triple
    // runs along the row and one down the column: a 5x3 grid has corners at x 0 and 2, giving four
    // triples. Both measures keep the largest value found.
    for (int x = 0; x + 2 < width; x += 2)
        for (int y = 0; y + 2 < height; y += 2)
        {
            const float *a = verts[y * width + x].xyz;
            const float *rowB = verts[y * width + x + 1].xyz, *rowC = verts[y * width + x + 2].xyz;
            const float *colB = verts[(y + 1) * width + x].xyz, *colC = verts[(y + 2) * width + x].xyz;
            GrowLongestCurve(&longest, a, rowB, rowC);
            GrowCurveIterations(&levels, (float)patchSubdivisions, a, rowB, rowC);
            GrowLongestCurve(&longest, a, colB, colC);
            GrowCurveIterations(&levels, (float)patchSubdivisions, a, colB, colC);
        }

    map_patch_t *patch = (map_patch_t *)safe_malloc(sizeof(map_patch_t));
    // Zeroing leaves the index map, cel shader, lightmap scale and entity bounds unset until the
    // entity is finished.
    memset(patch, 0, sizeof(*patch));
    patch->entityNum = entityNum;
    patch->brushNum = brushNum;
    patch->castShadows = 1; // the reader sets the entity's groups afterwards
    patch->recvShadows = 1;
    patch->mesh.width = width;
    patch->mesh.height = height;
    const size_t bytes = (size_t)width * height * sizeof(bsp_draw_vert_t);
    // The patch needs its own copy because the caller's points may be a local array, as in
    // ParsePatch.
    patch->mesh.verts = (bsp_draw_vert_t *)safe_malloc(bytes);
    memcpy(patch->mesh.verts, verts, bytes);
    char name[MAX_OS_PATH];
    snprintf(name, sizeof(name), "textures/%s", shaderName);
    patch->shader = ShaderInfoForName(name);
    patch->longestCurve = longest;
    patch->maxIterations = levels;
    if (entity)
    {
        // Adding at the front leaves the list in reverse order of reading.
        patch->next = entity->patches;
        entity->patches = patch;
    }
    return patch;
}

// The caller has to unlink the patch or drop the whole list. The shader and index map are not
// freed, since the patch merely points to them.
void ReleaseMapPatch(map_patch_t *patch)
{
    if (!patch)
        return;
    free(patch->mesh.verts);
    free(patch);
}

// Simulates the subdivision of one triple: it splits until each piece is flat enough, moves the
// control points onto the curve, drops points that add nothing, and turns the remaining count into
// a level. Only the count matters; the points are discarded.
void GrowCurveIterations(int *levels, float maxError, const vec3_t a, const vec3_t b, const vec3_t c)
{
    vec3_t points[MAX_EXPANDED_AXIS];
    int count = 3;
    Vec3Copy(a, points[0]);
    Vec3Copy(b, points[1]);
    Vec3Copy(c, points[2]);

    for (int i = 0; i + 2 < count; i += 2)
    {
        // Stops refining when two more points would not fit in the array.
        if (count + 2 >= MAX_EXPANDED_AXIS)
            break;
        vec3_t mid, delta;
        // This is the curve's midpoint, and its distance from the control point measures the bend.
        // For (0,0), (32,32), (64,0) it is (32,16), 16 away. With a maxError of 8 the triple is
        // split once, since each half then deviates by only 4.
        for (int k = 0; k < 3; k++)
            mid[k] = (points[i][k] + points[i + 1][k] * 2.0f + points[i + 2][k]) * 0.25f;
        Vec3Sub(points[i + 1], mid, delta);
        if (Vec3Length(delta) < maxError)
            continue;
        count += 2;
        vec3_t prev, next;
        for (int k = 0; k < 3; k++)
        {
            prev[k] = 0.5f * (points[i][k] + points[i + 1][k]);
            next[k] = 0.5f * (points[i + 1][k] + points[i + 2][k]);
            mid[k] = 0.5f * (prev[k] + next[k]);
        }
        // Moves the end point and all that follows up by two, from the back so that nothing is
        // overwritten before it is copied. The two halves then share mid as their common end.
        for (int j = count - 1; j > i + 3; j--)
            Vec3Copy(points[j - 2], points[j]);
        Vec3Copy(prev, points[i + 1]);
        Vec3Copy(mid, points[i + 2]);
        Vec3Copy(next, points[i + 3]);
        // Cancels the loop's step, so the left half is tested next and split again if it is still
        // too curved.
        i -= 2; // the same triple again
    }

    // Odd entries are control points off the curve; each becomes (previous + 2 * itself + next) /
    // 4, the curve's midpoint. Even entries already lie on the curve and stay.
    for (int i = 1; i + 1 < count; i += 2)
        for (int k = 0; k < 3; k++)
            points[i][k] =
                ((points[i][k] + points[i + 1][k]) * 0.5f + (points[i][k] + points[i - 1][k]) * 0.5f) * 0.5f;

    for (int i = 0; i + 2 < count; i++)
    {
        vec3_t d1, d2;
        Vec3Sub(points[i + 1], points[i], d1);
        Vec3Sub(points[i + 2], points[i + 1], d2);
        const float len1 = Vec3NormalizeInPlace(d1);
        const float len2 = Vec3NormalizeInPlace(d2);
        // The middle point goes when a segment beside it is too short or both segments run in the
        // same direction.
        if (len1 < CURVE_MIN_SEGMENT || len2 < CURVE_MIN_SEGMENT || Vec3Dot(d1, d2) >= 1.0f)
        {
            for (int j = i + 1; j + 1 < count; j++)
                Vec3Copy(points[j + 1], points[j]);
            count--;
        }
    }

    // Each level doubles the segments: 3 points give level 0, 5 give 1 and 9 give 2.
    int iterations = 0;
    for (int n = count >> 1; n > 1; n >>= 1)
        iterations++;
    if (iterations > *levels)
        *levels = iterations;
}

// Bounds of a patch's control points.
static void PatchTouchBounds(const map_patch_t *patch, vec3_t mins, vec3_t maxs)
{
    BoundsReset(mins, maxs);
    for (int i = 0; i < patch->mesh.width * patch->mesh.height; i++)
        BoundsInclude(patch->mesh.verts[i].xyz, mins, maxs);
}

// Compares control points only, so surfaces that meet between their points do not count. The box
// test avoids the full pairwise loop for distant patches. Exactly 1.0 apart is not touching: a box
// ending at 64 and one starting at 65 are rejected here.
bool PatchesTouch(const map_patch_t *a, const map_patch_t *b)
{
    vec3_t aMins, aMaxs, bMins, bMaxs;
    PatchTouchBounds(a, aMins, aMaxs);
    PatchTouchBounds(b, bMins, bMaxs);
    for (int k = 0; k < 3; k++)
        if (bMins[k] >= aMaxs[k] + PATCH_TOUCH_DISTANCE || bMaxs[k] <= aMins[k] - PATCH_TOUCH_DISTANCE)
            return false; // no pair of points can be close on this axis

    const int countA = a->mesh.width * a->mesh.height, countB = b->mesh.width * b->mesh.height;
    for (int j = 0; j < countB; j++)
    {
        const float *p = b->mesh.verts[j].xyz;
        for (int i = 0; i < countA; i++)
        {
            const float *q = a->mesh.verts[i].xyz;
            if (fabsf(p[0] - q[0]) < PATCH_TOUCH_DISTANCE && fabsf(p[1] - q[1]) < PATCH_TOUCH_DISTANCE &&
                fabsf(p[2] - q[2]) < PATCH_TOUCH_DISTANCE)
                return true;
        }
    }
    return false;
}

// Marks (depth-first over the count x count touching matrix) the group of patches[index] in inGroup,
// adds the group's control points to the bounds and raises patch's measures to the group maxima.
static void CollectPatchGroup(map_patch_t *patch, int index, int count, map_patch_t **patches,
                              const uint8_t *touching, uint8_t *inGroup, vec3_t mins, vec3_t maxs)
{
    // Depth-first with an explicit stack: a group can hold every patch of the entity.
    std::vector<int> stack;
    stack.push_back(index);
    while (!stack.empty())
    {
        const int n = stack.back();
        stack.pop_back();
        // Several neighbours can push the same patch before it is taken off the stack.
        if (inGroup[n])
            continue;
        inGroup[n] = 1;
        map_patch_t *member = patches[n];
        member->grouped = 1;
        for (int i = 0; i < member->mesh.width * member->mesh.height; i++)
            BoundsInclude(member->mesh.verts[i].xyz, mins, maxs);
        // Only the starting patch is raised; the other members get the group's maximum when their
        // own turn comes. Members raised earlier do not distort it, because they already hold that
        // same maximum.
        if (member->longestCurve > patch->longestCurve)
            patch->longestCurve = member->longestCurve;
        if (member->maxIterations > patch->maxIterations)
            patch->maxIterations = member->maxIterations;
        const uint8_t *row = touching + (size_t)n * count;
        // Pushed from high to low so that the lowest index is visited first.
        for (int i = count - 1; i >= 0; i--)
            if (row[i] && !inGroup[i])
                stack.push_back(i);
    }
}

void PatchMapDrawSurfs(map_entity_t *entity)
{
    LevelPrintf(PRINT_VERBOSE, "--- PatchMapDrawSurfs ---\n");
    int count = 0;
    for (map_patch_t *p = entity->patches; p; p = p->next)
        count++;
    if (!count)
        return;
    if (count > MAX_ENTITY_PATCHES)
        FatalError("PatchMapDrawSurfs: MAX_ENTITY_PATCHES (%d) exceeded", MAX_ENTITY_PATCHES);

    std::vector<map_patch_t *> patches;
    patches.reserve(count);
    for (map_patch_t *p = entity->patches; p; p = p->next)
        patches.push_back(p);

    // A square table with one byte per ordered pair. The size_t casts keep the products from
    // overflowing int once there are more than 46340 patches.
    std::vector<uint8_t> touching((size_t)count * count, 0);
    for (int i = 0; i < count; i++)
    {
        touching[(size_t)i * count + i] = 1;
        // Touching is symmetric, so each pair is tested once and written to both halves.
        for (int j = i + 1; j < count; j++)
            if (PatchesTouch(patches[i], patches[j]))
                touching[(size_t)i * count + j] = touching[(size_t)j * count + i] = 1;
    }

    for (map_patch_t *p : patches)
        p->grouped = 0;
    std::vector<uint8_t> inGroup(count);
    int groups = 0;
    for (int i = 0; i < count; i++)
    {
        map_patch_t *patch = patches[i];
        if (!patch->grouped)
            groups++;
        // Cleared for every patch because its group is walked anew, while the grouped flags
        // persist so that each group is counted once. If A and B touch and C stands alone, A and C
        // raise the count and B does not, giving 2.
        std::fill(inGroup.begin(), inGroup.end(), 0);
        vec3_t mins, maxs;
        BoundsReset(mins, maxs);
        CollectPatchGroup(patch, i, count, patches.data(), touching.data(), inGroup.data(), mins, maxs);
        patch->grouped = 1;
        map_draw_surf_t *ds = DrawSurfaceForPatch(entity, patch, nullptr);
        if (ds)
        {
            // The surface takes the bounds of the whole group, so all members carry the same box.
            Vec3Copy(mins, ds->bounds[0]);
            Vec3Copy(maxs, ds->bounds[1]);
        }
    }

    LevelPrintf(PRINT_VERBOSE, "%9d patches\n", count);
    LevelPrintf(PRINT_VERBOSE, "%9d patch LOD groups\n", groups);
}
