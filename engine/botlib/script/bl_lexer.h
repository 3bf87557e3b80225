// Script lexer: C-like tokens from a loaded text, and loading texts from files or memory.
#pragma once
#include <cstdint>

constexpr int MAX_TOKEN = 1024;
// A token-kind mismatch text: a few words, up to 127 of number flags and the whole token.
constexpr int MAX_TOKEN_MESSAGE = MAX_TOKEN + 160;
constexpr int MAX_SCRIPT_PATH = 1024;
constexpr int MAX_SCRIPT_FOLDER = 64; // 63 characters and the terminator

enum
{
    TT_PRIMITIVE = 0,
    TT_STRING = 1,
    TT_LITERAL = 2,
    TT_NUMBER = 3,
    TT_NAME = 4,
    TT_PUNCTUATION = 5,
};

// Number flags.
enum
{
    TT_DECIMAL = 0x0008,
    TT_HEX = 0x0100,
    TT_OCTAL = 0x0200,
    TT_BINARY = 0x0400,
    TT_FLOAT = 0x0800,
    TT_INTEGER = 0x1000,
    TT_LONG = 0x2000,
    TT_UNSIGNED = 0x4000,
};

// Script flags.
enum
{
    SCFL_NOERRORS = 0x1,
    SCFL_NOWARNINGS = 0x2,
    SCFL_NOSTRINGWHITESPACES = 0x4, // no joining of adjacent strings
    SCFL_NOSTRINGESCAPECHARS = 0x8,
    SCFL_PRIMITIVE = 0x10,
};

// Punctuation numbers used by the callers.
enum
{
    P_MUL = 26,
    P_DIV = 27,
    P_MOD = 28,
    P_ADD = 29,
    P_SUB = 30,
    P_COMMA = 40,
    P_PARENTHESESOPEN = 44,
    P_PARENTHESESCLOSE = 45,
    P_BACKSLASH = 50,
    P_PRECOMP = 51,
    P_DOLLAR = 52,
};

constexpr int MAX_EXPANSION_DEPTH = 32; // macros a token may come through before the read fails

struct lex_token_t
{
    char string[MAX_TOKEN];
    int type;
    int subtype;
    uint32_t intvalue;
    double floatvalue;
    const char *whitespace_p;
    const char *endwhitespace_p;
    int line;
    int linescrossed;
    // The macros this token came out of, so that an expansion never re-enters one of them.
    int expansiondepth;
    const void *expandedfrom[MAX_EXPANSION_DEPTH];
    lex_token_t *next;
};

struct lex_punctuation_t
{
    const char *p;
    int n;
    lex_punctuation_t *next;
};

struct lex_script_t
{
    char filename[MAX_SCRIPT_PATH];
    char *buffer;
    char *script_p;
    char *end_p;
    char *lastscript_p;
    char *whitespace_p;
    char *endwhitespace_p;
    int length;
    int line;
    int lastline;
    int tokenavailable;
    int flags;
    lex_punctuation_t *punctuations;
    lex_punctuation_t **punctuationtable; // 256 chains, allocated on first use
    lex_token_t token;
    lex_script_t *next;
    char folder[MAX_SCRIPT_FOLDER]; // the script folder when the script was loaded
};

int Lex_NextToken(lex_script_t *script, lex_token_t *token);
int Lex_RequireTokenKind(lex_script_t *script, int type, int subtype, lex_token_t *token);
void Lex_SetFlags(lex_script_t *script, int flags);
void Lex_SetPunctuationTable(lex_script_t *script, lex_punctuation_t *table);
int Lex_AtEnd(const lex_script_t *script);
void Lex_UnquoteString(char *text);
void Lex_UnquoteLiteral(char *text);
void Lex_ReportError(lex_script_t *script, const char *format, ...) __attribute__((format(printf, 2, 3)));
// 1 and the error text when the token is not of the type (and number flags or punctuation);
// the precompiler's form names only the punctuation found.
int Lex_TokenKindMismatch(const lex_token_t *token, int type, int subtype, bool briefPunctuation,
                          char *message, int size);

// ---- Loading ----
// "%s/%s" of the script folder and the name (the name alone for an empty folder); null when
// the file cannot be opened. The text is squeezed (comments out, line breaks kept).
lex_script_t *Lex_LoadFile(const char *filename);
// The same from a given folder (the folder a source was opened with).
lex_script_t *Lex_LoadFileInFolder(const char *folder, const char *filename);
// A script of the first length characters of text, named name.
lex_script_t *Lex_LoadMemory(const char *text, int length, const char *name);
void Lex_Free(lex_script_t *script);
// The process-wide script folder (63 characters at most) new scripts are loaded from.
void Lex_SetFolder(const char *folder);
