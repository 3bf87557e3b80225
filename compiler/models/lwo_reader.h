// LightWave object reader: LWO2 and LWOB files into layers, points, polygons, vertex maps and surfaces.
#pragma once
#include <cstdint>

#include "compiler/models/vemo.h"

constexpr uint32_t LwoId(char a, char b, char c, char d)
{
    return (static_cast<uint32_t>(static_cast<unsigned char>(a)) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(b)) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(c)) << 8) | static_cast<unsigned char>(d);
}

constexpr uint32_t LWO_FORM = LwoId('F', 'O', 'R', 'M');
constexpr uint32_t LWO_LWO2 = LwoId('L', 'W', 'O', '2');
constexpr uint32_t LWO_LWOB = LwoId('L', 'W', 'O', 'B');
constexpr uint32_t LWO_FACE = LwoId('F', 'A', 'C', 'E');
constexpr uint32_t LWO_TXUV = LwoId('T', 'X', 'U', 'V');
constexpr uint32_t LWO_RGBA = LwoId('R', 'G', 'B', 'A');
constexpr uint32_t LWO_READ_ERROR = 0x80000000u; // the byte counter after a failed read

struct lwo_vmap_ref_t
{
    int map;   // in the layer's vertex-map list
    int entry; // in that map
};

struct lwo_point_t
{
    vec3_t position;
    int numPolygons;
    int *polygons;
    int numRefs;
    lwo_vmap_ref_t *refs;
};

struct lwo_poly_vertex_t
{
    int point;
    vec3_t normal;
    int numRefs;
    lwo_vmap_ref_t *refs;
};

struct lwo_surface_t;

struct lwo_polygon_t
{
    int surfaceTag; // tag index until linked
    lwo_surface_t *surface;
    int part, smoothingGroup;
    int flags; // top 6 bits of the count word
    uint32_t type;
    vec3_t normal;
    int numVertexes;
    lwo_poly_vertex_t *vertexes;
};

struct lwo_vmap_t
{
    char *name;
    uint32_t type;
    int dimension;
    bool perPolygon; // VMAD
    int numEntries, maxEntries;
    int *points;
    int *polygons; // VMAD only
    float *values; // dimension floats per entry
};

struct lwo_layer_t
{
    char *name;
    int number, flags, parent;
    vec3_t pivot;
    vec3_t mins, maxs;
    int numPoints, maxPoints, pointOffset;
    lwo_point_t *points;
    int numPolygons, maxPolygons, polygonOffset;
    lwo_polygon_t *polygons;
    int numVmaps, maxVmaps;
    lwo_vmap_t *vmaps;
};

// A plugin reference (shader, image or pixel filter, envelope channel): server name and flags.
struct lwo_plugin_t
{
    char *ordinal; // shader blocks only
    char *name;
    int flags;
};

// A value with the envelope that animates it (0 for none).
struct lwo_eparam_t
{
    float value;
    int envelope;
};

struct lwo_vparam_t
{
    vec3_t value;
    int envelope;
};

constexpr int LWO_NUM_CHANNELS = 10; // COLR, DIFF, LUMI, SPEC, GLOS, REFL, TRAN, RIND, TRNL, BUMP

struct lwo_texture_t
{
    char *ordinal;    // blocks of one channel are kept in the order of these (unsigned bytes)
    uint32_t type;    // IMAP, PROC or GRAD
    uint32_t channel; // the surface parameter it modulates
    int enabled, negative, axis, opacityType;
    lwo_eparam_t opacity;
    // mapping
    lwo_vparam_t center, size, rotate, falloff;
    int falloffType, coordinateSystem;
    char *referenceObject;
    // image maps
    int projection, clip, wrapWidthType, wrapHeightType, pixelBlend;
    lwo_eparam_t wrapWidth, wrapHeight, amplitude;
    char *vertexMap;
    int antialias;
    float antialiasStrength;
    float stickyValue[2];
    // procedurals
    int numValues;
    float values[3];
    char *function;
    // gradients
    char *parameter, *item;
    float start, end;
    int repeat, numKeys, numInterpolations;
    float (*keys)[5];    // input, then RGBA output
    int *interpolations; // per key
};

struct lwo_surface_t
{
    char *name;
    char *sourceName;
    vec3_t color; // 200/255 each by default
    float diffuse, luminosity, specularity, reflection, transparency, translucency, glossiness, sharpness,
        bump;
    int sidedness;
    float smoothingAngle;
    float refractionIndex;
    float colorHighlights, colorFilter, additive, glow, alphaValue;
    int reflectionOptions, transparencyOptions, reflectionImage, transparencyImage, alphaMode;
    float seamAngle;
    int lineFlags;
    float lineSize;
    vec3_t lineColor;
    int numTextures[LWO_NUM_CHANNELS];
    lwo_texture_t **textures[LWO_NUM_CHANNELS];
    int numShaders;
    lwo_plugin_t *shaders;
};

enum lwo_clip_kind_t
{
    LWO_CLIP_STILL,
    LWO_CLIP_SEQUENCE,
    LWO_CLIP_ANIMATION,
    LWO_CLIP_REFERENCE,
    LWO_CLIP_CYCLE,
};

struct lwo_clip_t
{
    int index;
    lwo_clip_kind_t kind;
    char *name;   // still or animation file, sequence prefix, cycle file, reference string
    char *suffix; // sequence suffix, or the animation's server name
    int digits, flags, offset, start, end; // sequences; start and end are the cycle's too
    int reference;                         // XREF: the clip it refers to
    float startTime, duration, frameRate;
    lwo_eparam_t contrast, brightness, saturation, hue, gamma;
    int negative;
    int numImageFilters, numPixelFilters;
    lwo_plugin_t *imageFilters, *pixelFilters;
};

struct lwo_key_t
{
    float time, value;
    uint32_t shape; // TCB, HERM, BEZI, BEZ2
    float params[4];
};

struct lwo_envelope_t
{
    int index, type;
    char *name;
    int pre, post;
    int numKeys, maxKeys;
    lwo_key_t *keys;
    int numChannels;
    lwo_plugin_t *channels;
};

struct lwo_object_t
{
    int numLayers, maxLayers;
    lwo_layer_t *layers;
    int numSurfaces, maxSurfaces;
    lwo_surface_t **surfaces;
    int numTags, maxTags, tagOffset;
    char **tags;
    int numClips, maxClips;
    lwo_clip_t *clips;
    int numEnvelopes, maxEnvelopes;
    lwo_envelope_t *envelopes;
};

// Reads a whole object from the stream; none on failure with the identifier being read and the position.
lwo_object_t *LwoReadObject(vemo_stream_t *stream, uint32_t *failedId, int *failedPosition);
void LwoFreeObject(lwo_object_t *object);
// Can-load check of the 12-byte header: 0, 2 (other form type) or 4 (short or no "FORM").
int LwoCheckHeader(vemo_stream_t *stream);

// Big-endian reading primitives over a stream with a byte counter that turns sticky on the first failure.
struct lwo_input_t
{
    vemo_stream_t *stream;
    uint32_t counter; // bytes since the last reset, or LWO_READ_ERROR
};

uint32_t LwoGetU4(lwo_input_t *in);
uint32_t LwoGetId(lwo_input_t *in);
int LwoGetU2(lwo_input_t *in);
int LwoGetI2(lwo_input_t *in);
int LwoGetU1(lwo_input_t *in);
float LwoGetF4(lwo_input_t *in);
int LwoGetVx(lwo_input_t *in); // 2 bytes, or 4 with a 0xFF prefix byte (24-bit value)
// A NUL-terminated string padded to an even length; none for the empty string (which still takes 2 bytes).
char *LwoGetS0(lwo_input_t *in);
// Skips count bytes through the stream.
void LwoSkip(lwo_input_t *in, uint32_t count);
bool LwoFailed(const lwo_input_t *in);

// Chunk readers shared by the LWO2 and LWOB paths.
lwo_surface_t *LwoNewSurface(const char *name);
void LwoFreeSurface(lwo_surface_t *surface);
bool LwoReadPoints(lwo_input_t *in, lwo_layer_t *layer, uint32_t length);
bool LwoAddTag(lwo_object_t *object, char *tag);
bool LwoAddSurface(lwo_object_t *object, lwo_surface_t *surface); // takes the surface, even on failure
lwo_polygon_t *LwoAddPolygon(lwo_layer_t *layer, int numVertexes);
lwo_surface_t *LwoReadSurface2(lwo_input_t *in, uint32_t length);
lwo_surface_t *LwoReadSurfaceB(lwo_input_t *in, lwo_object_t *object, uint32_t length);
bool LwoReadClip(lwo_input_t *in, lwo_object_t *object, uint32_t length);
bool LwoReadEnvelope(lwo_input_t *in, lwo_object_t *object, uint32_t length);
void LwoFreeClip(lwo_clip_t *clip);
void LwoFreeEnvelope(lwo_envelope_t *envelope);
void LwoFreeTexture(lwo_texture_t *texture);
// A texture block (BLOK) of an LWO2 surface, ending at end; attached to its channel in ordinal order.
bool LwoReadTextureBlock(lwo_input_t *in, lwo_surface_t *surface, uint32_t end);
// Walks sub-chunks (identifier and 16-bit length, padded to even) until the counter reaches end; each body
// goes to read with its end, and what read leaves is skipped. False when one runs past end or read fails.
typedef bool (*lwo_sub_reader_t)(lwo_input_t *in, void *target, uint32_t id, uint32_t end);
bool LwoReadSubChunks(lwo_input_t *in, uint32_t end, void *target, lwo_sub_reader_t read);
// An envelope index (VX) after a value, present when the sub-chunk has room for it.
void LwoReadEParam(lwo_input_t *in, uint32_t end, lwo_eparam_t *param);
void LwoReadVParam(lwo_input_t *in, uint32_t end, lwo_vparam_t *param);
bool LwoAddPlugin(lwo_plugin_t **list, int *count, char *name, int flags);
// Reads chunks (identifier and 32-bit length, padded to even) to the end of the form, each body through read.
typedef bool (*lwo_chunk_reader_t)(lwo_input_t *in, lwo_object_t *object, uint32_t id, uint32_t length,
                                   void *state);
bool LwoReadChunks(lwo_input_t *in, lwo_object_t *object, uint32_t formLength, uint32_t *failedId,
                   lwo_chunk_reader_t read, void *state);
bool LwoReadLwob(lwo_input_t *in, lwo_object_t *object, uint32_t formLength, uint32_t *failedId);
// Bounding boxes, normals, surface links and vertex-map references.
bool LwoFinishObject(lwo_object_t *object);
// Grows an array of element records so that it holds needed ones (capacity in records).
bool LwoGrow(void *array, int *capacity, int needed, size_t elementSize);

// The LightWave module's unique-vertex table: 7919 chains of vertices that agree within tolerances.
struct vemo_unique_vertex_t;
struct vemo_unique_table_t;
