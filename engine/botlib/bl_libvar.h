// Library variables: named settings passed in by the server, read with defaults.
#pragma once

struct lib_variable_t
{
    char *name; // stored in the record's own block, right after it
    char *string;
    int flags;
    int modified;
    float value;
    lib_variable_t *next;
};

// The library's own number rule: digits and one point only, anything else gives 0.
float LibVarParseNumber(const char *text);
lib_variable_t *LibVarFind(const char *name);
const char *LibVarStringOf(const char *name);
float LibVarNumberOf(const char *name);
lib_variable_t *LibVarObtain(const char *name, const char *defaultText);
const char *LibVarObtainString(const char *name, const char *defaultText);
float LibVarObtainNumber(const char *name, const char *defaultText);
// A table size from a variable: below 0 it is printed ("<name> = <size>") and the variable and
// the result go back to the default.
int LibVarObtainTableSize(const char *name, const char *defaultText);
void LibVarAssign(const char *name, const char *value);
void LibVarFreeAll();
