// Script lexer: strings, literals, names, numbers and punctuation by longest match.
#include "engine/botlib/script/bl_lexer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/botlib/bl_memory.h"
#include "engine/botlib/botlib_local.h"

// Turns script text into tokens one at a time, moving script_p forward through a buffer whose end
// is marked by a zero byte. Lex_NextToken skips blanks and comments, picks a reader by the first
// character, and keeps a copy of each good token in the script so that tokenavailable can hand it
// out again. Punctuation is matched through a per-script index, so Lex_SetPunctuationTable has to
// run before any operator can be read. Readers report their own errors and return 0, and
// Lex_RequireTokenKind adds a check of type and subtype on top.
static lex_punctuation_t default_punctuations[] = {
    {">>=", 1, nullptr}, {"<<=", 2, nullptr}, {"...", 3, nullptr},   {"##", 4, nullptr},  {"&&", 5, nullptr},
    {"||", 6, nullptr},  {">=", 7, nullptr},  {"<=", 8, nullptr},    {"==", 9, nullptr},  {"!=", 10, nullptr},
    {"*=", 11, nullptr}, {"/=", 12, nullptr}, {"%=", 13, nullptr},   {"+=", 14, nullptr}, {"-=", 15, nullptr},
    {"++", 16, nullptr}, {"--", 17, nullptr}, {"&=", 18, nullptr},   {"|=", 19, nullptr}, {"^=", 20, nullptr},
    {">>", 21, nullptr}, {"<<", 22, nullptr}, {"->", 23, nullptr},   {"::", 24, nullptr}, {".*", 25, nullptr},
    {"*", 26, nullptr},  {"/", 27, nullptr},  {"%", 28, nullptr},    {"+", 29, nullptr},  {"-", 30, nullptr},
    {"=", 31, nullptr},  {"&", 32, nullptr},  {"|", 33, nullptr},    {"^", 34, nullptr},  {"~", 35, nullptr},
    {"!", 36, nullptr},  {">", 37, nullptr},  {"<", 38, nullptr},    {".", 39, nullptr},  {",", 40, nullptr},
    {";", 41, nullptr},  {":", 42, nullptr},  {"?", 43, nullptr},    {"(", 44, nullptr},  {")", 45, nullptr},
    {"{", 46, nullptr},  {"}", 47, nullptr},  {"[", 48, nullptr},    {"]", 49, nullptr},  {"\\", 50, nullptr},
    {"#", 51, nullptr},  {"$", 52, nullptr},  {nullptr, 0, nullptr},
};

// Text of punctuation number n of the default table, or null.
static const char *Lex_PunctuationText(int n)
{
    // The table ends at the entry with a null text, here and in Lex_BuildPunctuationIndex, so new
    // entries must go before it.
    for (const lex_punctuation_t *p = default_punctuations; p->p; p++)
        if (p->n == n)
            return p->p;
    return nullptr;
}

static void Lex_Report(lex_script_t *script, int level, int suppress, const char *format, va_list ap)
{
    if (script->flags & suppress)
        return;
    // Longer messages are cut to 1023 characters, which can happen when an error quotes a token
    // close to MAX_TOKEN.
    char text[1024];
    vsnprintf(text, sizeof text, format, ap);
    BotPrint(level, "file %s, line %d: %s\n", script->filename, script->line, text);
}

void Lex_ReportError(lex_script_t *script, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    Lex_Report(script, PRT_ERROR, SCFL_NOERRORS, format, ap);
    va_end(ap);
}

__attribute__((format(printf, 2, 3))) static void Lex_ReportWarning(lex_script_t *script, const char *format,
                                                                    ...)
{
    va_list ap;
    va_start(ap, format);
    Lex_Report(script, PRT_WARNING, SCFL_NOWARNINGS, format, ap);
    va_end(ap);
}

// Builds one chain per first byte, longest text first. The links are stored in the table entries
// themselves, so the table must outlive its use by the script, and scripts that share a table
// rebuild the same chains.
static void Lex_BuildPunctuationIndex(lex_script_t *script, lex_punctuation_t *table)
{
    if (!script->punctuationtable)
        script->punctuationtable = (lex_punctuation_t **)BotMemAlloc(256 * sizeof(lex_punctuation_t *));
    // Cleared on each call, since the array is reused and chains of a previous table must not
    // survive.
    memset(script->punctuationtable, 0, 256 * sizeof(lex_punctuation_t *));
    for (lex_punctuation_t *p = table; p->p; p++)
    {
        lex_punctuation_t **link = &script->punctuationtable[(uint8_t)p->p[0]];
        // Passing entries of equal length keeps them in table order. For '>' the chain becomes
        // ">>=", ">=", ">>", ">", so table order doesn't decide whether a longer operator wins.
        while (*link && strlen((*link)->p) >= strlen(p->p))
            link = &(*link)->next;
        p->next = *link;
        *link = p;
    }
}

void Lex_SetPunctuationTable(lex_script_t *script, lex_punctuation_t *table)
{
    // Null selects the default table, whose numbers the P_ constants follow, such as P_MUL and "*"
    // at 26.
    if (!table)
        table = default_punctuations;
    Lex_BuildPunctuationIndex(script, table);
    script->punctuations = table;
}

void Lex_SetFlags(lex_script_t *script, int flags)
{
    script->flags = flags;
}

int Lex_AtEnd(const lex_script_t *script)
{
    // Looks at the raw position only: trailing blanks or comments still count as text, and a token
    // waiting under tokenavailable is not considered.
    return script->script_p >= script->end_p;
}

static void Unquote(char *text, char quote)
{
    // The strlen(text) bytes from text + 1 include the terminator, so the text stays terminated
    // after the shift.
    if (text[0] == quote)
        memmove(text, text + 1, strlen(text));
    // Measured again after the shift; a text of one lone quote is now empty, and the length test
    // keeps the index from going below zero.
    size_t length = strlen(text);
    if (length && text[length - 1] == quote)
        text[length - 1] = 0;
}

void Lex_UnquoteString(char *text)
{
    Unquote(text, '"');
}

void Lex_UnquoteLiteral(char *text)
{
    Unquote(text, '\'');
}

// Blanks are every byte whose signed value is at most 32, which takes in 128-255 as well.
static int Lex_SkipBlank(lex_script_t *script)
{
    // Starts over after each comment, because blanks or another comment may follow it. The result
    // is 0 at the zero byte and 1 when script_p is on the first character of a token.
    for (;;)
    {
        while ((int8_t)*script->script_p <= ' ')
        {
            // The zero byte also passes the blank test, so it has to be caught here before the
            // pointer moves past the end.
            if (!*script->script_p)
                return 0;
            if (*script->script_p == '\n')
                script->line++;
            script->script_p++;
        }
        if (script->script_p[0] == '/' && script->script_p[1] == '/')
        {
            // The newline is left in place for the blank loop above, which counts it.
            while (*script->script_p && *script->script_p != '\n')
                script->script_p++;
            continue;
        }
        if (script->script_p[0] == '/' && script->script_p[1] == '*')
        {
            script->script_p += 2;
            for (;;)
            {
                // A block comment still open at the zero byte is treated as the end of the text,
                // without a message.
                if (!*script->script_p)
                    return 0;
                if (script->script_p[0] == '*' && script->script_p[1] == '/')
                    break;
                if (*script->script_p == '\n')
                    script->line++;
                script->script_p++;
            }
            script->script_p += 2;
            continue;
        }
        return 1;
    }
}

// Letters count on from 10, so 'a' is 10 and 'z' is 35. The -1 for other bytes is what ends the
// digit loop in Lex_ReadEscape.
static int HexDigitValue(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return -1;
}

// After the backslash; *ch gets the character. 0 on an error.
static int Lex_ReadEscape(lex_script_t *script, char *ch)
{
    static const struct
    {
        char escape;
        char value;
    } simple[] = {{'\\', '\\'}, {'n', '\n'}, {'r', '\r'},  {'t', '\t'}, {'v', '\v'}, {'b', '\b'},
                  {'f', '\f'},  {'a', '\a'}, {'\'', '\''}, {'"', '"'},  {'?', '?'}};
    script->script_p++; // the backslash
    char c = *script->script_p;
    for (const auto &s : simple)
        if (s.escape == c)
        {
            *ch = s.value;
            script->script_p++;
            return 1;
        }
    // Digits are consumed to the end of the run even once the value is too large. "\x1234" goes 1,
    // 18, 291, ignores the 4, and ends as 255 with a warning.
    int value = 0;
    if (c == 'x')
    {
        script->script_p++;
        for (int d; (d = HexDigitValue(*script->script_p)) >= 0; script->script_p++)
            if (value <= 255) // saturates: a long run of digits must not overflow
                value = value * 16 + d;
    }
    else if (c >= '0' && c <= '9')
    {
        // Digits without an x are decimal, not octal as in C: "\65" gives 65, the letter A.
        for (; *script->script_p >= '0' && *script->script_p <= '9'; script->script_p++)
            if (value <= 255)
                value = value * 10 + (*script->script_p - '0');
    }
    else
    {
        // script_p stays on the character after the backslash, so a zero byte there is still seen
        // by Lex_ReadQuoted as a missing quote.
        Lex_ReportError(script, "unknown escape char");
        *ch = 0;
        return 1; // the character after the backslash is read again
    }
    if (value > 255)
    {
        Lex_ReportWarning(script, "too large value in escape character");
        value = 255;
    }
    *ch = (char)value;
    return 1;
}

// The token keeps its outer quotes, and adjacent pieces with the same quote become one: "ab" "cd"
// is stored as "abcd" in quotes with subtype 6. Lex_UnquoteString and Lex_UnquoteLiteral take the
// quotes off later.
static int Lex_ReadQuoted(lex_script_t *script, lex_token_t *token, char quote)
{
    token->type = quote == '"' ? TT_STRING : TT_LITERAL;
    int len = 0;
    token->string[len++] = *script->script_p++;
    for (;;)
    {
        // Tested before each step, so the closing quote and the terminator still fit.
        if (len >= MAX_TOKEN - 2)
        {
            Lex_ReportError(script, "string longer than MAX_TOKEN = %d", MAX_TOKEN);
            return 0;
        }
        char c = *script->script_p;
        // With SCFL_NOSTRINGESCAPECHARS a backslash is an ordinary character, and a quote right
        // after it ends the string.
        if (c == '\\' && !(script->flags & SCFL_NOSTRINGESCAPECHARS))
        {
            if (!Lex_ReadEscape(script, &token->string[len]))
                return 0;
            len++;
            continue;
        }
        if (c == quote)
        {
            script->script_p++;
            if (script->flags & SCFL_NOSTRINGWHITESPACES)
                break;
            char *afterquote = script->script_p;
            // Looking ahead may cross newlines and raise the line count, so the line is saved
            // along with the position.
            int line = script->line;
            if (Lex_SkipBlank(script) && *script->script_p == quote)
            {
                script->script_p++; // joined: the second string's opening quote is dropped
                continue;
            }
            // No second piece follows: the blanks are given back so that the next token records
            // them as its own whitespace and crossed lines.
            script->script_p = afterquote;
            script->line = line;
            break;
        }
        if (!c)
        {
            token->string[len] = 0;
            Lex_ReportError(script, "missing trailing quote");
            return 0;
        }
        // A string piece must close on its own line; text over several lines needs adjacent
        // strings, which the look-ahead above joins.
        if (c == '\n')
        {
            token->string[len] = 0;
            Lex_ReportError(script, "newline inside string %s", token->string);
            return 0;
        }
        token->string[len++] = *script->script_p++;
    }
    token->string[len++] = quote;
    token->string[len] = 0;
    token->subtype = len;
    return 1;
}

static int IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The first character is taken untested because Lex_NextToken has already checked that it is a
// letter or underscore; digits are accepted only after it.
static int Lex_ReadIdentifier(lex_script_t *script, lex_token_t *token)
{
    int len = 0;
    token->type = TT_NAME;
    do
    {
        token->string[len++] = *script->script_p++;
        // Checked after the write, so a name has at most 1023 characters and the last array
        // element is left for the terminator.
        if (len >= MAX_TOKEN)
        {
            Lex_ReportError(script, "name longer than MAX_TOKEN = %d", MAX_TOKEN);
            return 0;
        }
    } while (IsNameChar(*script->script_p));
    token->string[len] = 0;
    token->subtype = len;
    return 1;
}

// Fills both values from text that Lex_ScanNumber has already limited to valid digits, prefixes
// and points, so no character is checked again here.
static void Lex_ComputeNumberValue(const char *text, int subtype, uint32_t *intvalue, double *floatvalue)
{
    *intvalue = 0;
    *floatvalue = 0;
    // Tested first because a float also carries a base flag: "0.5" is marked octal as well, but
    // must be read in decimal.
    if (subtype & TT_FLOAT)
    {
        double value = 0;
        // Zero means that no point has been seen. For "12.34" the value reaches 12, the point sets
        // 10, then 3/10 and 4/100 are added.
        double divisor = 0;
        for (const char *p = text; *p; p++)
        {
            if (*p == '.')
            {
                if (divisor != 0)
                {
                    *floatvalue = value;
                    return; // a second point ends the conversion; the integer value stays 0
                }
                divisor = 10;
                continue;
            }
            if (divisor == 0)
                value = value * 10 + (*p - '0');
            else
            {
                value += (*p - '0') / divisor;
                divisor *= 10;
            }
        }
        *floatvalue = value;
        // truncated toward zero; a value past 32 bits (or past every float) saturates
        *intvalue = value < 4294967296.0 ? (uint32_t)value : 0xFFFFFFFFu;
        return;
    }
    uint32_t value = 0; // wraps in 32 bits as the format wants
    // The base prefix is skipped: "0x1F" starts at the 1 and gives 31, "017" gives 1 * 8 + 7 = 15,
    // and a lone "0" leaves nothing to read and stays 0. A decimal 4294967297 wraps to 1.
    if (subtype & TT_DECIMAL)
        for (const char *p = text; *p; p++)
            value = value * 10 + (uint32_t)(*p - '0');
    else if (subtype & TT_HEX)
        for (const char *p = text + 2; *p; p++)
            value = value * 16 + (uint32_t)HexDigitValue(*p);
    else if (subtype & TT_OCTAL)
        for (const char *p = text + 1; *p; p++)
            value = value * 8 + (uint32_t)(*p - '0');
    else if (subtype & TT_BINARY)
        for (const char *p = text + 2; *p; p++)
            value = value * 2 + (uint32_t)(*p - '0');
    *intvalue = value;
    *floatvalue = value;
}

// Adds flags to subtype with |=, so it relies on Lex_NextToken having cleared the token. A sign is
// not part of a number; it comes out as separate punctuation.
static int Lex_ScanNumber(lex_script_t *script, lex_token_t *token)
{
    int len = 0;
    token->type = TT_NUMBER;
    char *p = script->script_p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
    {
        token->string[len++] = *script->script_p++;
        token->string[len++] = *script->script_p++;
        for (char c; (c = *script->script_p),
                     (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');)
        {
            token->string[len++] = *script->script_p++;
            if (len >= MAX_TOKEN)
            {
                Lex_ReportError(script, "hexadecimal number longer than MAX_TOKEN = %d", MAX_TOKEN);
                return 0;
            }
        }
        token->subtype |= TT_HEX;
    }
    else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B'))
    {
        token->string[len++] = *script->script_p++;
        token->string[len++] = *script->script_p++;
        while (*script->script_p == '0' || *script->script_p == '1')
        {
            token->string[len++] = *script->script_p++;
            if (len >= MAX_TOKEN)
            {
                Lex_ReportError(script, "binary number longer than MAX_TOKEN = %d", MAX_TOKEN);
                return 0;
            }
        }
        token->subtype |= TT_BINARY;
    }
    else
    {
        // A leading zero only suggests octal; an 8 or 9 later in the run withdraws it, so "017" is
        // octal and "089" decimal.
        bool octal = *script->script_p == '0';
        bool dot = false;
        // Takes in every point of the run, so "1.2.3" is one token; Lex_ComputeNumberValue decides
        // how much of it counts.
        while ((*script->script_p >= '0' && *script->script_p <= '9') || *script->script_p == '.')
        {
            if (*script->script_p == '.')
                dot = true;
            if (*script->script_p == '8' || *script->script_p == '9')
                octal = false;
            token->string[len++] = *script->script_p++;
            if (len >= MAX_TOKEN - 1)
            {
                Lex_ReportError(script, "number longer than MAX_TOKEN = %d", MAX_TOKEN);
                return 0;
            }
        }
        token->subtype |= octal ? TT_OCTAL : TT_DECIMAL;
        if (dot)
            token->subtype |= TT_FLOAT;
    }
    // Terminated before the suffix is read, so L and U show up only as flags and never reach the
    // digit conversion.
    token->string[len] = 0;
    // Two passes allow one L and one U in either order, as in "10UL" or "10LU". A repeated letter,
    // or a U after a float, is left for the next token.
    for (int i = 0; i < 2; i++)
    {
        char c = *script->script_p;
        if ((c == 'l' || c == 'L') && !(token->subtype & TT_LONG))
        {
            script->script_p++;
            token->subtype |= TT_LONG;
        }
        else if ((c == 'u' || c == 'U') && !(token->subtype & (TT_UNSIGNED | TT_FLOAT)))
        {
            script->script_p++;
            token->subtype |= TT_UNSIGNED;
        }
    }
    Lex_ComputeNumberValue(token->string, token->subtype, &token->intvalue, &token->floatvalue);
    // Leaves each number with exactly one of TT_FLOAT and TT_INTEGER, so a caller can require
    // either.
    if (!(token->subtype & TT_FLOAT))
        token->subtype |= TT_INTEGER;
    return 1;
}

static int Lex_MatchPunctuation(lex_script_t *script, lex_token_t *token)
{
    if (!script->punctuationtable)
        return 0;
    // The chain is ordered longest first, so the first hit is the longest match and the search can
    // stop.
    for (lex_punctuation_t *p = script->punctuationtable[(uint8_t)*script->script_p]; p; p = p->next)
    {
        size_t len = strlen(p->p);
        // The end_p test keeps a match from reaching beyond the script's text.
        if (script->script_p + len <= script->end_p && !strncmp(script->script_p, p->p, len))
        {
            memcpy(token->string, p->p, len + 1);
            script->script_p += len;
            token->type = TT_PUNCTUATION;
            token->subtype = p->n;
            return 1;
        }
    }
    return 0;
}

static int Lex_ReadPrimitive(lex_script_t *script, lex_token_t *token)
{
    int len = 0;
    // Stops before a blank or a semicolon and leaves it unread. Bytes from 128 up are negative as
    // int8_t and end the token too, as they are blanks to Lex_SkipBlank.
    while ((int8_t)*script->script_p > ' ' && *script->script_p != ';')
    {
        if (len >= MAX_TOKEN - 1)
        {
            Lex_ReportError(script, "primitive token longer than MAX_TOKEN = %d", MAX_TOKEN);
            return 0;
        }
        token->string[len++] = *script->script_p++;
    }
    token->string[len] = 0;
    token->type = TT_PRIMITIVE;
    return 1;
}

// Returns 0 both at the end of the text and after a reported error. The token is then cleared or
// partly filled and should not be used.
int Lex_NextToken(lex_script_t *script, lex_token_t *token)
{
    // Hands out the stored token once more without moving script_p; clearing the flag makes the
    // following call read on from the text.
    if (script->tokenavailable)
    {
        script->tokenavailable = 0;
        memcpy(token, &script->token, sizeof(lex_token_t));
        return 1;
    }
    // Position and line from before the blanks; linescrossed below is measured from lastline.
    script->lastscript_p = script->script_p;
    script->lastline = script->line;
    // The readers depend on this: number flags are added to a zero subtype, and the expansion
    // depth and next link start out empty.
    memset(token, 0, sizeof(lex_token_t));
    script->whitespace_p = script->script_p;
    token->whitespace_p = script->script_p;
    if (!Lex_SkipBlank(script))
        return 0;
    script->endwhitespace_p = script->script_p;
    token->endwhitespace_p = script->script_p;
    // Taken before the reader runs, so it is the line the token starts on even when joined strings
    // span several.
    token->line = script->line;
    token->linescrossed = script->line - script->lastline;

    char c = *script->script_p;
    int ok;
    // The order matters. Quotes and numbers are recognised even under SCFL_PRIMITIVE, which then
    // replaces names and punctuation. A point starts a number only before a digit, so ".5" is a
    // number while "..." goes on to punctuation.
    if (c == '"' || c == '\'')
        ok = Lex_ReadQuoted(script, token, c);
    else if ((c >= '0' && c <= '9') || (c == '.' && script->script_p[1] >= '0' && script->script_p[1] <= '9'))
        ok = Lex_ScanNumber(script, token);
    else if (script->flags & SCFL_PRIMITIVE)
        ok = Lex_ReadPrimitive(script, token);
    else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')
        ok = Lex_ReadIdentifier(script, token);
    else if (Lex_MatchPunctuation(script, token))
        ok = 1;
    else
    {
        Lex_ReportError(script, "can't read token");
        return 0;
    }
    if (!ok)
        return 0;
    // Reached only on success; a failed read leaves the previous good token stored.
    memcpy(&script->token, token, sizeof(lex_token_t));
    return 1;
}

static const char *TokenTypeName(int type)
{
    // Indexed by the TT_ token types, so the order must follow their values from 0 to 5.
    static const char *const names[] = {"primitive", "string", "literal", "number", "name", "punctuation"};
    return type >= 0 && type <= TT_PUNCTUATION ? names[type] : "unknown";
}

// "decimal", "hex", "octal" or "binary" (the last one wanted) and the wanted qualifiers.
static void Lex_DescribeNumberFlags(int subtype, char *out, int size)
{
    // Needed when no base flag is wanted: the qualifiers are appended at strlen(out), so out must
    // already be a valid empty string.
    out[0] = 0;
    static const struct
    {
        int flag;
        const char *name;
    } bases[] = {{TT_DECIMAL, "decimal"}, {TT_HEX, "hex"}, {TT_OCTAL, "octal"}, {TT_BINARY, "binary"}},
      qualifiers[] = {
          {TT_LONG, " long"}, {TT_UNSIGNED, " unsigned"}, {TT_FLOAT, " float"}, {TT_INTEGER, " integer"}};
    // Each hit overwrites the one before, while the qualifiers below add to the text.
    for (const auto &b : bases)
        if (subtype & b.flag)
            snprintf(out, size, "%s", b.name);
    for (const auto &q : qualifiers)
        if (subtype & q.flag)
            snprintf(out + strlen(out), size - strlen(out), "%s", q.name);
}

// Returns 1 on a mismatch, the reverse of the reading methods, and leaves message untouched on a
// match. The subtype is ignored for strings, literals, names and primitives.
int Lex_TokenKindMismatch(const lex_token_t *token, int type, int subtype, bool briefPunctuation,
                          char *message, int size)
{
    if (token->type != type)
    {
        snprintf(message, size, "expected a %s, found %s", TokenTypeName(type), token->string);
        return 1;
    }
    // All wanted flags must be present, but extra ones are accepted: 0 takes any number and
    // TT_INTEGER takes "10UL". Wanting TT_DECIMAL and TT_INTEGER on "0x1F" gives "expected decimal
    // integer, found 0x1F".
    if (token->type == TT_NUMBER && (token->subtype & subtype) != subtype)
    {
        char wanted[128];
        Lex_DescribeNumberFlags(subtype, wanted, sizeof wanted);
        snprintf(message, size, "expected %s, found %s", wanted, token->string);
        return 1;
    }
    if (token->type == TT_PUNCTUATION)
    {
        if (subtype < 0)
        {
            snprintf(message, size, "BUG: wrong punctuation subtype");
            return 1;
        }
        if (token->subtype != subtype)
        {
            // Looked up in the default table even if the script uses another; a number not in it
            // prints as empty text.
            const char *text = Lex_PunctuationText(subtype);
            if (briefPunctuation)
                snprintf(message, size, "found %s", token->string);
            else
                snprintf(message, size, "expected %s, found %s", text ? text : "", token->string);
            return 1;
        }
    }
    return 0;
}

// The token is consumed even when it doesn't match, and it stays in *token for the caller.
int Lex_RequireTokenKind(lex_script_t *script, int type, int subtype, lex_token_t *token)
{
    if (!Lex_NextToken(script, token))
    {
        Lex_ReportError(script, "couldn't read expected token");
        return 0;
    }
    char message[MAX_TOKEN_MESSAGE];
    if (Lex_TokenKindMismatch(token, type, subtype, false, message, sizeof message))
    {
        // Passed through "%s" because the message quotes script text, where a percent sign would
        // otherwise be taken as a format.
        Lex_ReportError(script, "%s", message);
        return 0;
    }
    return 1;
}
