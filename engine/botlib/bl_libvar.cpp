// Library variables: a case-insensitive list, newest first, with the library's number rule.
#include "engine/botlib/bl_libvar.h"

#include <cstring>

#include "engine/botlib/bl_memory.h"
#include "engine/botlib/botlib_local.h"
#include "engine/shared/k_string.h"

// Keeps named settings in one global linked list and searches it from the head on each lookup. A
// record owns its text as a separate block, and its number is parsed again whenever that text is
// set, so readers get both forms without parsing. The obtain calls add a missing variable with its
// default, while the find and read calls leave the list as it is. A string handed out here lasts
// only until that variable is assigned again or the whole list is freed.
static lib_variable_t *libvarlist;

// The divisor is 0 until the point is met and then grows tenfold per digit. "2.75" runs 2, 2 +
// 7/10, 2.7 + 5/100. A sign, a space, an exponent or a second point makes the whole text 0, as
// does empty text.
float LibVarParseNumber(const char *text)
{
    double value = 0;
    double divisor = 0;
    for (const char *p = text; *p; p++)
    {
        if (*p >= '0' && *p <= '9')
        {
            if (divisor == 0)
                value = value * 10 + (*p - '0');
            else
            {
                value += (*p - '0') / divisor;
                divisor *= 10;
            }
        }
        else if (*p == '.' && divisor == 0)
            divisor = 10;
        else
            return 0;
    }
    return (float)value;
}

lib_variable_t *LibVarFind(const char *name)
{
    for (lib_variable_t *v = libvarlist; v; v = v->next)
        if (!K_CompareNoCase(v->name, name))
            return v;
    return nullptr;
}

const char *LibVarStringOf(const char *name)
{
    const lib_variable_t *v = LibVarFind(name);
    return v ? v->string : "";
}

float LibVarNumberOf(const char *name)
{
    const lib_variable_t *v = LibVarFind(name);
    return v ? v->value : 0;
}

// The engine's allocator ends the process when it is out of memory, and the shutdown that
// follows frees every variable: a variable never holds a freed string or none at all, so each
// new text is copied before anything is freed or linked.
static char *LibVarCopyText(const char *value)
{
    int length = (int)strlen(value);
    char *copy = (char *)BotMemAlloc(length + 1);
    memcpy(copy, value, length + 1);
    return copy;
}

static lib_variable_t *LibVarCreateRecord(const char *name, char *text)
{
    int length = (int)strlen(name);
    // Record and name share one block, so freeing the record frees the name too. The extra byte
    // holds the terminator.
    lib_variable_t *v = (lib_variable_t *)BotMemAllocCleared(sizeof(lib_variable_t) + length + 1);
    v->name = (char *)v + sizeof(lib_variable_t);
    memcpy(v->name, name, length + 1);
    v->string = text;
    v->value = LibVarParseNumber(text);
    v->modified = 1;
    v->next = libvarlist;
    libvarlist = v;
    return v;
}

static void LibVarSetText(lib_variable_t *v, const char *value)
{
    // Copying first also lets value point at the variable's own current string.
    char *copy = LibVarCopyText(value);
    if (v->string)
        BotMemFree(v->string);
    v->string = copy;
    v->value = LibVarParseNumber(v->string);
    v->modified = 1;
}

lib_variable_t *LibVarObtain(const char *name, const char *defaultText)
{
    lib_variable_t *v = LibVarFind(name);
    if (!v)
        v = LibVarCreateRecord(name, LibVarCopyText(defaultText));
    return v;
}

const char *LibVarObtainString(const char *name, const char *defaultText)
{
    return LibVarObtain(name, defaultText)->string;
}

float LibVarObtainNumber(const char *name, const char *defaultText)
{
    return LibVarObtain(name, defaultText)->value;
}

// The number is cut to a whole one, so "64.9" gives 64. The parser accepts no minus sign, so "-5"
// reads as 0 and is returned as size 0, not replaced by the default.
int LibVarObtainTableSize(const char *name, const char *defaultText)
{
    int size = (int)LibVarObtainNumber(name, defaultText);
    if (size >= 0)
        return size;
    BotPrint(PRT_ERROR, "%s = %d\n", name, size);
    LibVarAssign(name, defaultText);
    return (int)LibVarParseNumber(defaultText);
}

void LibVarAssign(const char *name, const char *value)
{
    lib_variable_t *v = LibVarFind(name);
    if (v)
        LibVarSetText(v, value);
    else
        LibVarCreateRecord(name, LibVarCopyText(value));
}

void LibVarFreeAll()
{
    while (libvarlist)
    {
        // The link must be read before its record is freed.
        lib_variable_t *next = libvarlist->next;
        if (libvarlist->string)
            BotMemFree(libvarlist->string);
        BotMemFree(libvarlist);
        libvarlist = next;
    }
}
