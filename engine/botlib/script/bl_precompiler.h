// Precompiler: directives, macros and conditional sections on top of the script lexer.
#pragma once
#include "engine/botlib/script/bl_lexer.h"

constexpr int MAX_PC_FILENAME = 64; // 63 characters and the terminator
constexpr int DEFINEHASHSIZE = 1024;
constexpr int MAX_DEFINEPARMS = 128;
constexpr int MAX_SOURCEFILES = 64; // handles 1-63

struct pc_define_t
{
    char *name; // in the same block
    int flags;
    int numparms;
    lex_token_t *parms;
    lex_token_t *tokens;
    pc_define_t *next;
    pc_define_t *hashnext;
};

struct pc_condition_t
{
    int type;
    int skip;
    lex_script_t *script;
    pc_condition_t *next;
};

struct pc_source_t
{
    char filename[MAX_PC_FILENAME];
    char folder[MAX_SCRIPT_FOLDER]; // includes resolve here, whatever the folder is later
    lex_script_t *scriptstack;
    lex_token_t *tokens;
    pc_define_t **definehash;
    pc_condition_t *conditions;
    int skip;
    lex_token_t token;
};

pc_source_t *PC_OpenSource(const char *filename);
void PC_CloseSource(pc_source_t *source);
void PC_SetScriptFolder(const char *folder);
// Opens a bot file under "botfiles" by its name cut to 63 characters (kept in path); null with
// "counldn't load %s" when it cannot be opened.
pc_source_t *PC_OpenBotFile(const char *filename, char path[64]);
int PC_NextToken(pc_source_t *source, lex_token_t *token);
int PC_RequireString(pc_source_t *source, const char *text);
int PC_RequireTokenKind(pc_source_t *source, int type, int subtype, lex_token_t *token);
int PC_RequireAnyToken(pc_source_t *source, lex_token_t *token);
int PC_TakeIfString(pc_source_t *source, const char *text);
void PC_PushBackLastToken(pc_source_t *source);
void PC_ReportError(pc_source_t *source, const char *format, ...) __attribute__((format(printf, 2, 3)));
void PC_ReportWarning(pc_source_t *source, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Global defines: copied into every source opened later.
int PC_RegisterGlobalDefine(const char *text);
void PC_DiscardGlobalDefines();
