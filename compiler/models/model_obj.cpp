// OBJ module: positions, texture coordinates, normals, groups and three- or four-corner faces.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "compiler/models/vemo_modules.h"

// Turns OBJ text into a model in one pass over its lines. CanLoadObj decides by size, zero bytes,
// name and finally a short probe of the text; LoadObj then hands each line, by its first word, to
// a reader from a table. The readers share one obj_reader_t, so order in the file matters: a face
// can only use records read before it, and it goes to the surface of the latest group line. A
// reader answers null or an error text, and the first error text ends the load and discards the
// model.
constexpr int OBJ_MIN_SIZE = 30;
constexpr int OBJ_RECORD_STEP = 4096;
constexpr int OBJ_PROBE_LINES = 80; // lines examined when the name does not tell

// The n-th "v", "vt" and "vn" line share record n.
struct obj_record_t
{
    // The three fields of one record need not belong together: a face corner picks position,
    // texCoord and normal by separate indexes, possibly from three different records.
    vec3_t position;
    vec2_t texCoord;
    vec3_t normal;
};

struct obj_reader_t
{
    vemo_parser_t *parser;
    vemo_model_t *model;
    vemo_surface_t *surface;
    obj_record_t *records;
    // Records allocated, shared by the three counts below; each count stays at or under it.
    int capacity;
    int numPositions, numTexCoords, numNormals;
    int numSurfaceIndexes; // of the current group
};

static bool IsObjKeyword(const char *token)
{
    static const char *const telltales[] = {"usemtl", "mtllib", "g", "v"};
    for (const char *word : telltales)
        if (!strcasecmp(token, word))
            return true;
    return false;
}

static int CanLoadObj(const char *fileName, const unsigned char *buffer, int size)
{
    if (!buffer || size < OBJ_MIN_SIZE)
        return VEMO_TOO_SMALL;
    // OBJ is text: a zero byte means a binary file, which the name does not make an OBJ
    if (memchr(buffer, 0, (size_t)size))
        return VEMO_NO_TELLTALE;
    // A matching name settles it without parsing, but only after the size and zero byte tests
    // above have passed.
    if (VemoFindText(fileName, ".obj") || VemoFindText(fileName, ".wf"))
        return VEMO_CAN_LOAD;
    vemo_parser_t *parser = VemoParserCreate(buffer, size);
    if (!parser)
        return VEMO_NO_MEMORY;
    int answer = VEMO_NO_TELLTALE;
    const char *token;
    while (parser->line <= OBJ_PROBE_LINES && (token = VemoParserGetToken(parser, 1)) != nullptr)
    {
        if (IsObjKeyword(token))
        {
            answer = VEMO_CAN_LOAD;
            break;
        }
        // Only the first word of a line is tested, so a "g" or "v" later in a line of prose does
        // not count.
        VemoParserSkipLine(parser);
    }
    VemoParserFree(parser);
    return answer;
}

// Record n of one kind; the array grows by a step when a count reaches the capacity.
static obj_record_t *RecordFor(obj_reader_t *r, int *count)
{
    // A count rises by one per call, so one step is enough. With 4096 positions read, the next one
    // grows the array to 8192 records; texture coordinates 0 to 4095 then fill records that
    // already exist.
    if (*count >= r->capacity)
    {
        if (r->capacity >= VEMO_MAX_RECORDS)
            return nullptr;
        size_t old = static_cast<size_t>(r->capacity) * sizeof(obj_record_t);
        if (!VemoRealloc(reinterpret_cast<void **>(&r->records), old,
                         old + OBJ_RECORD_STEP * sizeof(obj_record_t)))
            return nullptr;
        r->capacity += OBJ_RECORD_STEP;
    }
    // The pointer holds only until the next growth, which may move the array; keep indexes rather
    // than pointers across calls.
    return &r->records[(*count)++];
}

// The three kinds of record lines: which count they advance and which part of the record they fill.
struct obj_part_t
{
    // A pointer to member, so that ReadPart can advance the right count of whichever reader it is
    // given.
    int obj_reader_t::*count;
    size_t offset; // of the part in the record
    int dimension;
    const char *parseError, *growError;
};

static const obj_part_t positionPart = {&obj_reader_t::numPositions, offsetof(obj_record_t, position), 3,
                                        "Vertex parse error", "Realloc of vertex data failed (1)"};
static const obj_part_t texCoordPart = {&obj_reader_t::numTexCoords, offsetof(obj_record_t, texCoord), 2,
                                        "UV coord parse error", "Realloc of vertex data failed (2)"};
static const obj_part_t normalPart = {&obj_reader_t::numNormals, offsetof(obj_record_t, normal), 3,
                                      "Vertex normal parse error", "Realloc of vertex data failed (3)"};

static const char *ReadPart(obj_reader_t *r, const obj_part_t *part)
{
    vec3_t value;
    // The values are parsed before a record is claimed, so a malformed line leaves the count
    // unchanged. A two-value part fills just the first two floats of value.
    if (!(part->dimension == 3 ? VemoParserGetVec3(r->parser, value) : VemoParserGetVec2(r->parser, value)))
        return part->parseError;
    obj_record_t *record = RecordFor(r, &(r->*part->count));
    if (!record)
        return part->growError;
    memcpy(reinterpret_cast<char *>(record) + part->offset, value, sizeof(float) * part->dimension);
    return nullptr;
}

static const char *ReadPosition(obj_reader_t *r)
{
    return ReadPart(r, &positionPart);
}

static const char *ReadTexCoord(obj_reader_t *r)
{
    return ReadPart(r, &texCoordPart);
}

static const char *ReadNormal(obj_reader_t *r)
{
    return ReadPart(r, &normalPart);
}

static const char *ReadGroup(obj_reader_t *r)
{
    const char *name = VemoParserGetToken(r->parser, 0);
    // Each group line starts a new surface, even when its name was used before. The index count
    // restarts with it, while the record counts run on, because face indexes refer to the whole
    // file.
    r->surface = VemoCreateSurface(r->model);
    if (!r->surface)
        return "Error allocating surface";
    VemoSurfaceSetKind(r->surface, VEMO_SURFACE_TRIANGLES);
    VemoSurfaceSetName(r->surface, name && *name ? name : "default");
    r->numSurfaceIndexes = 0;
    return nullptr;
}

enum obj_corner_form_t
{
    CORNER_V,
    CORNER_VT,
    CORNER_VTN,
    CORNER_VN,
};

static obj_corner_form_t CornerForm(const char *token)
{
    // This test comes first because "1//3" also has two slashes and would otherwise pass for
    // "1/2/3", whose texture index must be present.
    if (strstr(token, "//"))
        return CORNER_VN;
    int slashes = VemoCountChar(token, '/');
    return slashes >= 2 ? CORNER_VTN : slashes == 1 ? CORNER_VT : CORNER_V;
}

// An index counting from 1, negative from the end of what was read so far; 0 when outside 1..count.
static int ResolveIndex(int index, int count)
{
    // With 8 records read, -1 becomes 8 and -8 becomes 1, while -9 becomes 0 and is refused like
    // any index outside the range.
    if (index < 0)
        index = count + index + 1;
    return index >= 1 && index <= count ? index : 0;
}

struct obj_corner_t
{
    int position, texCoord, normal; // 1-based, 0 for none
};

static const char *ReadCorner(const obj_reader_t *r, const char *token, obj_corner_form_t form,
                              obj_corner_t *c)
{
    *c = {};
    const char *second = strchr(token, '/');
    const char *third = second ? strchr(second + 1, '/') : nullptr;
    // atoi stops at the first slash, so "7/2/5" gives 7 here, and the text after each slash is
    // read the same way below. Text without a number gives 0, which no count accepts.
    int v = atoi(token);
    if (form == CORNER_V && v == 0)
        return "Invalid face format";
    if (!(c->position = ResolveIndex(v, r->numPositions)))
        return "Vertex index out of range";
    if ((form == CORNER_VT || form == CORNER_VTN) &&
        !(c->texCoord = ResolveIndex(second ? atoi(second + 1) : 0, r->numTexCoords)))
        return "UV coord index out of range";
    if ((form == CORNER_VN || form == CORNER_VTN) &&
        !(c->normal = ResolveIndex(third ? atoi(third + 1) : 0, r->numNormals)))
        return "Normal index out of range";
    return nullptr;
}

static const char *ReadFace(obj_reader_t *r)
{
    // The surface is null until the first group line, so a face ahead of any group ends the load.
    if (!r->surface)
        return "No group defined for faces";
    char tokens[4][VEMO_TOKEN_SIZE];
    int numCorners = 0;
    const char *token;
    // The tokens are copied because the parser has a single token buffer. The copies fit, since
    // tokens are cut to 1023 characters. Corners after the fourth are left unread, and LoadObj
    // skips them with the rest of the line.
    while (numCorners < 4 && (token = VemoParserGetToken(r->parser, 0)) != nullptr)
        strcpy(tokens[numCorners++], token);
    if (numCorners < 3)
        return "Face parse error";
    // The first corner sets the form for the whole face; a later corner lacking an index that this
    // form needs is an error.
    obj_corner_form_t form = CornerForm(tokens[0]);
    // Taken before the loop, since adding vertices raises the count. Each face gets its own
    // vertices, even where it repeats corners of another face.
    int first = r->surface->numVertexes;
    for (int k = 0; k < numCorners; k++)
    {
        obj_corner_t c;
        const char *error = ReadCorner(r, tokens[k], form, &c);
        if (error)
            return error;
        const obj_record_t *p = &r->records[c.position - 1];
        static const vec2_t noTexCoord = {0, 0};
        static const vec3_t noNormal = {0, 0, 0};
        const float *st = c.texCoord ? r->records[c.texCoord - 1].texCoord : noTexCoord;
        vec2_t flipped = {st[0], -st[1]};
        VemoSurfaceSetVertex(r->surface, first + k, p->position,
                             c.normal ? r->records[c.normal - 1].normal : noNormal, flipped, vemoWhite);
    }
    // The corners are taken in reverse, which turns the winding around, and a four-corner face is
    // split along corners 0 and 2. With first = 4 the indexes are 6, 5, 4 and then 7, 6, 4.
    static const int triangleOrder[2][3] = {{2, 1, 0}, {3, 2, 0}};
    for (int t = 0; t < numCorners - 2; t++)
        for (int k = 0; k < 3; k++)
            VemoSurfaceSetIndex(r->surface, r->numSurfaceIndexes++, first + triangleOrder[t][k]);
    return nullptr;
}

struct obj_keyword_t
{
    const char *word;
    const char *(*read)(obj_reader_t *r);
};

// Words are compared whole, so "v" does not catch "vt" or "vn". A word without a row is passed
// over with its line.
static const obj_keyword_t objKeywords[] = {
    {"v", ReadPosition}, {"vt", ReadTexCoord}, {"vn", ReadNormal}, {"g", ReadGroup}, {"f", ReadFace},
};

static vemo_model_t *LoadObj(const char *fileName, int frame, const unsigned char *buffer, int size)
{
    obj_reader_t r = {};
    r.model = VemoStartModel(fileName, frame, 1);
    if (!r.model)
        return nullptr;
    r.parser = VemoParserCreate(buffer, size);
    if (!r.parser)
        return r.model; // an empty text is the empty model
    const char *token;
    const char *error = nullptr;
    while (!error && (token = VemoParserGetToken(r.parser, 1)) != nullptr)
    {
        if (token[0] != '#')
            for (const obj_keyword_t &keyword : objKeywords)
                if (!strcasecmp(token, keyword.word))
                {
                    error = keyword.read(&r);
                    break;
                }
        if (!error)
            VemoParserSkipLine(r.parser);
    }
    if (error)
    {
        // The message needs the parser's line number, so it is printed before the parser is freed.
        VemoPrintf(VEMO_PRINT_ERROR, "%s in OBJ, line %d.", error, r.parser->line);
        VemoFreeModel(r.model);
        r.model = nullptr;
    }
    VemoParserFree(r.parser);
    VemoFree(r.records);
    return r.model;
}

const vemo_module_t vemoModuleObj = {
    "0.6-b", "OBJ ASCII", "", "", {"obj", nullptr, nullptr, nullptr}, CanLoadObj, LoadObj,
};
