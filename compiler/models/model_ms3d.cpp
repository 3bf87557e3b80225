// MS3D module: vertices, triangles, groups and materials of the published MilkShape binary format.
#include <cstdio>
#include <cstring>

#include "compiler/models/vemo_bytes.h"
#include "compiler/models/vemo_modules.h"

// Reads a packed binary file front to back: vertices, triangles, groups, then materials. LoadMs3d
// keeps one position in an ms3d_reader_t, which ReadTable and ReadGroup move along, so their calls
// must follow the file order. Groups become surfaces at once, but they name materials that come
// later, so their material numbers wait in an array until the shaders exist. Triangle and vertex
// numbers are checked before FillGroup uses them. Damage found on the way frees the model and
// answers null.
constexpr int MS3D_HEADER = 14;
constexpr int MS3D_VERTEX = 15;
constexpr int MS3D_TRIANGLE = 70;
constexpr int MS3D_MATERIAL = 361;
constexpr int MS3D_MAX_GROUPS = 128;
constexpr int MS3D_GROUP_SKIPPED = 2; // a group flag value: the group is not read

static int CanLoadMs3d(const char *, const unsigned char *buffer, int size)
{
    // The size has to be tested before the 10 identifying bytes and the 4-byte version are read.
    if (!buffer || size < MS3D_HEADER)
        return VEMO_TOO_SMALL;
    if (memcmp(buffer, "MS3D000000", 10))
        return VEMO_WRONG_IDENT;
    int version = VemoReadS32(buffer + 10);
    if (version != 3 && version != 4)
    {
        VemoPrintf(VEMO_PRINT_ERROR, "MS3D file ignored. Only MS3D 1.3 and 1.4 is supported.");
        return VEMO_WRONG_VERSION;
    }
    return VEMO_CAN_LOAD;
}

struct ms3d_reader_t
{
    const unsigned char *buffer;
    long long size, position;
};

// The next count-prefixed table: its count, with the position moved past count records of recordSize.
static int ReadTable(ms3d_reader_t *r, int recordSize, const unsigned char **records)
{
    // Answers -1 for a table that does not fit, since 0 is a valid count. Three vertices at
    // position 14 give records at 16 and leave the position at 16 + 3 * 15 = 61.
    if (!VemoSpanFits(r->size, r->position, 1, 2))
        return -1;
    int count = VemoReadU16(r->buffer + r->position);
    r->position += 2;
    if (!VemoSpanFits(r->size, r->position, count, recordSize))
        return -1;
    *records = r->buffer + r->position;
    r->position += static_cast<long long>(count) * recordSize;
    return count;
}

struct ms3d_group_t
{
    int surface; // -1 for a skipped group
    int material;
};

// One group: answers false when it runs past the file or names a triangle that does not exist.
static bool ReadGroup(ms3d_reader_t *r, int numTriangles, const unsigned char **group, int *count)
{
    // The fixed part is 35 bytes, with the triangle count in its last two.
    if (!VemoSpanFits(r->size, r->position, 1, 35))
        return false;
    *group = r->buffer + r->position;
    *count = VemoReadU16(*group + 33);
    if (!VemoSpanFits(r->size, r->position + 35, 1, 2LL * *count + 1)) // indexes and the material byte
        return false;
    for (int k = 0; k < *count; k++)
        if (VemoReadU16(*group + 35 + 2 * k) >= numTriangles)
            return false;
    // Moved only once the whole group has been checked. A group of 10 triangles takes 35 + 20 + 1
    // = 56 bytes.
    r->position += 35 + 2LL * *count + 1;
    return true;
}

static vemo_model_t *Fail(vemo_model_t *model, const char *fileName, const char *what)
{
    return VemoRefuseDamaged(model, "MS3D", fileName, what);
}

// Does no range checks: ReadGroup has checked the triangle numbers and LoadMs3d the vertex
// numbers.
static void FillGroup(vemo_surface_t *surface, const unsigned char *group, int count,
                      const unsigned char *vertexes, const unsigned char *triangles)
{
    for (int k = 0; k < count; k++)
    {
        const unsigned char *tri = triangles + MS3D_TRIANGLE * VemoReadU16(group + 35 + 2 * k);
        for (int c = 0; c < 3; c++)
        {
            // The file's vertex number is kept as the surface's vertex number, so the indexes need
            // no translation.
            int v = VemoReadU16(tri + 2 + 2 * c);
            const unsigned char *vertex = vertexes + MS3D_VERTEX * v;
            vec3_t position = {VemoReadFloat(vertex + 1), VemoReadFloat(vertex + 5),
                               VemoReadFloat(vertex + 9)};
            vec3_t normal;
            // Normals belong to the triangle's corners and not to the vertex: three floats per
            // corner, starting at byte 8.
            for (int i = 0; i < 3; i++)
                normal[i] = VemoReadFloat(tri + 8 + 12 * c + 4 * i);
            // The three horizontal coordinates are stored together at byte 44 and the three
            // vertical ones at 56. The vertical one changes sign.
            vec2_t st = {VemoReadFloat(tri + 44 + 4 * c), -VemoReadFloat(tri + 56 + 4 * c)};
            VemoSurfaceSetVertex(surface, v, position, normal, st, vemoWhite);
            // Corners 0, 1 and 2 go to slots 2, 1 and 0, which reverses the winding of the
            // triangle.
            VemoSurfaceSetIndex(surface, 3 * k + 2 - c, v);
        }
    }
}

// Needs length + 1 bytes in out. The zero is added here because a full field may have none, and
// the strip calls need a terminated string.
static void CopyStripped(char *out, const unsigned char *field, size_t length)
{
    memcpy(out, field, length);
    out[length] = 0;
    VemoStripLeadingSpace(out);
    VemoStripTrailingSpace(out);
}

static bool ReadMaterial(vemo_model_t *model, const unsigned char *m, int index)
{
    char name[32], texture[128], alphaMap[128];
    // Each length is one less than the array, which leaves room for the zero.
    CopyStripped(name, m, 31);
    CopyStripped(texture, m + 105, 127);
    CopyStripped(alphaMap, m + 233, 127);
    vemo_shader_t *shader = VemoCreateShader(model);
    if (!shader)
        return false;
    uint8_t colors[3][4];
    // Three colors of four floats follow each other from byte 32, 16 bytes apart: ambient,
    // diffuse, specular.
    for (int c = 0; c < 3; c++)
        for (int i = 0; i < 4; i++)
            colors[c][i] = VemoFloatToByte(255.0 * VemoReadFloat(m + 32 + 16 * c + 4 * i));
    VemoShaderSetAmbient(shader, colors[0]);
    VemoShaderSetDiffuse(shader, colors[1]);
    VemoShaderSetSpecular(shader, colors[2]);
    VemoShaderSetShininess(shader, VemoReadFloat(m + 96));
    VemoShaderSetTransparency(shader, VemoReadFloat(m + 100));
    VemoShaderSetName(shader, name);
    VemoShaderSetMapName(shader, texture);
    // The alpha map name is printed but not stored in the shader.
    printf("Material %d: '%s' ('%s','%s')\n", index, name, texture, alphaMap);
    return true;
}

static vemo_model_t *LoadMs3d(const char *fileName, int frame, const unsigned char *buffer, int size)
{
    if (CanLoadMs3d(fileName, buffer, size) != VEMO_CAN_LOAD)
        return nullptr;
    vemo_model_t *model = VemoStartModel(fileName, frame, 1);
    if (!model)
        return nullptr;
    ms3d_reader_t r = {buffer, size, MS3D_HEADER};
    const unsigned char *vertexes = nullptr, *triangles = nullptr, *materials = nullptr;
    int numVertexes = ReadTable(&r, MS3D_VERTEX, &vertexes);
    if (numVertexes < 0)
        return Fail(model, fileName, "vertices");
    printf("NumVertices: %d\n", numVertexes);
    int numTriangles = ReadTable(&r, MS3D_TRIANGLE, &triangles);
    if (numTriangles < 0)
        return Fail(model, fileName, "triangles");
    printf("NumTriangles: %d\n", numTriangles);
    // Checks all triangles up front, including those that no group uses, so that a bad vertex
    // number is caught before a surface is filled.
    for (int t = 0; t < numTriangles; t++)
        for (int c = 0; c < 3; c++)
        {
            int index = VemoReadU16(triangles + MS3D_TRIANGLE * t + 2 + 2 * c);
            if (index >= numVertexes)
            {
                VemoPrintf(VEMO_PRINT_ERROR, "Vertex %d index %d out of range (%d, max %d)", t, c, index,
                           numVertexes - 1);
                VemoFreeModel(model);
                return nullptr;
            }
        }
    // The count is read by hand because groups differ in length, which ReadTable cannot step over.
    if (!VemoSpanFits(size, r.position, 1, 2))
        return Fail(model, fileName, "groups");
    int numGroups = VemoReadU16(buffer + r.position);
    r.position += 2;
    printf("NumGroups: %d\n", numGroups);
    ms3d_group_t groups[MS3D_MAX_GROUPS];
    int numRead = 0;
    // Every group is walked, so the materials behind more than 128 groups are still found; only the first
    // 128 become surfaces.
    for (int g = 0; g < numGroups; g++)
    {
        const unsigned char *group;
        int count;
        if (!ReadGroup(&r, numTriangles, &group, &count))
            return Fail(model, fileName, "group");
        // Tested after ReadGroup, which has already moved the position past this group, and before
        // the array is written.
        if (g >= MS3D_MAX_GROUPS)
            continue;
        groups[numRead].surface = -1;
        // The material number is the single byte right after the triangle indexes.
        groups[numRead].material = group[35 + 2 * count];
        numRead++;
        // The entry is already recorded with surface -1, so a skipped group still has its place in
        // the array but gets no shader.
        if (group[0] & MS3D_GROUP_SKIPPED)
            continue;
        char name[32];
        // The copied part may lack a zero, so one is set in the last place.
        memcpy(name, group + 1, 31);
        name[31] = 0;
        vemo_surface_t *surface = VemoStartSurface(model, name);
        if (!surface)
        {
            VemoFreeModel(model);
            return nullptr;
        }
        // The surface just started is the model's last one.
        groups[numRead - 1].surface = model->numSurfaces - 1;
        FillGroup(surface, group, count, vertexes, triangles);
        printf("Group %d: '%s' (%d tris)\n", g, name, count);
    }
    int numMaterials = ReadTable(&r, MS3D_MATERIAL, &materials);
    if (numMaterials < 0)
        return Fail(model, fileName, "materials");
    printf("NumMaterials: %d\n", numMaterials);
    // Shaders are made in file order, because the groups' material numbers are looked up as shader
    // positions below.
    for (int m = 0; m < numMaterials; m++)
        if (!ReadMaterial(model, materials + MS3D_MATERIAL * m, m))
        {
            VemoFreeModel(model);
            return nullptr;
        }
    for (int g = 0; g < numRead; g++)
    {
        vemo_surface_t *surface = VemoModelSurfaceAt(model, groups[g].surface);
        // The material byte can reach 255, and values from 128 up are treated as no material.
        vemo_shader_t *shader =
            groups[g].material < MS3D_MAX_GROUPS ? VemoModelShaderAt(model, groups[g].material) : nullptr;
        // A group without a surface or a matching shader is passed over and does not fail the
        // load.
        if (!surface || !shader)
            continue;
        VemoSurfaceSetShader(surface, shader);
        printf("Mapped: %d ('%s') to %d (%s)\n", groups[g].material, VemoNameOf(shader), groups[g].surface,
               surface->name);
    }
    return model;
}

const vemo_module_t vemoModuleMs3d = {
    "0.4-a", "MS3D binary", "", "", {"ms3d", nullptr, nullptr, nullptr}, CanLoadMs3d, LoadMs3d,
};
