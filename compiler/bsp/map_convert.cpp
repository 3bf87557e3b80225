// The convert mode: a compiled map written as an ASE model, as map source, or in another game's layout.
#include "compiler/bsp/map_convert.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/planes.h"
#include "compiler/core/bsp_file.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/game_profile.h"
#include "compiler/core/images.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/winding.h"

// Writes a compiled map out again in another form. ConvertBSPMain picks the format, loads the map
// into the global arrays and parses its entities, then either calls the ASE or map source writer
// or switches the game profile and saves the map anew. Both writers go through the entities, find
// the compiled model of each and write its contents. Surface, brush and side numbers from the map
// are checked against the array sizes before use, and entries that fail are skipped.
constexpr int CONVERT_BRUSH_SIDES = 512;

// The entity's compiled model index (-1 when it has none) and origin.
static int EntityModel(const map_entity_t *e, int number, vec3_t origin)
{
    Vec3Clear(origin);
    EntityKeyVector(e, "origin", origin);
    // Entity 0 is the world, which owns model 0 without needing a "model" key.
    if (number == 0)
        return 0;
    const char *model = EntityKeyValue(e, "model");
    // Compiled models are named by a star and a number, so "*3" means model 3. Any other value,
    // such as a file path, is not one of the map's own models.
    if (model[0] != '*')
        return -1;
    const int index = atoi(model + 1);
    return index >= 0 && index < numBSPModels ? index : -1;
}

static FILE *OpenConvertOutput(const char *path)
{
    // Binary mode keeps line ends exactly as written, which matters as the ASE writer ends its
    // lines with CRLF and the map writer with LF.
    FILE *f = fopen(path, "wb");
    if (!f)
        FatalError("Open failed on %s\n", path);
    return f;
}

static bool ValidShader(int shaderNum)
{
    return shaderNum >= 0 && shaderNum < numBSPShaders;
}

// Indexes of a surface that lie inside the arrays and name its own vertices.
static bool SurfaceInRange(const bsp_draw_surface_t *s)
{
    if (s->firstVert < 0 || s->numVerts < 0 || s->firstVert + s->numVerts > numBSPDrawVerts)
        return false;
    if (s->firstIndex < 0 || s->numIndexes < 0 || s->firstIndex + s->numIndexes > numBSPDrawIndexes)
        return false;
    // Indexes count from the surface's first vertex, not from the start of the vertex array, so
    // the valid range is 0 to numVerts - 1.
    for (int i = 0; i < s->numIndexes; i++)
        if (bspDrawIndexes[s->firstIndex + i] < 0 || bspDrawIndexes[s->firstIndex + i] >= s->numVerts)
            return false;
    return true;
}

// Writes one material entry. The index is the shader's place in bspShaders, which is also what
// WriteASESurface writes as the material reference, so both must keep the same numbering.
static void WriteASEMaterial(FILE *f, const char *name, int index)
{
    shader_info_t *si = ShaderInfoForName(name);
    if (!si)
    {
        InfoPrintf("WARNING: NULL shader in BSP\n");
        return;
    }
    char bitmap[MAX_OS_PATH];
    // A missing image, or one whose name starts with a star, has no file to point to. The bitmap
    // name is then made from the shader: "textures/base/wall" gives "textures\base\wall.tga" once
    // the slashes are turned.
    const char *image = si->shaderImage && si->shaderImage->filename ? si->shaderImage->filename : "*";
    if (image[0] == '*')
        snprintf(bitmap, sizeof(bitmap), "%s.tga", si->shader);
    else
        snprintf(bitmap, sizeof(bitmap), "%s", image);
    for (char *c = bitmap; *c; c++)
        if (*c == '/')
            *c = '\\';
    fprintf(f, "\t*MATERIAL\t%d\t{\r\n", index);
    fprintf(f, "\t\t*MATERIAL_NAME\t\"%s\"\r\n", si->shader);
    fprintf(f, "\t\t*MATERIAL_CLASS\t\"Standard\"\r\n");
    fprintf(f, "\t\t*MATERIAL_DIFFUSE\t%f\t%f\t%f\r\n", si->averageColor[0], si->averageColor[1],
            si->averageColor[2]);
    fprintf(f, "\t\t*MATERIAL_SHADING Phong\r\n");
    fprintf(f, "\t\t*MAP_DIFFUSE\t{\r\n");
    fprintf(f, "\t\t\t*MAP_NAME\t\"%s\"\r\n", si->shader);
    fprintf(f, "\t\t\t*MAP_CLASS\t\"Bitmap\"\r\n");
    fprintf(f, "\t\t\t*MAP_SUBNO\t1\r\n");
    fprintf(f, "\t\t\t*MAP_AMOUNT\t1.0\r\n");
    fprintf(f, "\t\t\t*MAP_TYPE\tScreen\r\n");
    fprintf(f, "\t\t\t*BITMAP\t\"..\\%s\"\r\n", bitmap);
    fprintf(f, "\t\t\t*BITMAP_FILTER\tPyramidal\r\n");
    fprintf(f, "\t\t}\r\n");
    fprintf(f, "\t}\r\n");
}

// Writes one surface as a mesh object of its own. Patches and other surface types are left out, as
// are surfaces whose indexes leave the arrays; after that check the loops below can index freely.
static void WriteASESurface(int index, int modelNum, const bsp_draw_surface_t *s, FILE *f,
                            const vec3_t origin)
{
    if ((s->surfaceType != MST_PLANAR && s->surfaceType != MST_TRIANGLE_SOUP) || !SurfaceInRange(s))
        return;
    char name[128];
    snprintf(name, sizeof(name), "mat%dmodel%dsurf%d", s->shaderNum, modelNum, index);
    const bsp_draw_vert_t *v = &bspDrawVerts[s->firstVert];
    const int *idx = &bspDrawIndexes[s->firstIndex];
    // Three indexes make a triangle; one or two left over at the end are ignored.
    const int faces = s->numIndexes / 3;

    fprintf(f, "*GEOMOBJECT\t{\r\n");
    fprintf(f, "\t*NODE_NAME\t\"%s\"\r\n", name);
    fprintf(f, "\t*NODE_TM\t{\r\n");
    fprintf(f, "\t\t*NODE_NAME\t\"%s\"\r\n", name);
    fprintf(f, "\t\t*INHERIT_POS\t0\t0\t0\r\n");
    fprintf(f, "\t\t*INHERIT_ROT\t0\t0\t0\r\n");
    fprintf(f, "\t\t*INHERIT_SCL\t0\t0\t0\r\n");
    fprintf(f, "\t\t*TM_ROW0\t1.0\t0\t0\r\n");
    fprintf(f, "\t\t*TM_ROW1\t0\t1.0\t0\r\n");
    fprintf(f, "\t\t*TM_ROW2\t0\t0\t1.0\r\n");
    fprintf(f, "\t\t*TM_ROW3\t0\t0\t0\r\n");
    // The entity's origin appears only here. The vertex list further down holds the model's own
    // coordinates without the origin added.
    fprintf(f, "\t\t*TM_POS\t%f\t%f\t%f\r\n", origin[0], origin[1], origin[2]);
    fprintf(f, "\t}\r\n");

    fprintf(f, "\t*MESH\t{\r\n");
    fprintf(f, "\t\t*TIMEVALUE\t0\r\n");
    fprintf(f, "\t\t*MESH_NUMVERTEX\t%d\r\n", s->numVerts);
    fprintf(f, "\t\t*MESH_NUMFACES\t%d\r\n", faces);
    fprintf(f, s->surfaceType == MST_PLANAR ? "\t\t*COMMENT\t\"SURFACETYPE\tMST_PLANAR\"\r\n"
                                            : "\t\t*COMMENT\t\"SURFACETYPE\tMST_TRIANGLE_SOUP\"\r\n");

    fprintf(f, "\t\t*MESH_VERTEX_LIST\t{\r\n");
    for (int i = 0; i < s->numVerts; i++)
        fprintf(f, "\t\t\t*MESH_VERTEX\t%d\t%f\t%f\t%f\r\n", i, v[i].xyz[0], v[i].xyz[1], v[i].xyz[2]);
    fprintf(f, "\t\t}\r\n");

    fprintf(f, "\t\t*MESH_NORMALS\t{\r\n");
    for (int t = 0; t < faces; t++)
    {
        // The face normal is the normalized sum of the three corner normals: three times (0, 0, 1)
        // sums to (0, 0, 3) and gives (0, 0, 1). Normals that cancel out have no direction, so
        // that face gets no line.
        vec3_t sum;
        Vec3Add(v[idx[t * 3]].normal, v[idx[t * 3 + 1]].normal, sum);
        Vec3Add(sum, v[idx[t * 3 + 2]].normal, sum);
        if (Vec3NormalizeInPlace(sum) != 0)
            fprintf(f, "\t\t\t*MESH_FACENORMAL\t%d\t%f\t%f\t%f\r\n", t, sum[0], sum[1], sum[2]);
    }
    for (int i = 0; i < s->numVerts; i++)
        fprintf(f, "\t\t\t*MESH_VERTEXNORMAL\t%d\t%f\t%f\t%f\r\n", i, v[i].normal[0], v[i].normal[1],
                v[i].normal[2]);
    fprintf(f, "\t\t}\r\n");

    fprintf(f, "\t\t*MESH_FACE_LIST\t{\r\n");
    // The second and third corner change places, which reverses the winding: indexes 0, 1, 2 are
    // written as 0, 2, 1. The texture faces below must use the same order, or the coordinates
    // would go to the wrong corners.
    for (int t = 0; t < faces; t++)
        fprintf(f,
                "\t\t\t*MESH_FACE\t%d\tA:\t%d\tB:\t%d\tC:\t%d\tAB:\t1\tBC:\t1\tCA:\t1\t*MESH_SMOOTHING\t0\t*"
                "MESH_MTLID\t0\r\n",
                t, idx[t * 3], idx[t * 3 + 2], idx[t * 3 + 1]);
    fprintf(f, "\t\t}\r\n");

    fprintf(f, "\t\t*MESH_NUMTVERTEX\t%d\r\n", s->numVerts);
    fprintf(f, "\t\t*MESH_TVERTLIST\t{\r\n");
    // The vertical texture coordinate is flipped, so 0.25 becomes 0.75. The list runs parallel to
    // the vertices, which lets the texture faces reuse the same indexes.
    for (int i = 0; i < s->numVerts; i++)
        fprintf(f, "\t\t\t*MESH_TVERT\t%d\t%f\t%f\t%f\r\n", i, v[i].st[0], 1.0f - v[i].st[1], 1.0f);
    fprintf(f, "\t\t}\r\n");

    fprintf(f, "\t\t*MESH_NUMTVFACES\t%d\r\n", faces);
    fprintf(f, "\t\t*MESH_TFACELIST\t{\r\n");
    for (int t = 0; t < faces; t++)
        fprintf(f, "\t\t\t*MESH_TFACE\t%d\t%d\t%d\t%d\r\n", t, idx[t * 3], idx[t * 3 + 2], idx[t * 3 + 1]);
    fprintf(f, "\t\t}\r\n");
    fprintf(f, "\t}\r\n");

    fprintf(f, "\t*PROP_MOTIONBLUR\t0\r\n");
    fprintf(f, "\t*PROP_CASTSHADOW\t1\r\n");
    fprintf(f, "\t*PROP_RECVSHADOW\t1\r\n");
    fprintf(f, "\t*MATERIAL_REF\t%d\r\n", s->shaderNum);
    fprintf(f, "}\r\n");
}

// Calls fn with every surface index of the model that lies inside the surface array.
template <typename fn_t> static void ForEachModelSurface(const bsp_model_t *model, fn_t fn)
{
    for (int i = 0; i < model->numSurfaces; i++)
    {
        // The sum is tested rather than the model's range as a whole, so a range that is partly
        // outside still yields its valid surfaces.
        const int s = model->firstSurface + i;
        if (s >= 0 && s < numBSPDrawSurfaces)
            fn(s);
    }
}

static void WriteASEModel(FILE *f, const bsp_model_t *model, int modelNum, const vec3_t origin)
{
    ForEachModelSurface(model, [&](int s) { WriteASESurface(s, modelNum, &bspDrawSurfaces[s], f, origin); });
}

// The loaded map's planar and triangle surfaces as an ASE scene (CRLF lines); 0.
static int ConvertBSPToASE(const char *bspPath)
{
    InfoPrintf("--- Convert BSP to ASE ---\n");
    char path[MAX_OS_PATH + 8], base[MAX_OS_PATH + 8], scene[MAX_OS_PATH + 16];
    // The copy is limited to MAX_OS_PATH although the buffer is larger; the spare room takes the
    // extension appended below.
    snprintf(path, MAX_OS_PATH, "%s", bspPath);
    RemoveExtension(path);
    strcat(path, ".ase");
    InfoPrintf("writing %s\n", path);
    CopyBaseName(bspPath, base);
    snprintf(scene, sizeof(scene), "%s.bsp", base);
    FILE *f = OpenConvertOutput(path);

    fprintf(f, "*3DSMAX_ASCIIEXPORT\t200\r\n");
    fprintf(f, "*COMMENT\t\"Generated by kr3map (pelko) -convert -format ase\"\r\n");
    fprintf(f, "*SCENE\t{\r\n");
    fprintf(f, "\t*SCENE_FILENAME\t\"%s\"\r\n", scene);
    fprintf(f, "\t*SCENE_FIRSTFRAME\t0\r\n");
    fprintf(f, "\t*SCENE_LASTFRAME\t100\r\n");
    fprintf(f, "\t*SCENE_FRAMESPEED\t30\r\n");
    fprintf(f, "\t*SCENE_TICKSPERFRAME\t160\r\n");
    fprintf(f, "\t*SCENE_BACKGROUND_STATIC\t0.0000\t0.0000\t0.0000\r\n");
    fprintf(f, "\t*SCENE_AMBIENT_STATIC\t0.0000\t0.0000\t0.0000\r\n");
    fprintf(f, "}\r\n");
    fprintf(f, "*MATERIAL_LIST\t{\r\n");
    fprintf(f, "\t*MATERIAL_COUNT\t%d\r\n", numBSPShaders);
    // All the map's shaders are listed in order, used or not, so that a surface's shader number
    // can serve directly as its material number.
    for (int i = 0; i < numBSPShaders; i++)
        WriteASEMaterial(f, bspShaders[i].name, i);
    fprintf(f, "}\r\n");

    for (int e = 0; e < numEntities; e++)
    {
        vec3_t origin;
        // Entities without a compiled model, such as lights, return -1 and add nothing to the
        // scene.
        const int model = EntityModel(&entities[e], e, origin);
        if (model >= 0)
            WriteASEModel(f, &bspModels[model], model, origin);
    }
    fclose(f);
    return 0;
}

static void WriteMapKeyValues(const map_entity_t *e, FILE *f)
{
    for (const epair_t *ep = e->epairs; ep; ep = ep->next)
    {
        // Pairs with an empty key or value are left out of the source.
        if (!ep->key[0] || !ep->value[0])
            continue;
        // A star model number refers to the compiled map only. In the source the entity's brushes
        // stand inside its own block instead, so the key is dropped.
        if (!strcasecmp(ep->key, "model") && ep->value[0] == '*')
            continue;
        fprintf(f, "\t\"%s\" \"%s\"\n", ep->key, ep->value);
    }
}

static const char *WithoutTexturesPrefix(const char *name)
{
    // strncasecmp returns 0 on a match, so the name is returned whole when the prefix is absent
    // and from its tenth character when it is present. MapShaderPath puts the prefix back when the
    // source is read.
    return strncasecmp(name, "textures/", 9) ? name : name + 9;
}

// What the map source got and lost, for the summary line.
static int convertedBrushes, droppedBrushes, convertedPatches;

// The brush rebuilt from its compiled sides in the working brush work; false (and nothing written) when
// the sides with shaders bound no closed volume.
static bool WriteMapBrush(int index, FILE *f, const bsp_brush_t *brush, const vec3_t origin,
                          map_brush_t *work)
{
    // The work brush still owns the windings of the previous brush. They have to go before the
    // sides are cleared, or their pointers would be lost.
    for (int i = 0; i < work->numsides; i++)
        if (work->sides[i].winding)
        {
            FreeWinding(work->sides[i].winding);
            work->sides[i].winding = nullptr;
        }
    work->numsides = 0;
    // Sides beyond the capacity of the work brush are not taken, and a side with a bad number is
    // skipped without ending the brush.
    for (int i = 0; i < brush->numSides && work->numsides < work->maxSides; i++)
    {
        const int sideNum = brush->firstSide + i;
        if (sideNum < 0 || sideNum >= numBSPBrushSides)
            continue;
        const bsp_brush_side_t *side = &bspBrushSides[sideNum];
        if (!ValidShader(side->shaderNum) || side->planeNum < 0 || side->planeNum >= numBSPPlanes)
            continue;
        const char *shader = bspShaders[side->shaderNum].name;
        // Sides with these two names are left out, so the remaining ones must enclose the volume
        // by themselves; the closed test below decides whether they do.
        if (!strcasecmp(shader, "default") || !strcasecmp(shader, "noshader"))
            continue;
        brush_side_t *out = &work->sides[work->numsides++];
        memset(out, 0, sizeof(*out));
        // The compiled plane number is used unchanged as a map plane number. That holds because
        // LoadCompiledPlanes fills mapplanes in the same order.
        out->planenum = side->planeNum;
        out->shaderInfo = ShaderInfoForName(shader);
    }
    // without its unnamed sides a brush may enclose nothing, which would not compile again
    if (!BuildBrushWindings(work) || !IsBrushClosed(work))
    {
        droppedBrushes++;
        return false;
    }
    fprintf(f, "\t// brush %d\n", index);
    fprintf(f, "\t{\n");
    for (int i = 0; i < work->numsides; i++)
    {
        const brush_side_t *side = &work->sides[i];
        // A side whose plane does not touch the finished solid ends up without a usable polygon.
        // It has no three points to write and adds nothing to the shape.
        if (!side->shaderInfo || !side->winding || side->winding->numpoints < 3)
            continue;
        const winding_t *w = side->winding;
        fprintf(f, "\t\t");
        // Three points of the winding are enough to give the plane again. Adding the origin moves
        // them from model space back to their place in the world.
        for (int p = 0; p < 3; p++)
            fprintf(f, "( %.3f %.3f %.3f ) ", w->p[p][0] + origin[0], w->p[p][1] + origin[1],
                    w->p[p][2] + origin[2]);
        // The numbers follow the order in which ReadSide takes them: two shifts, rotation, two
        // scales, then contents, surface flags and value.
        fprintf(f, "%s 0 0 0 0.5 0.5 0 0 0\n", WithoutTexturesPrefix(side->shaderInfo->shader));
    }
    fprintf(f, "\t}\n\n");
    convertedBrushes++;
    return true;
}

static void WriteMapPatch(const bsp_draw_surface_t *s, FILE *f, int index, const vec3_t origin)
{
    // The control grid must fit into the surface's own vertices, as the loops below index by width
    // and height and not by numVerts.
    if (!ValidShader(s->shaderNum) || s->patchWidth <= 0 || s->patchHeight <= 0 ||
        s->patchWidth * s->patchHeight > s->numVerts || !SurfaceInRange(s))
        return;
    fprintf(f, "\t// patch %d\n", index);
    fprintf(f, "\t{\n");
    fprintf(f, "\t\tpatchDef2\n");
    fprintf(f, "\t\t{\n");
    fprintf(f, "\t\t\t%s\n", WithoutTexturesPrefix(bspShaders[s->shaderNum].name));
    fprintf(f, "\t\t\t( %d %d 0 0 0 )\n", s->patchWidth, s->patchHeight);
    fprintf(f, "\t\t\t(\n");
    for (int i = 0; i < s->patchWidth; i++)
    {
        fprintf(f, "\t\t\t\t(");
        for (int j = 0; j < s->patchHeight; j++)
        {
            // Vertices are stored row by row but written column by column, so the width is the
            // stride. In a patch 3 wide, column 1 of row 2 is vertex 2 * 3 + 1 = 7.
            const bsp_draw_vert_t *v = &bspDrawVerts[s->firstVert + j * s->patchWidth + i];
            fprintf(f, " ( %f %f %f %f %f )", v->xyz[0] + origin[0], v->xyz[1] + origin[1],
                    v->xyz[2] + origin[2], v->st[0], v->st[1]);
        }
        fprintf(f, " )\n");
    }
    fprintf(f, "\t\t\t)\n");
    fprintf(f, "\t\t}\n");
    fprintf(f, "\t}\n\n");
    convertedPatches++;
}

// The map plane table refilled from the compiled planes (no hashing: only the sides look them up).
static void LoadCompiledPlanes()
{
    ClearMapPlanes(); // allocates the table in a run that compiled nothing
    for (int i = 0; i < numBSPPlanes && i < MAX_MAP_PLANES; i++)
    {
        map_plane_t *p = &mapplanes[i];
        memset(p, 0, sizeof(*p));
        Vec3Copy(bspPlanes[i].normal, p->normal);
        p->dist = bspPlanes[i].dist;
        // The type is worked out afresh from the normal.
        p->type = AxialPlaneType(p->normal);
        p->hashChain = -1;
    }
    nummapplanes = numBSPPlanes;
}

static void WriteMapModel(FILE *f, const bsp_model_t *model, const vec3_t origin)
{
    // The planes must be in place before the first brush, since BuildBrushWindings cuts the sides
    // by their entries in mapplanes.
    LoadCompiledPlanes();
    // One work brush for the run (each brush frees the windings of the one before): a fatal
    // error inside a brush then leaves nothing unowned behind.
    static map_brush_t *work = AllocBrush(CONVERT_BRUSH_SIDES);
    for (int i = 0; i < model->numBrushes; i++)
    {
        const int b = model->firstBrush + i;
        if (b >= 0 && b < numBSPBrushes)
            WriteMapBrush(b, f, &bspBrushes[b], origin, work);
    }
    // Only patches are written from the surfaces. Planar faces are covered by the brushes, and
    // triangle surfaces have no counterpart in this output.
    ForEachModelSurface(model,
                        [&](int s)
                        {
                            if (bspDrawSurfaces[s].surfaceType == MST_PATCH)
                                WriteMapPatch(&bspDrawSurfaces[s], f, s, origin);
                        });
}

// The loaded map's entities, closed brushes and patches as map source (LF lines), then a summary line of
// what was written, dropped and lost; 0.
static int ConvertBSPToMAP(const char *bspPath)
{
    InfoPrintf("--- Convert BSP to MAP ---\n");
    char path[MAX_OS_PATH + 32];
    snprintf(path, MAX_OS_PATH, "%s", bspPath);
    RemoveExtension(path);
    strcat(path, "_converted.map");
    InfoPrintf("writing %s\n", path);
    FILE *f = OpenConvertOutput(path);
    // The counters are shared with the brush and patch writers, so they start at zero for each
    // conversion.
    convertedBrushes = droppedBrushes = convertedPatches = 0;
    fprintf(f, "// Generated by kr3map (pelko) -convert -format map\n");
    for (int e = 0; e < numEntities; e++)
    {
        fprintf(f, "// entity %d\n", e);
        fprintf(f, "{\n");
        // Key values come first, then brushes and patches, all inside the braces that make them
        // belong to this entity.
        WriteMapKeyValues(&entities[e], f);
        fprintf(f, "\n");
        vec3_t origin;
        const int model = EntityModel(&entities[e], e, origin);
        if (model >= 0)
            WriteMapModel(f, &bspModels[model], origin);
        fprintf(f, "}\n\n");
    }
    fclose(f);
    // a compiled map keeps no texture alignment, detail flag or model it baked in: say what is missing
    InfoPrintf("%d brushes and %d patches written, %d brushes that bound no volume dropped; the source lacks "
               "texture alignment (every side \"0 0 0 0.5 0.5\"), detail flags and the triangles of baked "
               "models\n",
               convertedBrushes, convertedPatches, droppedBrushes);
    return 0;
}

// The last argument is the map and everything before it is an option. Returns 1 after printing the
// usage text, otherwise the writer's result, or 0 for a game conversion.
int ConvertBSPMain(int argc, char **argv)
{
    if (argc < 2)
    {
        InfoPrintf("Usage: kr3map -convert [-format <ase|map|game>] <mapname>\n");
        return 1;
    }
    int (*convert)(const char *) = ConvertBSPToASE;
    const game_profile_t *target = nullptr;
    for (int i = 1; i < argc - 1; i++)
    {
        // The value after -format must not be the last argument, which is reserved for the map.
        // "-format map q3dm1" selects map source, while "-format q3dm1" is passed over and leaves
        // the ASE default.
        if (strcmp(argv[i], "-format") || i + 1 >= argc - 1)
            continue;
        const char *format = argv[++i];
        if (!strcasecmp(format, "ase"))
            convert = ConvertBSPToASE;
        else if (!strcasecmp(format, "map"))
            convert = ConvertBSPToMAP;
        else if (const game_profile_t *profile = GetGameProfile(format))
            target = profile;
        else
            InfoPrintf("Unknown conversion format \"%s\". Defaulting to ASE.\n", format);
    }
    char path[MAX_OS_PATH + 8];
    snprintf(path, MAX_OS_PATH, "%s", MakeAbsolutePath(argv[argc - 1]));
    // The extension is removed and added again, so the map can be given with or without ".bsp".
    RemoveExtension(path);
    strcat(path, ".bsp");
    // Shader scripts are loaded before the writers run, because these look up shaders by name for
    // images, colours and brush sides.
    LoadShaderScripts();
    InfoPrintf("Loading %s\n", path);
    LoadBSPFile(path);
    // The writers walk the entities array, which is filled here from the loaded map's entity text.
    ParseEntityText();
    // A game profile takes precedence: once one has been named, a format of ase or map elsewhere
    // on the command line has no effect.
    if (!target)
        return convert(path);
    // The profile changes only after loading, so the map is read under the old one and written
    // under the target's.
    game = target;
    RemoveExtension(path);
    // The suffix gives the result a name of its own: q3dm1.bsp is written as q3dm1_c.bsp and the
    // source file stays.
    strcat(path, "_c.bsp");
    InfoPrintf("Writing %s\n", path);
    WriteBSPFile(path);
    return 0;
}
