// ASE module: meshes and materials of the ASCII scene export, normals from smoothing groups.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "compiler/models/vemo_modules.h"

// Reads an ASCII scene export line by line, gathers one mesh at a time and turns its faces into
// model triangles with smoothed normals. LoadAse looks up each keyword in a table and calls its
// reader, which stores into the shared ase_reader_t or returns an error text that ends the load.
// Count lines allocate the lists that later lines index, so they must come first. A mesh is
// emitted not at its own keyword but when the next one starts or the file ends, because its
// material reference may follow it. Materials must therefore be known by then, and each becomes a
// shader in the model as its block closes.
constexpr int ASE_MIN_SIZE = 80;
constexpr int ASE_MAX_VERTEX_FACES = 63; // faces a vertex remembers for smoothing

// Corner k of the three index lists is the same corner of the triangle, as all of them are
// reversed alike. A texture or colour index of -1 means that the corner has none.
struct ase_face_t
{
    int vertex[3], texVertex[3], colorVertex[3]; // stored in reverse (C, B, A) order
    int32_t smoothing;
    int materialRef, subMaterial;
    vec3_t normal;
};

// The face list holds positions in the mesh's face list and is filled in FinishMesh. Faces past
// the 63rd are still drawn; they just do not add to their neighbours' normals at this vertex.
struct ase_vertex_t
{
    vec3_t position;
    int numFaces;
    int faces[ASE_MAX_VERTEX_FACES];
};

// The mesh being gathered. A null list means that its count line has not been read, since an empty
// list is allocated too; the line readers test for that.
struct ase_mesh_t
{
    int numVertexes, numTexVertexes, numColorVertexes, numFaces;
    ase_vertex_t *vertexes;
    vec2_t *texVertexes;
    vemo_color_t *colorVertexes;
    ase_face_t *faces;
};

// Links the ids used by faces to a shader. The shader belongs to the model, so releasing the
// material list leaves it alone.
struct ase_material_t
{
    int id, subId;
    vemo_shader_t *shader;
};

// Owns the parser, the mesh lists and the material list, which FreeReader releases. The model is
// not released there, because on success it goes to the caller.
struct ase_reader_t
{
    vemo_parser_t *parser;
    vemo_model_t *model;
    int size;
    ase_mesh_t mesh;
    int meshNumber;
    ase_material_t *materials;
    int numMaterials, maxMaterials;
};

static int CanLoadAse(const char *, const unsigned char *buffer, int size)
{
    if (!buffer || size < ASE_MIN_SIZE)
        return VEMO_TOO_SMALL;
    vemo_parser_t *parser = VemoParserCreate(buffer, size);
    if (!parser)
        return VEMO_NO_MEMORY;
    // The first token alone decides, compared without regard to case. The parser is released after
    // the comparison, as the token may lie in it.
    const char *token = VemoParserNextToken(parser);
    int answer = token && !strcasecmp(token, "*3dsmax_asciiexport") ? VEMO_CAN_LOAD : VEMO_WRONG_IDENT;
    VemoParserFree(parser);
    return answer;
}

// Clearing the struct as well resets the counts and pointers, so the next mesh starts empty and a
// second call does not release the old lists again.
static void FreeMesh(ase_mesh_t *mesh)
{
    VemoFree(mesh->vertexes);
    VemoFree(mesh->texVertexes);
    VemoFree(mesh->colorVertexes);
    VemoFree(mesh->faces);
    *mesh = {};
}

// The list grows by 16 entries when full, and the capacity is raised only after the memory is
// there. Repeated ids are not refused; FindMaterial returns the first match.
static bool AddMaterial(ase_reader_t *r, int id, int subId, vemo_shader_t *shader)
{
    if (r->numMaterials == r->maxMaterials)
    {
        size_t old = static_cast<size_t>(r->maxMaterials) * sizeof(ase_material_t);
        if (!VemoRealloc(reinterpret_cast<void **>(&r->materials), old, old + 16 * sizeof(ase_material_t)))
            return false;
        r->maxMaterials += 16;
    }
    r->materials[r->numMaterials++] = {id, subId, shader};
    return true;
}

// idExists is set but never cleared here, so a caller can search twice with the same flag and
// still learn whether the material id was seen at all.
static vemo_shader_t *FindMaterial(const ase_reader_t *r, int id, int subId, bool *idExists)
{
    for (int i = 0; i < r->numMaterials; i++)
        if (r->materials[i].id == id)
        {
            *idExists = true;
            if (r->materials[i].subId == subId)
                return r->materials[i].shader;
        }
    return nullptr;
}

// False when a count line read after the face changed what its indexes may name.
static bool FaceFits(const ase_mesh_t *m, const ase_face_t *face)
{
    // An index of -1 passes, as no count is below 0. If a face names vertex 6 and a later count
    // line shrinks the list to 4, the face is dropped.
    for (int k = 0; k < 3; k++)
        if (face->vertex[k] >= m->numVertexes || face->texVertex[k] >= m->numTexVertexes ||
            face->colorVertex[k] >= m->numColorVertexes)
            return false;
    return true;
}

// Works in passes whose order matters: unfit faces are removed, then the face normals and each
// vertex's face list are built, and then triangles are emitted. Smoothing reads the normals of
// neighbouring faces, so all of them must be ready before the last pass. An empty mesh passes
// through without effect, as happens at the first mesh keyword.
static void FinishMesh(ase_reader_t *r)
{
    ase_mesh_t *m = &r->mesh;
    int kept = 0;
    // Packs the fitting faces in place; kept never passes f, so no unread face is overwritten.
    // This must precede the vertex face lists, which store positions in the packed list.
    for (int f = 0; f < m->numFaces; f++)
        if (FaceFits(m, &m->faces[f]))
            m->faces[kept++] = m->faces[f];
    m->numFaces = kept;
    for (int f = 0; f < m->numFaces; f++)
    {
        ase_face_t *face = &m->faces[f];
        vec3_t a, b;
        // Both edges are taken from the middle corner. The reversal of the corners when they were
        // read therefore decides which side the normal points to.
        Vec3Sub(m->vertexes[face->vertex[0]].position, m->vertexes[face->vertex[1]].position, a);
        Vec3Sub(m->vertexes[face->vertex[2]].position, m->vertexes[face->vertex[1]].position, b);
        Vec3Cross(a, b, face->normal);
        VemoVec3Normalize(face->normal);
        for (int k = 0; k < 3; k++)
        {
            ase_vertex_t *v = &m->vertexes[face->vertex[k]];
            // The bound protects the fixed array; a vertex shared by more than 63 faces keeps the
            // first 63.
            if (v->numFaces < ASE_MAX_VERTEX_FACES)
                v->faces[v->numFaces++] = f;
        }
    }
    for (int f = 0; f < m->numFaces; f++)
    {
        const ase_face_t *face = &m->faces[f];
        bool idExists = false;
        vemo_shader_t *shader = FindMaterial(r, face->materialRef, face->subMaterial, &idExists);
        // A face may carry a submaterial number although its material has no such entry. Material
        // 2 without submaterials is stored as 2/0, so a face asking for 2/5 ends up with it.
        if (!shader)
            shader = FindMaterial(r, face->materialRef, 0, &idExists);
        // A face without a shader is reported and left out, while the rest of the mesh is still
        // emitted.
        if (!shader)
        {
            if (!idExists)
                VemoPrintf(VEMO_PRINT_ERROR, "No ASE material exists with id %i\n", face->materialRef);
            else
                VemoPrintf(VEMO_PRINT_ERROR, "Could not find material/submaterial for id %d/%d\n",
                           face->materialRef, face->subMaterial);
            continue;
        }
        vec3_t positions[3], normals[3];
        vec2_t texCoords[3][1];
        vemo_color_t colors[3][1];
        int32_t smoothing[3] = {0, 0, 0};
        for (int k = 0; k < 3; k++)
        {
            const ase_vertex_t *v = &m->vertexes[face->vertex[k]];
            VemoVec3Copy(v->position, positions[k]);
            VemoVec3Copy(face->normal, normals[k]);
            // Starts from the face's own normal and adds those of faces at this vertex that share
            // a smoothing group. The normals have unit length, so large faces weigh no more than
            // small ones: (0,0,1) and (1,0,0) in one group give (1,0,1), about (0.71,0,0.71) after
            // normalizing. A face without groups keeps its flat normal.
            for (int i = 0; i < v->numFaces; i++)
            {
                const ase_face_t *other = &m->faces[v->faces[i]];
                if (other != face && (other->smoothing & face->smoothing))
                    Vec3Add(normals[k], other->normal, normals[k]);
            }
            VemoVec3Normalize(normals[k]);
            int tv = face->texVertex[k], cv = face->colorVertex[k];
            // A corner without a texture index gets 0,0, and one without a colour index gets
            // white.
            texCoords[k][0][0] = tv >= 0 ? m->texVertexes[tv][0] : 0;
            texCoords[k][0][1] = tv >= 0 ? m->texVertexes[tv][1] : 0;
            VemoColorCopy(m->numColorVertexes && cv >= 0 ? m->colorVertexes[cv] : vemoWhite, colors[k][0]);
        }
        const vec2_t *coordSets[3] = {texCoords[0], texCoords[1], texCoords[2]};
        const vemo_color_t *colorSets[3] = {colors[0], colors[1], colors[2]};
        VemoAddTriangle(r->model, positions, normals, 1, coordSets, 1, colorSets, shader, smoothing,
                        r->meshNumber);
    }
}

// A count line; a missing or impossible count (more records than the file has bytes) is an error.
static bool ReadCount(ase_reader_t *r, int *count)
{
    if (!VemoParserGetInt(r->parser, count))
        return false;
    // Each record takes at least one byte of text, so the file size is a generous upper limit that
    // keeps a damaged count from asking for huge memory.
    return *count >= 0 && *count <= r->size;
}

static void *AllocRecords(int count, size_t size)
{
    // Room for one record is requested when the count is 0, so a null result means failure and not
    // an empty list.
    return VemoAllocArray(static_cast<size_t>(count ? count : 1), size);
}

// A count line and a fresh record list of that many (the old one released); the message when the count
// is missing or impossible or the list cannot be had.
template <typename Record>
static const char *ReadRecordList(ase_reader_t *r, int *count, Record **records, const char *message)
{
    // The count is overwritten before it is checked, so it may not match the old list after a
    // failure. That does no harm because LoadAse then drops the mesh without finishing it.
    if (!ReadCount(r, count))
        return message;
    VemoFree(*records);
    *records = static_cast<Record *>(AllocRecords(*count, sizeof(Record)));
    return *records ? nullptr : message;
}

static const char *ReadNumVertexes(ase_reader_t *r)
{
    return ReadRecordList(r, &r->mesh.numVertexes, &r->mesh.vertexes, "Missing MESH_NUMVERTEX value");
}

static const char *ReadNumFaces(ase_reader_t *r)
{
    ase_mesh_t *m = &r->mesh;
    const char *error = ReadRecordList(r, &m->numFaces, &m->faces, "Missing MESH_NUMFACES value");
    // Texture and colour faces are optional lines; -1 marks the corners that no such line fills
    // in.
    for (int f = 0; !error && f < m->numFaces; f++)
        for (int k = 0; k < 3; k++)
            m->faces[f].texVertex[k] = m->faces[f].colorVertex[k] = -1;
    return error;
}

static const char *ReadNumTexVertexes(ase_reader_t *r)
{
    return ReadRecordList(r, &r->mesh.numTexVertexes, &r->mesh.texVertexes, "Missing MESH_NUMTVERTEX value");
}

static const char *ReadNumColorVertexes(ase_reader_t *r)
{
    ase_mesh_t *m = &r->mesh;
    const char *error =
        ReadRecordList(r, &m->numColorVertexes, &m->colorVertexes, "Missing MESH_NUMCVERTEX value");
    // Entries that get no colour line of their own stay opaque white.
    if (!error)
        memset(m->colorVertexes, 255, static_cast<size_t>(m->numColorVertexes) * sizeof(vemo_color_t));
    return error;
}

// The number has to be present but is not kept: texture faces are indexed by the mesh's own face
// list. The colour face count is treated the same way.
static const char *ReadNumTvFaces(ase_reader_t *r)
{
    int count;
    return VemoParserGetInt(r->parser, &count) ? nullptr : "Missing MESH_NUMTVFACES value";
}

static const char *ReadNumCvFaces(ase_reader_t *r)
{
    int count;
    return VemoParserGetInt(r->parser, &count) ? nullptr : "Missing MESH_NUMCVFACES value";
}

// The name is checked for and dropped; meshes are told apart by meshNumber.
static const char *ReadNodeName(ase_reader_t *r)
{
    return VemoParserGetToken(r->parser, 0) ? nullptr : "Node name parse error";
}

// Completes the previous mesh, not the one that this keyword opens. The first call finds nothing
// to finish and raises the number, so the first mesh in the file is number 1.
static const char *ReadMesh(ase_reader_t *r)
{
    FinishMesh(r);
    r->meshNumber++;
    FreeMesh(&r->mesh);
    return nullptr;
}

static const char *ReadMaterialRef(ase_reader_t *r)
{
    int id;
    if (!VemoParserGetInt(r->parser, &id))
        return "Missing material reference ID";
    // Applies to the faces gathered so far, which is why it has to come after the face count and
    // before the next mesh keyword.
    for (int f = 0; f < r->mesh.numFaces; f++)
        r->mesh.faces[f].materialRef = id;
    return nullptr;
}

// Reads an index of a record list of count entries; false when missing or outside it.
static bool ReadIndex(ase_reader_t *r, int count, int *index)
{
    // On failure index may already hold a value outside the list, so callers must not use it.
    return VemoParserGetInt(r->parser, index) && *index >= 0 && *index < count;
}

static const char *ReadVertex(ase_reader_t *r)
{
    int i;
    vec3_t position;
    if (!r->mesh.vertexes || !ReadIndex(r, r->mesh.numVertexes, &i) ||
        !VemoParserGetVec3(r->parser, position))
        return "Vertex parse error";
    VemoVec3Copy(position, r->mesh.vertexes[i].position);
    return nullptr;
}

static const char *ReadFaceNormal(ase_reader_t *r)
{
    if (!r->mesh.vertexes)
        return "Vertex parse error (facenormals)";
    return nullptr; // replaced by the computed face normal
}

static const char *ReadVertexNormal(ase_reader_t *r)
{
    int i;
    if (!r->mesh.vertexes || !VemoParserGetInt(r->parser, &i))
        return "Vertex parse error";
    return nullptr; // the file's vertex normals are not used
}

static const char *ReadNormals(ase_reader_t *)
{
    return nullptr;
}

// "1,3" gives bits 1 and 3, which is 10. Group 0 sets nothing, and group 32 wraps to bit 0. The
// shift is done on an unsigned 1 because group 31 would overflow a signed one.
static int32_t SmoothingBits(const char *list)
{
    int32_t bits = 0;
    for (const char *p = list; *p;)
    {
        int group = atoi(p);
        if (group)
            bits |= static_cast<int32_t>(1u << (group & 31));
        const char *comma = strchr(p, ',');
        if (!comma)
            break;
        p = comma + 1;
    }
    return bits;
}

static const char *ReadFace(ase_reader_t *r)
{
    ase_mesh_t *m = &r->mesh;
    int f;
    if (!m->faces || !ReadIndex(r, m->numFaces, &f))
        return "Face parse error";
    ase_face_t *face = &m->faces[f];
    for (int k = 0; k < 3; k++)
    {
        int v;
        // Each index follows a label such as "A:", which is read and dropped first.
        if (!VemoParserGetToken(r->parser, 0) || !ReadIndex(r, m->numVertexes, &v))
            return "Face parse error";
        // Reversed: corners 4, 5, 6 in the file are stored as 6, 5, 4. ReadCornerIndexes does the
        // same, which keeps texture and colour corners lined up with these.
        face->vertex[2 - k] = v;
    }
    face->materialRef = 0;
    const char *token;
    // Goes through the rest of the line, passing over labels and edge flags until a known keyword
    // appears.
    while ((token = VemoParserGetToken(r->parser, 0)) != nullptr)
    {
        if (!strcasecmp(token, "*MESH_SMOOTHING"))
        {
            token = VemoParserGetToken(r->parser, 0);
            if (!token)
                break;
            // The group list may be missing. A token starting with '*' is then the next keyword,
            // so it falls through to the material test below instead of being taken for a list.
            if (token[0] != '*')
            {
                face->smoothing = SmoothingBits(token);
                continue;
            }
        }
        if (!strcasecmp(token, "*MESH_MTLID"))
            VemoParserGetInt(r->parser, &face->subMaterial);
    }
    return nullptr;
}

static const char *ReadTexVertex(ase_reader_t *r)
{
    int i;
    vec2_t uv;
    if (!r->mesh.texVertexes || !ReadIndex(r, r->mesh.numTexVertexes, &i) ||
        !VemoParserGetVec2(r->parser, uv))
        return "UV vertex parse error";
    r->mesh.texVertexes[i][0] = uv[0];
    // The vertical coordinate is turned over: 0.25 is stored as 0.75.
    r->mesh.texVertexes[i][1] = 1 - uv[1];
    return nullptr;
}

// A face index and three indexes of its corners into a list of count records, stored in reverse.
static bool ReadCornerIndexes(ase_reader_t *r, int count, int *face, int corners[3])
{
    // The face index is checked against the mesh's faces, the corners against the list they point
    // into. Callers copy the corners only after all three were good, so a face is not left half
    // changed.
    if (!r->mesh.faces || !ReadIndex(r, r->mesh.numFaces, face))
        return false;
    for (int k = 0; k < 3; k++)
        if (!ReadIndex(r, count, &corners[2 - k]))
            return false;
    return true;
}

static const char *ReadTexFace(ase_reader_t *r)
{
    int face, corners[3];
    if (!r->mesh.texVertexes || !ReadCornerIndexes(r, r->mesh.numTexVertexes, &face, corners))
        return "Texture face parse error";
    memcpy(r->mesh.faces[face].texVertex, corners, sizeof(corners));
    return nullptr;
}

static const char *ReadVertexColor(ase_reader_t *r)
{
    if (!r->mesh.colorVertexes)
        return "Color Vertex parse error";
    int i;
    vec3_t rgb;
    if (!ReadIndex(r, r->mesh.numColorVertexes, &i) || !VemoParserGetVec3(r->parser, rgb))
        return "Color vertex parse error";
    // The exporter's red channel lands in alpha and the colour stays white.
    VemoColorSet(r->mesh.colorVertexes[i], 255, 255, 255, VemoFloatToByte(rgb[0] * 255.0));
    return nullptr;
}

static const char *ReadColorFace(ase_reader_t *r)
{
    int face, corners[3];
    if (!r->mesh.colorVertexes || !ReadCornerIndexes(r, r->mesh.numColorVertexes, &face, corners))
        return "Face parse error";
    memcpy(r->mesh.faces[face].colorVertex, corners, sizeof(corners));
    return nullptr;
}

// The state of one "*material" block; submaterials overwrite the same fields.
struct ase_material_state_t
{
    char name[VEMO_TOKEN_SIZE];
    char bitmap[VEMO_TOKEN_SIZE];
    float transparency, shine;
    uint8_t ambient[4], diffuse[4], specular[4];
};

static vemo_shader_t *MakeMaterialShader(ase_reader_t *r, const ase_material_state_t *s, const char *name)
{
    vemo_shader_t *shader = VemoCreateShader(r->model);
    if (!shader)
        return nullptr;
    // The alpha goes into a copy, because the same state may serve several submaterials and its
    // diffuse colour must stay as it was read.
    uint8_t diffuse[4];
    VemoColorCopy(s->diffuse, diffuse);
    diffuse[3] = VemoFloatToByte(s->transparency * 255.0);
    VemoShaderSetName(shader, name);
    VemoShaderSetTransparency(shader, s->transparency);
    VemoShaderSetAmbient(shader, s->ambient);
    VemoShaderSetDiffuse(shader, diffuse);
    VemoShaderSetSpecular(shader, s->specular);
    VemoShaderSetShininess(shader, s->shine);
    VemoShaderSetMapName(shader, s->bitmap);
    return shader;
}

// 'C:\games\kravo3\basekr3\textures\base\wall.tga' names the shader 'textures/base/wall': the path after
// the game folder and the one below it.
static void RenameFromBitmap(vemo_shader_t *shader, const char *bitmap)
{
    char path[VEMO_TOKEN_SIZE];
    strcpy(path, bitmap);
    VemoForwardSlashes(path);
    char *dot = strrchr(path, '.');
    if (dot)
        *dot = 0;
    const char *kravo = VemoFindText(path, "kravo"), *gloam = VemoFindText(path, "gloam");
    // When both words occur, the earlier one in the path counts as the game folder.
    const char *game = kravo && (!gloam || kravo < gloam) ? kravo : gloam;
    if (!game)
        return;
    const char *slash = strchr(game, '/');
    // The second slash after the match ends the folder below the game folder. A path with no
    // match, or with nothing after that slash, leaves the shader's name unchanged.
    slash = slash ? strchr(slash + 1, '/') : nullptr;
    if (slash && slash[1])
        VemoShaderSetName(shader, slash + 1);
}

static bool ReadMaterialColor(vemo_parser_t *parser, uint8_t color[4])
{
    vec3_t rgb;
    if (!VemoParserGetVec3(parser, rgb))
        return false;
    VemoColorSet(color, VemoFloatToByte(rgb[0] * 255.0), VemoFloatToByte(rgb[1] * 255.0),
                 VemoFloatToByte(rgb[2] * 255.0), 255);
    return true;
}

// Known keywords have the rest of their line skipped. Unknown ones return without an error and
// without skipping, so that a brace on the same line still reaches ReadMaterial and its depth
// count stays right.
static const char *ReadMaterialKeyword(vemo_parser_t *parser, ase_material_state_t *s, const char *token,
                                       bool inDiffuseMap)
{
    if (!strcasecmp(token, "*material_name"))
    {
        const char *name = VemoParserGetToken(parser, 0);
        if (!name)
            return "Missing material name";
        strcpy(s->name, name);
    }
    else if (!strcasecmp(token, "*material_transparency"))
    {
        if (!VemoParserGetFloat(parser, &s->transparency))
            return "Material transparency parse error";
    }
    else if (!strcasecmp(token, "*material_shine"))
    {
        if (!VemoParserGetFloat(parser, &s->shine))
            return "Material shine parse error";
        // A file value of 0.25 becomes 32; the default of 1 set in ReadMaterial is not scaled.
        s->shine *= 128;
    }
    else if (!strcasecmp(token, "*material_ambient") || !strcasecmp(token, "*material_diffuse") ||
             !strcasecmp(token, "*material_specular"))
    {
        uint8_t *color = !strcasecmp(token, "*material_ambient")   ? s->ambient
                         : !strcasecmp(token, "*material_diffuse") ? s->diffuse
                                                                   : s->specular;
        if (!ReadMaterialColor(parser, color))
            return "Material color parse error";
    }
    else if (inDiffuseMap && !strcasecmp(token, "*bitmap"))
    {
        const char *path = VemoParserGetToken(parser, 0);
        if (!path)
            return "Missing material map bitmap name";
        strcpy(s->bitmap, path);
    }
    else
        return nullptr;
    VemoParserSkipLine(parser);
    return nullptr;
}

// Follows the braces itself up to the one that closes the material. A material with submaterials
// gets one shader for each as its block closes and none of its own; one without gets a single
// shader stored under submaterial 0.
static const char *ReadMaterial(ase_reader_t *r)
{
    vemo_parser_t *parser = r->parser;
    int id = 0;
    VemoParserGetInt(parser, &id);
    const char *token = VemoParserGetToken(parser, 1);
    if (!token || token[0] != '{')
        return "Material missing opening brace";
    ase_material_state_t s = {};
    s.shine = 1;
    VemoColorSet(s.ambient, 0, 0, 0, 255);
    VemoColorSet(s.diffuse, 255, 255, 255, 255);
    VemoColorSet(s.specular, 0, 0, 0, 255);
    // subDepth and mapDepth hold the depth at which their keyword stood, with -1 for none. A
    // submaterial at depth 1 has its contents at 2; a diffuse map there sets mapDepth to 2 and its
    // bitmap lies at 3. Closing braces bring the depth back to 2, which ends the map, and then to
    // 1, which ends the submaterial.
    int depth = 1, subDepth = -1, mapDepth = -1, subId = 0, numSubs = 0;
    bool inSub = false; // the submaterial's shader is made when its block closes
    while (depth > 0 && (token = VemoParserGetToken(parser, 1)) != nullptr)
    {
        if (token[0] == '{' || token[0] == '}')
        {
            depth += token[0] == '{' ? 1 : -1;
            if (depth == mapDepth)
                mapDepth = -1;
            if (depth == subDepth && inSub)
            {
                char name[VEMO_TOKEN_SIZE];
                strcpy(name, s.name);
                VemoCutAtSpace(name);
                vemo_shader_t *made = MakeMaterialShader(r, &s, name);
                if (!made || !AddMaterial(r, id, subId, made))
                    return "Missing material name";
                inSub = false;
                subDepth = -1;
            }
            continue;
        }
        if (!strcasecmp(token, "*submaterial"))
        {
            VemoParserGetInt(parser, &subId);
            inSub = true;
            subDepth = depth;
            numSubs++;
            // The bitmap is cleared so that a submaterial without a diffuse map does not inherit
            // the previous one's. Name and colours carry over until they are replaced.
            s.bitmap[0] = 0;
            continue;
        }
        if (!strcasecmp(token, "*map_diffuse"))
        {
            // The line is not skipped, because its opening brace still has to be counted.
            mapDepth = depth;
            continue;
        }
        const char *error = ReadMaterialKeyword(parser, &s, token, mapDepth >= 0 && depth > mapDepth);
        if (error)
            return error;
    }
    if (numSubs)
        return nullptr;
    vemo_shader_t *shader = MakeMaterialShader(r, &s, s.name);
    if (!shader || !AddMaterial(r, id, 0, shader))
        return "Missing material name";
    // This renaming applies to materials without submaterials; a submaterial keeps the name from
    // its own block.
    if (s.bitmap[0])
        RenameFromBitmap(shader, s.bitmap);
    return nullptr;
}

struct ase_keyword_t
{
    const char *word;
    const char *(*read)(ase_reader_t *r); // the error text, or none
};

// Whole words are compared without regard to case, so "*mesh" does not match "*mesh_vertex" and
// the order of the entries does not matter.
static const ase_keyword_t aseKeywords[] = {
    {"*node_name", ReadNodeName},
    {"*mesh", ReadMesh},
    {"*mesh_numvertex", ReadNumVertexes},
    {"*mesh_numfaces", ReadNumFaces},
    {"*mesh_numtvertex", ReadNumTexVertexes},
    {"*mesh_numcvertex", ReadNumColorVertexes},
    {"*mesh_numtvfaces", ReadNumTvFaces},
    {"*mesh_numcvfaces", ReadNumCvFaces},
    {"*material_ref", ReadMaterialRef},
    {"*mesh_vertex", ReadVertex},
    {"*mesh_facenormal", ReadFaceNormal},
    {"*mesh_vertexnormal", ReadVertexNormal},
    {"*mesh_normals", ReadNormals},
    {"*mesh_face", ReadFace},
    {"*mesh_tvert", ReadTexVertex},
    {"*mesh_tface", ReadTexFace},
    {"*mesh_vertcol", ReadVertexColor},
    {"*mesh_cface", ReadColorFace},
    {"*material", ReadMaterial},
};

// Used on success and failure alike, so it must not touch the model.
static void FreeReader(ase_reader_t *r)
{
    FreeMesh(&r->mesh);
    VemoFree(r->materials);
    VemoParserFree(r->parser);
}

static vemo_model_t *LoadAse(const char *fileName, int frame, const unsigned char *buffer, int size)
{
    ase_reader_t r = {};
    r.size = size;
    r.parser = VemoParserCreate(buffer, size);
    r.model = r.parser ? VemoStartModel(fileName, frame, 1) : nullptr;
    if (!r.model)
    {
        FreeReader(&r);
        return nullptr;
    }
    const char *token;
    while ((token = VemoParserGetToken(r.parser, 1)) != nullptr)
    {
        if (token[0] != '*')
        {
            // A brace is stepped over alone, as more may follow it on its line. Nesting is not
            // tracked here, so keywords are recognized at any depth.
            if (token[0] != '{' && token[0] != '}')
                VemoParserSkipLine(r.parser);
            continue;
        }
        for (const ase_keyword_t &keyword : aseKeywords)
        {
            if (strcasecmp(token, keyword.word))
                continue;
            const char *error = keyword.read(&r);
            if (error)
            {
                // The line number is read from the parser, so the message must be printed before
                // FreeReader releases it.
                VemoPrintf(VEMO_PRINT_ERROR, "%s in ASE, line %d.", error, r.parser->line);
                VemoFreeModel(r.model);
                FreeReader(&r);
                return nullptr;
            }
            break;
        }
        // Drops what a reader left on its line, and the whole rest of the line after an unknown
        // keyword.
        VemoParserSkipLine(r.parser);
    }
    // No further mesh keyword follows the last mesh, so it is finished here, before its lists are
    // released.
    FinishMesh(&r);
    FreeReader(&r);
    return r.model;
}

const vemo_module_t vemoModuleAse = {
    "1.0", "ASE ASCII", "", "", {"ase", nullptr, nullptr, nullptr}, CanLoadAse, LoadAse,
};
