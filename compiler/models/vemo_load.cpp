// Model library loader: the module table, one module's attempt and the shared start of every module's load.
#include <cstring>

#include "compiler/models/vemo_bytes.h"

#include "compiler/models/vemo.h"
#include "compiler/models/vemo_modules.h"

// Turns a file into a model by offering its bytes to the format modules in turn, and gives those
// modules shared steps for starting a model, a surface and a shader. VemoLoadModel reads the file,
// walks this table and stops at the first model that VemoTryModule returns. The order therefore
// decides who gets a file that several modules accept, and the closing null ends the walk. The
// start helpers print an error and return null when creation fails, so a module has to test each
// result.
static const vemo_module_t *const moduleList[] = {
    &vemoModuleMd3, &vemoModule3ds, &vemoModuleAse,     &vemoModuleMs3d, &vemoModuleMdc, &vemoModuleMd2,
    &vemoModuleFm,  &vemoModuleLwo, &vemoModuleTerrain, &vemoModuleObj,  nullptr,
};

const uint8_t vemoWhite[4] = {255, 255, 255, 255};

const vemo_module_t *const *VemoModuleList(int *count)
{
    // The closing null is not counted: eleven entries give a count of ten.
    if (count)
        *count = static_cast<int>(sizeof(moduleList) / sizeof(moduleList[0])) - 1;
    return moduleList;
}

vemo_model_t *VemoTryModule(const vemo_module_t *module, const char *fileName, int frame,
                            const unsigned char *buffer, int size)
{
    if (!module || !module->canLoad || !module->load)
        return nullptr;
    if (module->canLoad(fileName, buffer, size) != VEMO_CAN_LOAD)
        return nullptr;
    // A module that accepts the file but then fails to load it also gives null, so VemoLoadModel
    // goes on to the next one.
    vemo_model_t *model = module->load(fileName, frame, buffer, size);
    if (!model)
        return nullptr;
    model->module = module;
    const char *modelFile = VemoModelFileName(model);
    if (*modelFile)
    {
        // The remap name is a temporary released here, and the model is returned whatever the
        // remap step does.
        char *remapName = VemoRemapNameOf(modelFile);
        if (remapName)
            VemoApplyRemapFile(model, remapName);
        VemoFree(remapName);
    }
    return model;
}

vemo_model_t *VemoLoadModel(const char *fileName, int frame)
{
    if (!fileName)
    {
        VemoPrintf(VEMO_PRINT_ERROR, "VemoLoadModel: No filename given (fileName == NULL)");
        return nullptr;
    }
    unsigned char *buffer = nullptr;
    int size = -1;
    VemoLoadFile(fileName, &buffer, &size);
    // The size stays at -1 when nothing was read. A size of 0 is not a failure here; an empty file
    // still goes to the modules.
    if (size < 0)
    {
        VemoPrintf(VEMO_PRINT_ERROR, "VemoLoadModel: Failed loading model %s", fileName);
        return nullptr;
    }
    vemo_model_t *model = nullptr;
    for (const vemo_module_t *const *module = moduleList; *module && !model; module++)
        model = VemoTryModule(*module, fileName, frame, buffer, size);
    // The bytes are released before the model is returned, so a module must copy whatever the
    // model keeps.
    VemoFreeFile(buffer);
    return model;
}

vemo_model_t *VemoStartModel(const char *fileName, int frame, int numFrames)
{
    vemo_model_t *model = VemoCreateModel();
    if (!model)
    {
        VemoPrintf(VEMO_PRINT_ERROR, "Unable to allocate a new model");
        return nullptr;
    }
    VemoModelSetFrame(model, frame);
    VemoModelSetFrameCount(model, numFrames);
    VemoModelSetName(model, fileName);
    VemoModelSetFileName(model, fileName);
    return model;
}

vemo_surface_t *VemoStartSurface(vemo_model_t *model, const char *name)
{
    vemo_surface_t *surface = VemoCreateSurface(model);
    if (!surface)
    {
        VemoPrintf(VEMO_PRINT_ERROR, "Unable to allocate a new model surface");
        return nullptr;
    }
    VemoSurfaceSetKind(surface, VEMO_SURFACE_TRIANGLES);
    VemoSurfaceSetName(surface, name);
    return surface;
}

vemo_shader_t *VemoStartShader(vemo_model_t *model, vemo_surface_t *surface, const char *text,
                               size_t maxLength)
{
    vemo_shader_t *shader = VemoCreateShader(model);
    if (!shader)
    {
        VemoPrintf(VEMO_PRINT_ERROR, "Unable to allocate a new model shader");
        return nullptr;
    }
    // VemoShaderSetName makes its own copy, so this one can be released at once. If no name comes
    // back, the shader's name stays null.
    char *name = VemoShaderNameFrom(text, maxLength);
    VemoShaderSetName(shader, name);
    VemoFree(name);
    VemoSurfaceSetShader(surface, shader);
    return shader;
}

// Each setter tests its own pointer, so a null normal or colour leaves that value as it was, which
// is zero for a new vertex.
void VemoSurfaceSetVertex(vemo_surface_t *surface, int vertex, const vec3_t position, const vec3_t normal,
                          const vec2_t st, const uint8_t color[4])
{
    VemoSurfaceSetPosition(surface, vertex, position);
    VemoSurfaceSetNormal(surface, vertex, normal);
    VemoSurfaceSetTexCoord(surface, 0, vertex, st);
    VemoSurfaceSetColor(surface, 0, vertex, color);
}

// The size test must come first, and minSize must be at least 8, because the magic takes bytes 0
// to 3 and the version bytes 4 to 7.
int VemoCheckMagic(const unsigned char *buffer, int size, int minSize, const char *magic, int version)
{
    if (!buffer || size < minSize)
        return VEMO_TOO_SMALL;
    if (memcmp(buffer, magic, 4))
        return VEMO_WRONG_IDENT;
    if (VemoReadS32(buffer + 4) != version)
        return VEMO_WRONG_VERSION;
    return VEMO_CAN_LOAD;
}
