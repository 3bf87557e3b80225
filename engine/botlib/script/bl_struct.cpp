// Structure reader: field tables drive the reading of braced name/value lists.
#include "engine/botlib/script/bl_struct.h"

#include <cstdint>
#include <cstring>

#include "engine/shared/k_string.h"

// Fills a record in memory from a braced list of names and values, guided by a table that gives
// each field's offset, type and bounds. The main loop looks up a name, finds the field's address
// and reads one element, or a braced, comma-separated run for an array. A nested structure goes
// back through the same loop with its own table. An error returns 0 up through the levels at once,
// and fields stored before it keep their new values.
static const struct_field_t *Struct_FindField(const struct_field_t *fields, const char *name)
{
    for (const struct_field_t *f = fields; f->name; f++)
        if (!strcmp(f->name, name))
            return f;
    return nullptr;
}

// Value range of a character or integer field: fixed by the type, narrowed by its bounds.
static void Struct_IntegerRange(const struct_field_t *fd, int *lo, int *hi)
{
    bool unsig = (fd->type & FT_UNSIGNED) != 0;
    // Other types get 16-bit limits, although an FT_INT is stored in four bytes: a value of 40000
    // is accepted only with FT_UNSIGNED.
    if ((fd->type & FT_TYPE) == FT_CHAR)
    {
        *lo = unsig ? 0 : -128;
        *hi = unsig ? 255 : 127;
    }
    else
    {
        *lo = unsig ? 0 : -32768;
        *hi = unsig ? 65535 : 32767;
    }
    // Bounds can narrow the range but not widen it: an unsigned character bounded to 10-300 ends
    // up with 10-255.
    if (fd->type & FT_BOUNDED)
    {
        if ((int)fd->floatmin > *lo)
            *lo = (int)fd->floatmin;
        if ((int)fd->floatmax < *hi)
            *hi = (int)fd->floatmax;
    }
}

// Reads an optional minus and a number, and stores it at p in the field's own type. A whole number
// is accepted for a float field, but a float for an integer field is an error.
static int Struct_ReadNumber(pc_source_t *source, const struct_field_t *fd, void *p)
{
    lex_token_t token;
    if (!PC_NextToken(source, &token))
        return 0;
    bool negative = false;
    if (token.type == TT_PUNCTUATION)
    {
        // Tested before the minus, so an unsigned field refuses "-" as well as other punctuation.
        if (fd->type & FT_UNSIGNED)
        {
            PC_ReportError(source, "expected unsigned value, found %s", token.string);
            return 0;
        }
        if (strcmp(token.string, "-"))
        {
            PC_ReportError(source, "unexpected punctuation %s", token.string);
            return 0;
        }
        negative = true;
        if (!PC_NextToken(source, &token))
            return 0;
    }
    if (token.type != TT_NUMBER)
    {
        PC_ReportError(source, "expected number, found %s", token.string);
        return 0;
    }
    int type = fd->type & FT_TYPE;
    if (token.subtype & TT_FLOAT)
    {
        if (type != FT_FLOAT)
        {
            PC_ReportError(source, "unexpected float");
            return 0;
        }
        float value = (float)(negative ? -token.floatvalue : token.floatvalue);
        if ((fd->type & FT_BOUNDED) && (value < fd->floatmin || value > fd->floatmax))
        {
            PC_ReportError(source, "float out of range [%f, %f]", fd->floatmin, fd->floatmax);
            return 0;
        }
        memcpy(p, &value, sizeof value);
        return 1;
    }
    // The negation wraps in unsigned arithmetic, and the conversion to 32 signed bits turns 5 into
    // -5.
    int32_t value = (int32_t)(negative ? 0u - token.intvalue : token.intvalue);
    if (type == FT_CHAR || type == FT_INT)
    {
        int lo, hi;
        Struct_IntegerRange(fd, &lo, &hi);
        if (value < lo || value > hi)
        {
            PC_ReportError(source, "value %d out of range [%d, %d]", value, lo, hi);
            return 0;
        }
        // An unsigned 200 is kept as the byte 0xC8, so the record's owner must read it back as
        // unsigned.
        if (type == FT_CHAR)
            *(char *)p = (char)value;
        else
            memcpy(p, &value, sizeof value);
        return 1;
    }
    if (type == FT_FLOAT)
    {
        if ((fd->type & FT_BOUNDED) && (value < fd->floatmin || value > fd->floatmax))
        {
            PC_ReportError(source, "value %d out of range [%f, %f]", value, fd->floatmin, fd->floatmax);
            return 0;
        }
        float f = (float)value;
        memcpy(p, &f, sizeof f);
    }
    return 1;
}

static int Struct_ReadChar(pc_source_t *source, const struct_field_t *fd, void *p)
{
    lex_token_t token;
    if (!PC_NextToken(source, &token))
        return 0;
    if (token.type == TT_LITERAL)
    {
        Lex_UnquoteLiteral(token.string);
        *(char *)p = token.string[0];
        return 1;
    }
    // A character may also be written as a number, 'a' or 97; the token goes back so that the
    // number reader sees it, sign included.
    PC_PushBackLastToken(source);
    return Struct_ReadNumber(source, fd, p);
}

static int Struct_ReadString(pc_source_t *source, const struct_field_t *, void *p)
{
    lex_token_t token;
    if (!PC_RequireTokenKind(source, TT_STRING, 0, &token))
        return 0;
    Lex_UnquoteString(token.string);
    // Longer text is cut to 79 characters, and the record must provide MAX_STRINGFIELD bytes for
    // each string.
    K_strncpyz((char *)p, token.string, MAX_STRINGFIELD);
    return 1;
}

// Moves p on only after a successful read, by 1, 4, 80 or the substructure's size. An array in the
// record must have exactly this spacing, with no padding that the table's sizes leave out.
static int Struct_ReadElement(pc_source_t *source, const struct_field_t *fd, char **p)
{
    switch (fd->type & FT_TYPE)
    {
    case FT_CHAR:
        if (!Struct_ReadChar(source, fd, *p))
            return 0;
        *p += 1;
        return 1;
    case FT_INT:
    case FT_FLOAT:
        if (!Struct_ReadNumber(source, fd, *p))
            return 0;
        *p += 4;
        return 1;
    case FT_STRING:
        if (!Struct_ReadString(source, fd, *p))
            return 0;
        *p += MAX_STRINGFIELD;
        return 1;
    case FT_STRUCT:
        if (!fd->substruct)
        {
            PC_ReportError(source, "BUG: no sub structure defined");
            return 0;
        }
        if (!Struct_Read(source, fd->substruct, *p))
            return 0;
        *p += fd->substruct->size;
        return 1;
    }
    return 1;
}

// Fields may come in any order. One that is missing keeps what the record held before, so defaults
// must be set by the caller; one that is repeated overwrites the earlier value.
int Struct_Read(pc_source_t *source, const struct_def_t *def, char *structure)
{
    lex_token_t token;
    if (!PC_RequireString(source, "{"))
        return 0;
    if (!PC_NextToken(source, &token))
        return 0;
    for (;;)
    {
        if (!strcmp(token.string, "}"))
            return 1;
        const struct_field_t *fd = Struct_FindField(def->fields, token.string);
        if (!fd)
        {
            PC_ReportError(source, "unknown structure field %s", token.string);
            return 0;
        }
        char *p = structure + fd->offset;
        bool array = (fd->type & FT_ARRAY) != 0;
        int count = array ? fd->maxarray : 1;
        if (array && !PC_RequireString(source, "{"))
            return 0;
        for (int i = 0; i < count; i++)
        {
            // A brace may stand where a value could: "{ }" stores nothing, and "{ 1, 2, }" in an
            // array of four stores two values and leaves the rest as they were.
            if (array && PC_TakeIfString(source, "}"))
                break;
            if (!Struct_ReadElement(source, fd, &p))
                return 0;
            // A single value has no separator, so the next token is left for the read below.
            if (!array)
                break;
            if (!PC_NextToken(source, &token))
                return 0;
            if (!strcmp(token.string, "}"))
                break;
            if (strcmp(token.string, ","))
            {
                PC_ReportError(source, "expected a comma, found %s", token.string);
                return 0;
            }
        }
        // The loop expects its token to be read already: the next field name or the structure's
        // closing brace.
        if (!PC_NextToken(source, &token))
            return 0;
    }
}
