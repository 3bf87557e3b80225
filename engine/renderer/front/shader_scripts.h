// The shader script text: every ".shader" file of "scripts" in one text, and an index of
// the shader names in it.
#pragma once

constexpr int MAX_SHADER_FILES = 4096;
constexpr int SHADER_TEXT_HASH_SIZE = 2048;

// Reads every script file and builds the text and its index.
void R_LoadShaderScripts();
// The text just past the shader's name, or null when no script defines it.
const char *R_FindShaderText(const char *name);
// The registry's name hash of a shader name.
int R_ShaderNameHash(const char *name);
// Forgets the text (it lives in the hunk, which a restart clears).
void R_ClearShaderScripts();
