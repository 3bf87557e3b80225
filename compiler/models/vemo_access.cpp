// Model library setters and getters: null-tolerant, range-checked, growing surfaces to fit.
#include "compiler/models/vemo.h"

// Stores and reads the fields of models, shaders and surfaces. Setters ignore a null object, and
// the per-vertex and index setters first grow the surface through VemoSurfaceResize, so writing an
// element is what brings it into existence. Getters never grow anything: a null object or a
// position out of range gives null, zero or an empty string. Text fields are copies owned by the
// record, replaced through ReplaceText. The element getters point straight into the surface's
// arrays, which a later growing setter may move and release, so read through them before writing
// to the surface again.
static void ReplaceText(char **field, const char *text)
{
    // A null text keeps the old value; passing an empty string is the way to blank a field.
    if (!text)
        return;
    // The copy is made before the old text is released, so a failed allocation keeps the old value
    // and text may even point at the field's present contents.
    char *copy = VemoCopyString(text);
    if (!copy)
        return;
    VemoFree(*field);
    *field = copy;
}

void VemoModelSetName(vemo_model_t *model, const char *name)
{
    if (model)
        ReplaceText(&model->name, name);
}

void VemoModelSetFileName(vemo_model_t *model, const char *name)
{
    if (model)
        ReplaceText(&model->fileName, name);
}

void VemoModelSetFrame(vemo_model_t *model, int frame)
{
    if (model)
        model->frame = frame;
}

// Hands back the model it was given, null included, so the call can sit inside another expression.
// The count is stored as given.
vemo_model_t *VemoModelSetFrameCount(vemo_model_t *model, int numFrames)
{
    if (model)
        model->numFrames = numFrames;
    return model;
}

void VemoShaderSetName(vemo_shader_t *shader, const char *name)
{
    if (shader)
        ReplaceText(&shader->name, name);
}

void VemoShaderSetMapName(vemo_shader_t *shader, const char *name)
{
    if (shader)
        ReplaceText(&shader->mapName, name);
}

void VemoShaderSetAmbient(vemo_shader_t *shader, const uint8_t color[4])
{
    if (shader && color)
        VemoColorCopy(color, shader->ambient);
}

void VemoShaderSetDiffuse(vemo_shader_t *shader, const uint8_t color[4])
{
    if (shader && color)
        VemoColorCopy(color, shader->diffuse);
}

void VemoShaderSetSpecular(vemo_shader_t *shader, const uint8_t color[4])
{
    if (shader && color)
        VemoColorCopy(color, shader->specular);
}

static float Clamp(float value, float low, float high)
{
    if (!(value >= low)) // NaN becomes the low end too
        return low;
    return value > high ? high : value;
}

// Pulled to the nearer end of 0 to 1: 1.5 is stored as 1 and -0.2 as 0.
void VemoShaderSetTransparency(vemo_shader_t *shader, float value)
{
    if (shader)
        shader->transparency = Clamp(value, 0, 1);
}

// Same rule with a range of 0 to 127, so 200 is stored as 127.
void VemoShaderSetShininess(vemo_shader_t *shader, float value)
{
    if (shader)
        shader->shininess = Clamp(value, 0, 127);
}

vemo_surface_t *VemoSurfaceSetKind(vemo_surface_t *surface, int kind)
{
    if (surface)
        surface->kind = kind;
    return surface;
}

void VemoSurfaceSetName(vemo_surface_t *surface, const char *name)
{
    if (surface)
        ReplaceText(&surface->name, name);
}

// Only the pointer is stored. The surface does not own the shader, and FreeSurface leaves it
// alone; shaders are released through their model's list. A null shader clears the link.
vemo_surface_t *VemoSurfaceSetShader(vemo_surface_t *surface, vemo_shader_t *shader)
{
    if (surface)
        surface->shader = shader;
    return surface;
}

// Turns zero-based positions into the counts VemoSurfaceResize wants: vertex 5 in set 1 asks for 6
// vertexes and 2 sets. Vertexes skipped on the way exist from then on, filled with zeros. A
// negative position is refused before anything grows.
static bool FitVertex(vemo_surface_t *surface, int vertex, int set, int colorSet)
{
    return surface && vertex >= 0 && set >= 0 && colorSet >= 0 &&
           VemoSurfaceResize(surface, vertex + 1, set + 1, colorSet + 1, 0, 0);
}

void VemoSurfaceSetPosition(vemo_surface_t *surface, int vertex, const vec3_t position)
{
    if (!position || !FitVertex(surface, vertex, 0, 0))
        return;
    VemoVec3Copy(position, surface->positions[vertex]);
    // The model's bounds are kept up as positions arrive, which is why loaders should go through
    // this setter and not write the array directly. A surface created without a model has no
    // bounds to update.
    if (surface->model)
        BoundsInclude(position, surface->model->mins, surface->model->maxs);
}

void VemoSurfaceSetNormal(vemo_surface_t *surface, int vertex, const vec3_t normal)
{
    if (normal && FitVertex(surface, vertex, 0, 0))
        VemoVec3Copy(normal, surface->normals[vertex]);
}

void VemoSurfaceSetTexCoord(vemo_surface_t *surface, int set, int vertex, const vec2_t st)
{
    if (!st || !FitVertex(surface, vertex, set, 0))
        return;
    // A set is one flat float array with two entries per vertex, so vertex 3 uses entries 6 and 7.
    surface->texCoords[set][2 * vertex] = st[0];
    surface->texCoords[set][2 * vertex + 1] = st[1];
}

void VemoSurfaceSetColor(vemo_surface_t *surface, int set, int vertex, const uint8_t color[4])
{
    // The set goes in FitVertex's last argument here, the colour one. Colours take four bytes per
    // vertex, so vertex 3 starts at byte 12.
    if (color && FitVertex(surface, vertex, 0, set))
        VemoColorCopy(color, &surface->colors[set][4 * vertex]);
}

// Answers 1 when the entry was stored and 0 otherwise. Writing position 9 of an empty list makes
// ten entries, the unwritten ones zero. The vertex number itself is not compared with the vertex
// count.
int VemoSurfaceSetIndex(vemo_surface_t *surface, int position, int vertex)
{
    if (!surface || position < 0)
        return 0;
    if (!VemoSurfaceResize(surface, 0, 0, 0, position + 1, 0))
        return 0;
    surface->indexes[position] = vertex;
    return 1;
}

void VemoSurfaceSetSmoothingGroup(vemo_surface_t *surface, int vertex, int32_t smoothing)
{
    if (FitVertex(surface, vertex, 0, 0))
        surface->smoothing[vertex] = smoothing;
}

static const char *TextOrEmpty(const char *text)
{
    return text ? text : "";
}

const char *VemoNameOf(const vemo_model_t *model)
{
    return model ? TextOrEmpty(model->name) : "";
}

const char *VemoNameOf(const vemo_shader_t *shader)
{
    return shader ? TextOrEmpty(shader->name) : "";
}

const char *VemoModelFileName(const vemo_model_t *model)
{
    return model ? TextOrEmpty(model->fileName) : "";
}

const char *VemoShaderMapName(const vemo_shader_t *shader)
{
    return shader ? TextOrEmpty(shader->mapName) : "";
}

int VemoModelFrame(const vemo_model_t *model)
{
    return model ? model->frame : 0;
}

vemo_shader_t *VemoModelShaderAt(const vemo_model_t *model, int position)
{
    if (!model || !model->shaders || position < 0 || position >= model->numShaders)
        return nullptr;
    return model->shaders[position];
}

int VemoModelSurfaceCount(const vemo_model_t *model)
{
    return model ? model->numSurfaces : 0;
}

vemo_surface_t *VemoModelSurfaceAt(const vemo_model_t *model, int position)
{
    if (!model || !model->surfaces || position < 0 || position >= model->numSurfaces)
        return nullptr;
    return model->surfaces[position];
}

int VemoSurfaceKind(const vemo_surface_t *surface)
{
    return surface ? surface->kind : 0;
}

vemo_shader_t *VemoSurfaceShader(const vemo_surface_t *surface)
{
    return surface ? surface->shader : nullptr;
}

int VemoSurfaceVertexCount(const vemo_surface_t *surface)
{
    return surface ? surface->numVertexes : 0;
}

// The limit is the count, not the capacity: memory reserved beyond numVertexes is not readable
// through the getters.
static bool HasVertex(const vemo_surface_t *surface, int vertex)
{
    return surface && vertex >= 0 && vertex < surface->numVertexes;
}

const float *VemoSurfacePositionAt(const vemo_surface_t *surface, int vertex)
{
    return HasVertex(surface, vertex) ? surface->positions[vertex] : nullptr;
}

const float *VemoSurfaceNormalAt(const vemo_surface_t *surface, int vertex)
{
    return HasVertex(surface, vertex) ? surface->normals[vertex] : nullptr;
}

const float *VemoSurfaceTexCoordAt(const vemo_surface_t *surface, int set, int vertex)
{
    if (!HasVertex(surface, vertex) || set < 0 || set >= surface->numTexCoordSets)
        return nullptr;
    return &surface->texCoords[set][2 * vertex];
}

const uint8_t *VemoSurfaceColorAt(const vemo_surface_t *surface, int set, int vertex)
{
    if (!HasVertex(surface, vertex) || set < 0 || set >= surface->numColorSets)
        return nullptr;
    return &surface->colors[set][4 * vertex];
}

int VemoSurfaceIndexCount(const vemo_surface_t *surface)
{
    return surface ? surface->numIndexes : 0;
}

// Gives the rest of the list, not a single entry: from position 3 of 12 the caller may read 9
// indexes.
const int32_t *VemoSurfaceIndexesFrom(const vemo_surface_t *surface, int position)
{
    if (!surface || !surface->indexes || position < 0 || position >= surface->numIndexes)
        return nullptr;
    return &surface->indexes[position];
}
