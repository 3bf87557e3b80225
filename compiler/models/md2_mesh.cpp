// MD2 and FM mesh building: frame selection, index checks, vertex splitting by texture coordinate and
// normals recomputed from the triangles.
#include <cstring>

#include "compiler/models/md2_mesh.h"
#include "compiler/models/vemo_bytes.h"
#include "compiler/models/vemo_modules.h"

// Builds a one-surface model from a single frame of an MD2 or FM mesh. These formats index
// positions and texture coordinates separately for a triangle corner, while the surface has one
// index per corner, so a vertex used with several coordinates is split into several. Md2BuildModel
// runs CheckMesh first, and the later steps index the file's data without further checks. It then
// sends the corners through SplitCorner, sums normals per file vertex, and writes the file's
// vertexes followed by the extras.
constexpr int MD2_NUM_NORMALS = 162;
constexpr int MD2_SKIN_NAME = 64;
constexpr int MD2_FRAME_HEAD = 40; // scale[3], translate[3], name[16]

// Split state: each file vertex's first texture coordinate and a chain of extra vertices.
struct md2_split_t
{
    int *firstTexCoord; // per file vertex, -1 before any use
    int *chainHead;     // per file vertex, first extra, -1 for none
    int *extraTexCoord; // per extra vertex
    int *extraVertex;   // per extra vertex: its file vertex
    int *extraNext;     // per extra vertex
    int numExtras;
};

// Returns a short reason for refusing the mesh, or null if it may be read. The frame must already
// lie within numFrames, since its offset is computed from it here.
static const char *CheckMesh(const md2_mesh_t *m, int frame)
{
    if (m->numSkins < 0 || m->numVertexes < 0 || m->numTexCoords < 0 || m->numTriangles < 0)
        return "counts";
    // A quarter each keeps the worst case within VEMO_MAX_RECORDS: with every corner adding an
    // extra, vertexes plus 3 times triangles is at most a quarter plus three quarters.
    if (m->numVertexes > VEMO_MAX_RECORDS / 4 || m->numTriangles > VEMO_MAX_RECORDS / 4)
        return "counts";
    if (!VemoSpanFits(m->skinsSize, 0, m->numSkins ? 1 : 0, MD2_SKIN_NAME) ||
        !VemoSpanFits(m->texCoordsSize, 0, m->numTexCoords, 4) ||
        !VemoSpanFits(m->trianglesSize, 0, m->numTriangles, 12))
        return "offsets";
    // A vertex takes 4 bytes after the 40-byte head, so 100 vertexes need frames of at least 440
    // bytes. Larger frames are accepted, which is why frames are stepped by frameSize.
    if (m->frameSize < MD2_FRAME_HEAD + 4LL * m->numVertexes ||
        !VemoSpanFits(m->framesSize, static_cast<long long>(frame) * m->frameSize, 1, m->frameSize))
        return "frame size";
    for (int t = 0; t < m->numTriangles; t++)
    {
        const unsigned char *tri = m->triangles + 12 * t;
        for (int k = 0; k < 3; k++)
        {
            // A triangle is 12 bytes: three 16-bit vertex indexes at 0, 2 and 4, then three
            // texture coordinate indexes at 6, 8 and 10.
            int vertex = VemoReadU16(tri + 2 * k), texCoord = VemoReadU16(tri + 6 + 2 * k);
            if (vertex >= m->numVertexes)
                return "triangle vertex index";
            if (texCoord >= m->numTexCoords)
                return "triangle texture coordinate index";
        }
    }
    const unsigned char *vertexes = m->frames + static_cast<long long>(frame) * m->frameSize + MD2_FRAME_HEAD;
    // The fourth byte of a vertex is its normal index. It is checked as a sign of damage, though
    // the normals are computed elsewhere.
    for (int v = 0; v < m->numVertexes; v++)
        if (vertexes[4 * v + 3] >= MD2_NUM_NORMALS)
            return "vertex normal index";
    return nullptr;
}

static void FreeSplit(md2_split_t *split)
{
    VemoFree(split->firstTexCoord);
    VemoFree(split->chainHead);
    VemoFree(split->extraTexCoord);
    VemoFree(split->extraVertex);
    VemoFree(split->extraNext);
}

// On failure the arrays already made stay in split, for the caller to release through Fail.
static bool AllocSplit(md2_split_t *split, int numVertexes, int numCorners)
{
    // At least one element is requested, so a null result means failure and not an empty mesh.
    size_t vertexes = static_cast<size_t>(numVertexes ? numVertexes : 1);
    // A corner adds at most one extra, so an array as long as the corner count cannot overflow in
    // SplitCorner.
    size_t corners = static_cast<size_t>(numCorners ? numCorners : 1);
    split->firstTexCoord = static_cast<int *>(VemoAllocArray(vertexes, sizeof(int)));
    split->chainHead = static_cast<int *>(VemoAllocArray(vertexes, sizeof(int)));
    split->extraTexCoord = static_cast<int *>(VemoAllocArray(corners, sizeof(int)));
    split->extraVertex = static_cast<int *>(VemoAllocArray(corners, sizeof(int)));
    split->extraNext = static_cast<int *>(VemoAllocArray(corners, sizeof(int)));
    if (!split->firstTexCoord || !split->chainHead || !split->extraTexCoord || !split->extraVertex ||
        !split->extraNext)
        return false;
    for (int v = 0; v < numVertexes; v++)
        split->firstTexCoord[v] = split->chainHead[v] = -1;
    return true;
}

// The surface vertex a corner (file vertex, texture coordinate) becomes.
static int SplitCorner(md2_split_t *split, int numVertexes, int vertex, int texCoord)
{
    // The first coordinate seen claims the file vertex's own number; later different ones become
    // extras. With 100 vertexes, vertex 7 used with coordinates 3, 9, 9 and 12 gives 7, 100, 100
    // and 101.
    if (split->firstTexCoord[vertex] < 0)
        split->firstTexCoord[vertex] = texCoord;
    if (split->firstTexCoord[vertex] == texCoord)
        return vertex;
    // Remembers the chain's tail, so that a new extra can be linked after it.
    int last = -1;
    for (int e = split->chainHead[vertex]; e >= 0; e = split->extraNext[e])
    {
        if (split->extraTexCoord[e] == texCoord)
            return numVertexes + e;
        last = e;
    }
    int e = split->numExtras++;
    split->extraTexCoord[e] = texCoord;
    split->extraVertex[e] = vertex;
    split->extraNext[e] = -1;
    if (last < 0)
        split->chainHead[vertex] = e;
    else
        split->extraNext[last] = e;
    return numVertexes + e;
}

static void FramePosition(const unsigned char *frame, int vertex, vec3_t out)
{
    const unsigned char *v = frame + MD2_FRAME_HEAD + 4 * vertex;
    for (int k = 0; k < 3; k++)
        out[k] = v[k] * VemoReadFloat(frame + 4 * k) + VemoReadFloat(frame + 12 + 4 * k);
}

// The format's normal bytes index a fixed table of directions; the vertex normals are computed from the
// triangles instead (summed face normals, front faces clockwise as in the other modules).
static bool ComputeNormals(const md2_mesh_t *m, const unsigned char *frame, vec3_t *normals)
{
    // Adds into normals, so they must be zero on entry. The cross product is left at full length,
    // twice the triangle's area, so larger triangles weigh more in the sum.
    for (int t = 0; t < m->numTriangles; t++)
    {
        const unsigned char *tri = m->triangles + 12 * t;
        int corner[3];
        vec3_t p[3];
        for (int k = 0; k < 3; k++)
        {
            corner[k] = VemoReadU16(tri + 2 * k);
            FramePosition(frame, corner[k], p[k]);
        }
        vec3_t a, b, n;
        Vec3Sub(p[0], p[1], a);
        Vec3Sub(p[2], p[1], b);
        Vec3Cross(a, b, n);
        for (int k = 0; k < 3; k++)
            Vec3Add(normals[corner[k]], n, normals[corner[k]]);
    }
    for (int v = 0; v < m->numVertexes; v++)
        VemoVec3Normalize(normals[v]);
    return true;
}

static void TexCoordOf(const md2_mesh_t *m, int texCoord, vec2_t out)
{
    // Texel coordinates become fractions of the skin: 64 on a skin 256 wide gives 0.25. A size of
    // zero or less is replaced by 1 to avoid dividing by it.
    float width = m->skinWidth > 0 ? static_cast<float>(m->skinWidth) : 1.0f;
    float height = m->skinHeight > 0 ? static_cast<float>(m->skinHeight) : 1.0f;
    out[0] = out[1] = 0;
    if (texCoord < 0)
        return; // a file vertex no triangle uses has no coordinate
    out[0] = VemoReadS16(m->texCoords + 4 * texCoord) / width;
    out[1] = VemoReadS16(m->texCoords + 4 * texCoord + 2) / height;
}

// Releases whatever has been built so far and returns null, so callers can return its result
// directly.
static vemo_model_t *Fail(vemo_model_t *model, md2_split_t *split, vec3_t *normals)
{
    FreeSplit(split);
    VemoFree(normals);
    VemoFreeModel(model);
    return nullptr;
}

vemo_model_t *Md2BuildModel(const md2_mesh_t *m, const char *fileName, int frame)
{
    if (m->numFrames < 1)
    {
        VemoPrintf(VEMO_PRINT_ERROR, "%s has 0 frames!", fileName ? fileName : "");
        return nullptr;
    }
    if (frame < 0 || frame >= m->numFrames)
    {
        VemoPrintf(VEMO_PRINT_ERROR, "Invalid or out-of-range %s frame specified", m->format);
        return nullptr;
    }
    const char *problem = CheckMesh(m, frame);
    if (problem)
        return VemoRefuseDamaged(nullptr, m->format, fileName, problem);
    const unsigned char *frameData = m->frames + static_cast<long long>(frame) * m->frameSize;
    // One byte longer than the field and zeroed, so a name filling all 64 bytes still ends in a
    // zero.
    char skinName[MD2_SKIN_NAME + 1] = {};
    if (m->numSkins)
        memcpy(skinName, m->skins, MD2_SKIN_NAME);
    if (!strcmp(m->format, "MD2"))
        VemoPrintf(VEMO_PRINT_VERBOSE,
                   "Skins: %d  Verts: %d  STs: %d  Triangles: %d  Frames: %d\nSkin Name \"%s\"\n",
                   m->numSkins, m->numVertexes, m->numTexCoords, m->numTriangles, m->numFrames, skinName);

    // Zeroed before the first possible Fail, which may run before AllocSplit has set the pointers.
    md2_split_t split = {};
    vec3_t *normals = nullptr;
    vemo_model_t *model = VemoStartModel(fileName, frame, m->numFrames);
    if (!model)
        return nullptr;
    char frameName[17] = {};
    memcpy(frameName, frameData + 24, 16);
    vemo_surface_t *surface = VemoStartSurface(model, frameName);
    if (!surface || !VemoStartShader(model, surface, skinName, MD2_SKIN_NAME))
        return Fail(model, &split, normals);
    normals = static_cast<vec3_t *>(
        VemoAllocArray(static_cast<size_t>(m->numVertexes ? m->numVertexes : 1), sizeof(vec3_t)));
    if (!normals || !AllocSplit(&split, m->numVertexes, 3 * m->numTriangles))
    {
        VemoPrintf(!strcmp(m->format, "MD2") ? VEMO_PRINT_ERROR : VEMO_PRINT_NORMAL,
                   " Couldn't allocate memory!\n");
        return Fail(model, &split, normals);
    }
    // Runs before the vertexes are sized, because numExtras is known only after the last corner.
    for (int t = 0; t < m->numTriangles; t++)
    {
        const unsigned char *tri = m->triangles + 12 * t;
        for (int k = 0; k < 3; k++)
        {
            int corner =
                SplitCorner(&split, m->numVertexes, VemoReadU16(tri + 2 * k), VemoReadU16(tri + 6 + 2 * k));
            VemoSurfaceSetIndex(surface, 3 * t + k, corner);
        }
    }
    ComputeNormals(m, frameData, normals);
    if (m->numVertexes > 0 &&
        !VemoSurfaceResize(surface, m->numVertexes + split.numExtras, 1, 1, 3 * m->numTriangles, 0))
        return Fail(model, &split, normals);
    for (int v = 0; v < m->numVertexes + split.numExtras; v++)
    {
        bool extra = v >= m->numVertexes;
        // An extra takes position and normal from its file vertex and differs only in texture
        // coordinate, so shading stays smooth across a texture seam.
        int fileVertex = extra ? split.extraVertex[v - m->numVertexes] : v;
        vec3_t position;
        vec2_t st;
        FramePosition(frameData, fileVertex, position);
        TexCoordOf(m, extra ? split.extraTexCoord[v - m->numVertexes] : split.firstTexCoord[v], st);
        VemoSurfaceSetVertex(surface, v, position, normals[fileVertex], st, vemoWhite);
    }
    FreeSplit(&split);
    VemoFree(normals);
    return model;
}
