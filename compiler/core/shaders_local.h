// Shader stage internals shared by its files.
#pragma once
#include "compiler/core/shaders.h"

// Bounded copy into a record's 64-byte field; a longer text is cut with a warning naming what it is.
bool CopyShaderField(char *out, const char *text, const char *what);
// Copies a whole record over another (whose texts and lists are freed first); lists and texts get
// copies of their own, so that changing one record leaves the other alone.
void CopyShaderInfoDeep(shader_info_t *dst, const shader_info_t *src);
// Forgets the custom surface parameters and frees their names.
void ClearCustomInfoParms();
// Parses shaders from memory as ParseShaderFile does from a file; name stands for the path in messages.
void ParseShaderBuffer(const char *name, const char *text, int length);
// Empties the kept-text state (line and depth of the last appended token).
void ResetShaderText();
