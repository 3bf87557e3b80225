// Precompiler internals shared by its directive reader and its expression evaluator.
#pragma once
#include <cstdint>

#include "engine/botlib/script/bl_precompiler.h"

struct pc_value_t
{
    int32_t intvalue;
    double floatvalue;
};

// The next token without expansion: pushed-back tokens first, then the innermost script.
int PC_NextRawToken(pc_source_t *source, lex_token_t *token);
// A raw token of the current line ("\" continues the line); 0 at the line's end.
int PC_NextTokenOnLine(pc_source_t *source, lex_token_t *token);
pc_define_t *PC_FindSourceDefine(pc_source_t *source, const char *name);
// Expands the macro named by the token in front of the pushed-back tokens; 0 on an error
// (also when the token already came out of this macro, which would never end).
int PC_InsertMacroExpansion(pc_source_t *source, const lex_token_t *name, const pc_define_t *define);

// The rest of the line (#if, #elif, #eval, #evalfloat) in integer or float mode.
int PC_EvaluateLine(pc_source_t *source, bool integer, pc_value_t *value);
// The parenthesised argument of $evalint and $evalfloat.
int PC_EvaluateDollarArgument(pc_source_t *source, bool integer, pc_value_t *value);
