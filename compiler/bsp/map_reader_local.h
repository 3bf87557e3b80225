// Helpers shared by the units of the map source reader.
#pragma once

// Fatal error naming the script file and line.
[[noreturn]] void MapSyntaxError(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Reads the next token of the current line; its absence is a syntax error naming what was expected.
void ReadLineToken(const char *what);
// "textures/<name>" into out (MAX_OS_PATH); false with a warning for an absolute or climbing name.
// A name longer than a shader record holds is a syntax error.
bool MapShaderPath(const char *name, char *out);
