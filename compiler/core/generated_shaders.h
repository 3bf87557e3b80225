// Generated shaders: custom shaders derived from existing ones and the map's generated shader script.
#pragma once
#include "compiler/core/common_lib.h"

struct shader_info_t;

constexpr int MAX_CUSTOM_MAP_NAME = 30; // so that "<map>/<32 hex digits>" fits a 64-byte shader name

extern char mapName[MAX_OS_PATH];       // base name of the map being compiled
extern char mapShaderFile[MAX_OS_PATH]; // "%s/../%s/kr3map_%s.shader", empty without a map directory

// Sets the map name and the generated script's path, and turns image warnings off. The old
// script stays in place until CommitMapShaderFile, so a failed compile keeps it.
void PrepareMapShaderFile(const char *mapPath);
// The custom shader with the first occurrence of find in the shader's body replaced by insert
// (named by the MD5 of the new body; made once per body); the given shader when find does not
// occur; ShaderInfoForName("default") without a shader. A map name over 30 characters is fatal.
shader_info_t *MakeCustomShader(shader_info_t *shader, const char *find, const char *insert);
// Writes every custom shader to the generated script's temporary name (the path plus ".tmp").
void WriteMapShaderFile();
// Call when the compile has succeeded (its compiled map written): the temporary script replaces
// the old one; when none was written the old one is removed.
void CommitMapShaderFile();
