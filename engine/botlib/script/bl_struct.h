// Structure reader: fills a record from a braced list of field names and values.
#pragma once
#include "engine/botlib/script/bl_precompiler.h"

enum
{
    FT_CHAR = 1,
    FT_INT = 2,
    FT_FLOAT = 3,
    FT_STRING = 4,
    FT_STRUCT = 6,
    FT_TYPE = 0xFF,
    FT_ARRAY = 0x100,
    FT_BOUNDED = 0x200,
    FT_UNSIGNED = 0x400,
};

constexpr int MAX_STRINGFIELD = 80;

struct struct_def_t;

struct struct_field_t
{
    const char *name;
    int offset;
    int type;
    int maxarray;
    float floatmin, floatmax;
    const struct_def_t *substruct;
};

struct struct_def_t
{
    int size;
    const struct_field_t *fields; // ends with a null name
};

// 1 when the structure's closing brace was read; 0 after an error message.
int Struct_Read(pc_source_t *source, const struct_def_t *def, char *structure);
