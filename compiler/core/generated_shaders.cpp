// Generated shaders: custom shaders derived from existing ones and the map's generated shader script.
#include "compiler/core/generated_shaders.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compiler/core/game_profile.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/shaders_local.h"

char mapName[MAX_OS_PATH];
char mapShaderFile[MAX_OS_PATH];

static char tempShaderFile[MAX_OS_PATH + 8];
static bool tempWritten; // the temporary script holds this compile's shaders
static bool cleanupHooked;

// Default bodies; the image path (or for the last one the shader name) replaces "%s".
static const char implicitMapBody[] =
    "\n{ // kr3map defaulted (implicitMap)\n\t{\n\t\tmap $lightmap\n\t\trgbGen "
    "identity\n\t}\n\tkr3map_styleMarker\n"
    "\t{\n\t\tmap %s\n\t\tblendFunc GL_DST_COLOR GL_ZERO\n\t\trgbGen identity\n\t}\n}\n";
static const char implicitMaskBody[] =
    "\n{ // kr3map defaulted (implicitMask)\n\tcull none\n\t{\n\t\tmap %s\n\t\talphaFunc "
    "GE128\n\t\tdepthWrite\n\t}\n"
    "\t{\n\t\tmap $lightmap\n\t\trgbGen identity\n\t\tdepthFunc "
    "equal\n\t}\n\tkr3map_styleMarker\n\t{\n\t\tmap %s\n"
    "\t\tblendFunc GL_DST_COLOR GL_ZERO\n\t\tdepthFunc equal\n\t\trgbGen identity\n\t}\n}\n";
static const char implicitBlendBody[] =
    "\n{ // kr3map defaulted (implicitBlend)\n\tcull none\n\t{\n\t\tmap %s\n"
    "\t\tblendFunc GL_SRC_ALPHA GL_ONE_MINUS_SRC_ALPHA\n\t}\n\t{\n\t\tmap $lightmap\n\t\trgbGen identity\n"
    "\t\tblendFunc GL_DST_COLOR GL_ZERO\n\t}\n\tkr3map_styleMarker\n}\n";
static const char defaultedBody[] =
    "\n{ // kr3map defaulted\n\t{\n\t\tmap $lightmap\n\t\trgbGen identity\n\t}\n\tkr3map_styleMarker\n\t{\n"
    "\t\tmap %s.tga\n\t\tblendFunc GL_DST_COLOR GL_ZERO\n\t\trgbGen identity\n\t}\n}\n";

// A failed compile must not leave its half-made script behind.
static void RemoveUncommittedScript()
{
    if (tempWritten && tempShaderFile[0])
        remove(tempShaderFile);
}

void PrepareMapShaderFile(const char *mapPath)
{
    mapName[0] = '\0';
    mapShaderFile[0] = '\0';
    tempShaderFile[0] = '\0';
    tempWritten = false;
    if (!mapPath || !mapPath[0])
        return;

    char path[MAX_OS_PATH];
    snprintf(path, sizeof(path), "%s", mapPath);
    RemoveExtension(path);
    char *slash = strrchr(path, '/');
    char *backslash = strrchr(path, '\\');
    if (backslash && (!slash || backslash > slash))
        slash = backslash;
    if (!slash)
        return;
    *slash = '\0';
    snprintf(mapName, sizeof(mapName), "%s", slash + 1);

    if (snprintf(mapShaderFile, sizeof(mapShaderFile), "%s/../%s/kr3map_%s.shader", path, game->shaderDir,
                 mapName) >= (int)sizeof(mapShaderFile))
        FatalError("Map shader file path too long: %s", mapPath);
    if (snprintf(tempShaderFile, sizeof(tempShaderFile), "%s.tmp", mapShaderFile) >=
        (int)sizeof(tempShaderFile))
        FatalError("Map shader file path too long: %s", mapPath);
    LevelPrintf(PRINT_VERBOSE, "Map has shader script %s\n", mapShaderFile);
    // The old script is replaced only by CommitMapShaderFile; a stale temporary one goes now.
    remove(tempShaderFile);
    if (!cleanupHooked)
    {
        atexit(RemoveUncommittedScript);
        cleanupHooked = true;
    }
    warnImage = false;
}

// printf-style into a string (the default bodies).
static std::string FormatBody(const char *format, const char *a, const char *b = nullptr)
{
    const int length = snprintf(nullptr, 0, format, a, b);
    std::string out((size_t)length + 1, '\0');
    snprintf(out.data(), out.size(), format, a, b);
    out.resize((size_t)length);
    return out;
}

shader_info_t *MakeCustomShader(shader_info_t *shader, const char *find, const char *insert)
{
    if (!shader)
        return ShaderInfoForName("default");

    std::string body;
    switch (shader->implicitMap)
    {
    case IM_OPAQUE:
        body = FormatBody(implicitMapBody, shader->implicitImagePath);
        break;
    case IM_MASKED:
        body = FormatBody(implicitMaskBody, shader->implicitImagePath, shader->implicitImagePath);
        break;
    case IM_BLEND:
        body = FormatBody(implicitBlendBody, shader->implicitImagePath);
        break;
    default:
        body =
            shader->shaderText ? std::string(shader->shaderText) : FormatBody(defaultedBody, shader->shader);
        break;
    }

    const int nameLength = (int)strlen(mapName);
    if (nameLength > MAX_CUSTOM_MAP_NAME)
        FatalError("Custom shader name length (%d) exceeded. Shorten your map name.\n", MAX_SHADER_NAME);

    if (!find || !find[0])
        return shader;
    const size_t at = body.find(find);
    if (at == std::string::npos)
        return shader;
    const std::string text = body.substr(0, at) + (insert ? insert : "") + body.substr(at + strlen(find));

    char name[MAX_SHADER_NAME];
    CustomShaderName(mapName, text.c_str(), name);
    shader_info_t *csi = ShaderInfoForName(name);
    if (csi->custom)
        return csi; // the same text was made before

    CopyShaderInfoDeep(csi, shader);
    snprintf(csi->shader, sizeof(csi->shader), "%s", name);
    csi->custom = 1;
    free(csi->shaderText);
    csi->shaderText = CopyString(text.c_str());
    return csi;
}

void WriteMapShaderFile()
{
    if (!mapShaderFile[0])
        return;
    int numCustom = 0;
    for (int i = 0; i < numShaderInfo; i++)
        if (shaderInfo[i].custom)
            numCustom++;
    if (!numCustom)
        return;

    LevelPrintf(PRINT_VERBOSE, "--- WriteMapShaderFile ---\n");
    LevelPrintf(PRINT_VERBOSE, "Writing %s", mapShaderFile);
    // A map whose custom shaders cannot be written would name shaders that do not exist.
    FILE *file = fopen(tempShaderFile, "w");
    if (!file)
        FatalError("Unable to open map shader file %s for writing\n", mapShaderFile);
    tempWritten = true;

    fprintf(file,
            "// Custom shader file for %s.bsp\n// Generated by kr3map (pelko)\n"
            "// Do not edit! This file is overwritten on recompiles.\n\n",
            mapName);
    int count = 0;
    for (int i = 0; i < numShaderInfo; i++)
    {
        const shader_info_t *si = &shaderInfo[i];
        if (!si->custom || !si->shaderText || !si->shaderText[0])
            continue;
        fprintf(file, "%s%s\n", si->shader, si->shaderText);
        LevelPrintf(PRINT_VERBOSE, ".");
        count++;
    }
    const bool failed = ferror(file) != 0;
    if (fclose(file) != 0 || failed)
        FatalError("Unable to write map shader file %s\n", tempShaderFile);
    LevelPrintf(PRINT_VERBOSE, "\n");
    InfoPrintf("%9d custom shaders emitted\n", count);
}

void CommitMapShaderFile()
{
    if (!mapShaderFile[0])
        return;
    if (tempWritten)
    {
        if (rename(tempShaderFile, mapShaderFile) != 0)
            FatalError("Unable to replace map shader file %s\n", mapShaderFile);
        tempWritten = false;
    }
    else
        remove(mapShaderFile); // this compile made no custom shader
}
