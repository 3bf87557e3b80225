// LightWave object module: the first layer's triangles, one surface and shader per LightWave surface,
// equal vertices merged through a hash table.
#include <cmath>
#include <cstring>

#include "compiler/models/lwo_reader.h"
#include "compiler/models/vemo_modules.h"

// Turns the triangles of an object's first layer into model surfaces. LoadLwo reads the whole
// object, chooses a fallback texture projection and runs BuildSurface once per file surface, which
// picks out the polygons that refer to it. AddCorner works out the position, texture coordinate
// and color of each triangle corner, then looks it up in a hash table to reuse an equal vertex or
// add a new one. The table lives for one surface, so vertices are not shared between surfaces. A
// failure while building discards the whole model.
constexpr int UNIQUE_BUCKETS = 7919; // a prime

struct vemo_unique_vertex_t
{
    vec3_t position, normal;
    vec2_t texCoord;
    uint8_t color[4];
    // The number this vertex has in the surface, which AddCorner writes as the index when it finds
    // the entry again.
    int vertex;
    vemo_unique_vertex_t *next;
};

struct vemo_unique_table_t
{
    vemo_unique_vertex_t *buckets[UNIQUE_BUCKETS];
};

// Copies the bits with memcpy because reading a float through an integer pointer would break the
// aliasing rules.
static uint32_t FloatBits(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// All arithmetic modulo 2^32, so the buckets (and with them which vertices merge) never depend on the
// width of long.
static int UniqueBucket(const vec3_t position)
{
    // Coordinates are cut to cells of 0.01 before hashing, so 1.231 and 1.238 both become 123 and
    // share a bucket.
    uint32_t a = FloatBits(floorf(position[0] * 100)), b = FloatBits(floorf(position[1] * 100));
    uint32_t c = FloatBits(floorf(position[2] * 100));
    uint32_t h = ~(a << 15) ^ (a >> 10);
    h = (h + 8 * b) ^ (b >> 6);
    h = (h + ~(c << 11)) ^ (c >> 16);
    return static_cast<int>(h % UNIQUE_BUCKETS);
}

static vemo_unique_table_t *VemoUniqueVertexTableCreate()
{
    // The bucket heads are not set here although Find and Add read them at once, so the memory
    // must arrive zeroed.
    return static_cast<vemo_unique_table_t *>(VemoAlloc(sizeof(vemo_unique_table_t)));
}

static void VemoUniqueVertexTableFree(vemo_unique_table_t *table)
{
    if (!table)
        return;
    for (vemo_unique_vertex_t *entry : table->buckets)
        while (entry)
        {
            // The link has to be read before the entry that holds it is freed.
            vemo_unique_vertex_t *next = entry->next;
            VemoFree(entry);
            entry = next;
        }
    VemoFree(table);
}

static bool Near(const float *a, const float *b, int count, float tolerance)
{
    for (int i = 0; i < count; i++)
        if (fabsf(a[i] - b[i]) > tolerance)
            return false;
    return true;
}

static vemo_unique_vertex_t *VemoUniqueVertexFind(vemo_unique_table_t *table, const vec3_t position,
                                                  const vec3_t normal, const vec2_t texCoord,
                                                  const uint8_t color[4])
{
    if (!table || !position || !normal || !texCoord || !color)
        return nullptr;
    // One bucket is searched, newest entry first, and the first match wins. Position, normal and
    // texture coordinate each have their own tolerance, while the color must match byte for byte.
    for (vemo_unique_vertex_t *e = table->buckets[UniqueBucket(position)]; e; e = e->next)
        if (Near(e->position, position, 3, 0.01f) && Near(e->normal, normal, 3, 0.02f) &&
            Near(e->texCoord, texCoord, 2, 0.0001f) && !memcmp(e->color, color, 4))
            return e;
    return nullptr;
}

// Puts a new entry at the head of its bucket without looking for an equal one, so the caller has
// to try VemoUniqueVertexFind first. The values are copied, so the caller's arrays may be
// temporary.
static vemo_unique_vertex_t *VemoUniqueVertexAdd(vemo_unique_table_t *table, const vec3_t position,
                                                 const vec3_t normal, const vec2_t texCoord,
                                                 const uint8_t color[4], int vertex)
{
    if (!table || !position || !normal || !texCoord || !color)
        return nullptr;
    vemo_unique_vertex_t *e = static_cast<vemo_unique_vertex_t *>(VemoAlloc(sizeof(vemo_unique_vertex_t)));
    if (!e)
        return nullptr;
    VemoVec3Copy(position, e->position);
    VemoVec3Copy(normal, e->normal);
    VemoVec2Copy(texCoord, e->texCoord);
    VemoColorCopy(color, e->color);
    e->vertex = vertex;
    int bucket = UniqueBucket(position);
    e->next = table->buckets[bucket];
    table->buckets[bucket] = e;
    return e;
}

static int CanLoadLwo(const char *, const unsigned char *buffer, int size)
{
    vemo_stream_t *stream = VemoStreamCreate(buffer, size);
    if (!stream)
        return VEMO_NO_MEMORY;
    int answer = LwoCheckHeader(stream);
    VemoStreamFree(stream);
    return answer;
}

// The default planar projection: the two axes of largest extent, scaled to 4 units; a flat extent gives
// coordinate 0 rather than an infinite scale.
struct lwo_projection_t
{
    int axis[2];
    float scale[2];
};

static lwo_projection_t DefaultProjection(const lwo_layer_t *layer)
{
    // The axes are chosen on the file's box but applied to the stored (x, z, y) positions, as the format's
    // tools have always done.
    vec3_t size;
    Vec3Sub(layer->maxs, layer->mins, size);
    // The strict comparisons here and below let the lower axis win a tie. A box of 10 by 2 by 6
    // gives first = 0 and second = 2, with scales 4 / 10 = 0.4 and 4 / 6 = 0.67.
    int first = 0;
    for (int k = 1; k < 3; k++)
        if (size[k] > size[first])
            first = k;
    // The second search must start on an axis other than the first, or the largest extent could
    // never be beaten.
    int second = first == 0 ? 1 : 0;
    for (int k = 0; k < 3; k++)
        if (k != first && size[k] > size[second])
            second = k;
    lwo_projection_t p = {{first, second}, {0, 0}};
    for (int i = 0; i < 2; i++)
    {
        float extent = size[p.axis[i]];
        p.scale[i] = extent > 0 && std::isfinite(extent) ? 4 / extent : 0;
    }
    return p;
}

static void ColorByte(uint8_t *out, double value)
{
    *out = VemoFloatToByte(value * 255.0);
}

static void ApplyVertexMap(const lwo_vmap_t *map, int entry, const lwo_surface_t *s, vec2_t st,
                           uint8_t color[4])
{
    // Entries lie one after another with dimension floats each: entry 5 of a two-float map starts
    // at float 10. The cast makes the product a size_t, so it is not limited to the range of int.
    const float *value = map->values + static_cast<size_t>(entry) * map->dimension;
    // The dimension is tested along with the type so that a short entry is not read past its end.
    // A map that fits neither case leaves the values as they were.
    if (map->type == LWO_TXUV && map->dimension >= 2)
    {
        st[0] = value[0];
        // The vertical coordinate is flipped, so 0.25 in the file becomes 0.75.
        st[1] = 1 - value[1];
    }
    else if (map->type == LWO_RGBA && map->dimension >= 4)
    {
        // The vertex color is tinted by the surface color and its diffuse level, but alpha is
        // taken as it stands.
        for (int k = 0; k < 3; k++)
            ColorByte(&color[k], value[k] * s->color[k] * s->diffuse);
        ColorByte(&color[3], value[3]);
    }
}

struct lwo_build_t
{
    vemo_model_t *model;
    // Points into the object that was read, so the struct is of use only until LwoFreeObject.
    const lwo_layer_t *layer;
    lwo_projection_t projection;
};

static void FourChars(uint32_t id, char out[5])
{
    // The highest byte comes first: 0x46414345 gives "FACE".
    for (int i = 0; i < 4; i++)
        out[i] = static_cast<char>(id >> (24 - 8 * i));
    out[4] = 0;
}

static bool AddCorner(const lwo_build_t *b, vemo_surface_t *surface, vemo_unique_table_t *table,
                      const lwo_polygon_t *polygon, int corner, int *numVertexes, int indexPosition)
{
    const lwo_surface_t *s = polygon->surface;
    const lwo_poly_vertex_t *pv = &polygon->vertexes[corner];
    const lwo_point_t *point = &b->layer->points[pv->point];
    // The second and third file axes change places here, before the projection and the hash see
    // the position.
    vec3_t position = {point->position[0], point->position[2], point->position[1]};
    vec3_t normal = {0, 0, 0};
    // The projected coordinate is a default, kept unless a texture map below replaces it.
    vec2_t st = {position[b->projection.axis[0]] * b->projection.scale[0],
                 position[b->projection.axis[1]] * b->projection.scale[1]};
    uint8_t color[4] = {0, 0, 0, 255};
    for (int k = 0; k < 3; k++)
        ColorByte(&color[k], s->color[k] * s->diffuse);
    // Maps tied to the point go first and those tied to this polygon corner second, so a corner's
    // own value overrides the shared one. This is how a seam gets two texture coordinates at one
    // point.
    for (int r = 0; r < point->numRefs; r++)
        ApplyVertexMap(&b->layer->vmaps[point->refs[r].map], point->refs[r].entry, s, st, color);
    for (int r = 0; r < pv->numRefs; r++)
        ApplyVertexMap(&b->layer->vmaps[pv->refs[r].map], pv->refs[r].entry, s, st, color);
    vemo_unique_vertex_t *hit = VemoUniqueVertexFind(table, position, normal, st, color);
    if (!hit)
    {
        // The current count becomes the new vertex's number and is raised only once the entry
        // exists, which keeps table and surface numbering in step.
        hit = VemoUniqueVertexAdd(table, position, normal, st, color, *numVertexes);
        if (!hit)
        {
            VemoPrintf(VEMO_PRINT_ERROR, "Unable to allocate hash bucket entry table");
            return false;
        }
        VemoSurfaceSetVertex(surface, (*numVertexes)++, position, normal, st, color);
    }
    VemoSurfaceSetIndex(surface, indexPosition, hit->vertex);
    return true;
}

static bool BuildSurface(const lwo_build_t *b, const lwo_surface_t *s)
{
    vemo_surface_t *surface = VemoStartSurface(b->model, s->name ? s->name : "");
    if (!surface)
        return false;
    char name[65] = {};
    // At most 64 characters are copied into 65 zeroed bytes, so a name of 64 or more still ends in
    // a zero.
    strncpy(name, s->name ? s->name : "", 64);
    VemoCutAtSpace(name);
    if (!VemoStartShader(b->model, surface, name, 64))
        return false;
    // Made after the surface and shader exist, so the earlier returns have no table to free.
    vemo_unique_table_t *table = VemoUniqueVertexTableCreate();
    if (!table)
    {
        VemoPrintf(VEMO_PRINT_ERROR, "Unable to allocate hash table");
        return false;
    }
    int numVertexes = 0;
    for (int n = 0; n < b->layer->numPolygons; n++)
    {
        const lwo_polygon_t *polygon = &b->layer->polygons[n];
        if (polygon->surface != s)
            continue;
        // Unsuitable polygons are dropped with a warning and the rest of the surface is still
        // built.
        if (polygon->type != LWO_FACE)
        {
            char type[5];
            FourChars(polygon->type, type);
            VemoPrintf(VEMO_PRINT_WARNING, "LWO loader discarded a polygon because it's type != FACE (%s)",
                       type);
            continue;
        }
        if (polygon->numVertexes != 3)
        {
            VemoPrintf(VEMO_PRINT_WARNING, "LWO loader discarded a polygon because it has != 3 verts (%d)",
                       polygon->numVertexes);
            continue;
        }
        for (int k = 0; k < 3; k++)
            if (!AddCorner(b, surface, table, polygon, k, &numVertexes, 3 * n + k))
            {
                // Only the table is released here; the half-built model belongs to LoadLwo, which
                // frees it on a false answer.
                VemoUniqueVertexTableFree(table);
                return false;
            }
    }
    VemoUniqueVertexTableFree(table);
    return true;
}

static vemo_model_t *LoadLwo(const char *fileName, int frame, const unsigned char *buffer, int size)
{
    // The format is loaded as a single still frame, and this is refused before anything is
    // allocated.
    if (frame != 0)
    {
        VemoPrintf(VEMO_PRINT_ERROR, "Invalid or out-of-range LWO frame specified");
        return nullptr;
    }
    vemo_stream_t *stream = VemoStreamCreate(buffer, size);
    uint32_t failedId = 0;
    int failedPosition = 0;
    lwo_object_t *object = LwoReadObject(stream, &failedId, &failedPosition);
    // The stream goes before the result is looked at, so both outcomes release it. The object is
    // used long after this and must not depend on it.
    VemoStreamFree(stream);
    if (!object)
    {
        // Stays as it is when the reader reports no chunk ID.
        char id[5] = "n/a";
        if (failedId)
            FourChars(failedId, id);
        VemoPrintf(VEMO_PRINT_ERROR, "Couldn't load LWO file, failed on ID '%s', position %d", id,
                   failedPosition);
        return nullptr;
    }
    lwo_build_t b = {VemoStartModel(fileName, 0, 1), &object->layers[0], {}};
    if (!b.model)
    {
        LwoFreeObject(object);
        return nullptr;
    }
    if (object->numLayers >= 2)
        VemoPrintf(VEMO_PRINT_WARNING,
                   "LWO loader discards any geometry data not in Layer 1 (%d layers found)",
                   object->numLayers);
    // Needs the layer's box, and must be set before the first BuildSurface because AddCorner reads
    // it for every corner.
    b.projection = DefaultProjection(b.layer);
    for (int i = 0; i < object->numSurfaces; i++)
        if (!BuildSurface(&b, object->surfaces[i]))
        {
            VemoFreeModel(b.model);
            LwoFreeObject(object);
            return nullptr;
        }
    // The layer and the surface names belong to the object, so it can go only after the last
    // surface is built.
    LwoFreeObject(object);
    return b.model;
}

const vemo_module_t vemoModuleLwo = {
    "1.0", "LWO object", "", "", {"lwo", nullptr, nullptr, nullptr}, CanLoadLwo, LoadLwo,
};
