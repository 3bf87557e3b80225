// Script text: the token reader, block and line skipping, and squeezing comments out.
#include "engine/shared/script_text.h"

// Reads script text token by token through a cursor the caller owns, and squeezes comments and
// spare blanks out of a text in place. Every token read returns this one shared buffer, so a token
// must be used or copied before the next read; skipping a block overwrites it too. The reader sets
// the cursor to null once no token is left, and the reading and skipping calls accept a null
// cursor. The squeezer keeps its own state and leaves the buffer alone.
static char com_token[MAX_TOKEN_CHARS];

static inline bool IsBlank(char c)
{
    // The cast keeps bytes above 127 from counting as blanks where char is signed.
    return (unsigned char)c <= ' ';
}

char *Com_ReadToken(const char **cursor, bool allowLineBreaks)
{
    com_token[0] = 0;
    if (!cursor || !*cursor)
        return com_token;

    const char *p = *cursor;
    bool passedLineEnd = false;
    for (;;)
    {
        while (*p && IsBlank(*p))
        {
            if (*p == '\n')
                passedLineEnd = true;
            p++;
        }
        if (!*p)
        {
            *cursor = nullptr;
            return com_token;
        }
        if (passedLineEnd && !allowLineBreaks)
        {
            *cursor = p; // the token on the next line is left for a later read
            return com_token;
        }
        if (p[0] == '/' && p[1] == '/')
        {
            while (*p && *p != '\n')
                p++;
            continue;
        }
        if (p[0] == '/' && p[1] == '*')
        {
            p += 2;
            // Line ends in here do not set passedLineEnd, so a token after the closing mark still
            // counts as being on the same line.
            while (*p && !(p[0] == '*' && p[1] == '/'))
                p++;
            if (*p)
                p += 2;
            continue;
        }
        break;
    }

    int len = 0;
    if (*p == '"')
    {
        p++;
        while (*p && *p != '"')
        {
            // An overlong token is cut but still consumed to its end, so the next read does not
            // start in its middle.
            if (len < MAX_TOKEN_CHARS - 1)
                com_token[len++] = *p;
            p++;
        }
        if (*p == '"')
            p++;
    }
    else
    {
        while (*p && !IsBlank(*p))
        {
            if (len < MAX_TOKEN_CHARS - 1)
                com_token[len++] = *p;
            p++;
        }
    }
    com_token[len] = 0;
    *cursor = p;
    return com_token;
}

char *Com_ReadTokenAnyLine(const char **cursor)
{
    return Com_ReadToken(cursor, true);
}

void Com_SkipBlock(const char **cursor)
{
    int depth = 0;
    bool first = true;
    do
    {
        const char *token = Com_ReadToken(cursor, true);
        // "{ a { b } }" takes depth through 1, 2, 1 and 0, leaving the cursor after the last
        // brace. A brace joined to other characters, as in "{a", is not counted.
        if (token[0] && !token[1])
        {
            if (token[0] == '{')
                depth++;
            else if (token[0] == '}')
                depth--;
        }
        if (first && depth != 1)
            return; // a block must open with "{"
        first = false;
    } while (depth > 0 && cursor && *cursor);
}

void Com_SkipToLineEnd(const char **cursor)
{
    if (!cursor || !*cursor)
        return;
    const char *p = *cursor;
    while (*p && *p != '\n')
        p++;
    // At the end of the text the cursor stays on the terminator, and the next token read turns it
    // into null.
    if (*p == '\n')
        p++;
    *cursor = p;
}

// Output state of Com_SqueezeText: a blank and a line end may be pending.
struct squeeze_t
{
    char *out;
    bool blank;
    bool lineEnd;
};

// A line end: the first of a run waits for the next character, later ones are written now.
static void SqueezeLineEnd(squeeze_t *s)
{
    // In "a\n\n\nb" the second and third ends are written at once and the first together with 'b',
    // so blank lines between text survive.
    if (s->lineEnd)
        *s->out++ = '\n';
    s->lineEnd = true;
    s->blank = false;
}

// Length of a line end at p ("\r\n" counts as one), 0 when none.
static int LineEndAt(const char *p)
{
    if (p[0] == '\r')
        return p[1] == '\n' ? 2 : 1;
    return p[0] == '\n' ? 1 : 0;
}

int Com_SqueezeText(char *text)
{
    const char *in = text;
    squeeze_t s = {text, false, false};
    while (*in)
    {
        int eol = LineEndAt(in);
        if (eol)
        {
            SqueezeLineEnd(&s);
            in += eol;
        }
        else if (*in == ' ' || *in == '\t')
        {
            if (!s.lineEnd)
                s.blank = true;
            in++;
        }
        else if (in[0] == '/' && in[1] == '/')
        {
            while (*in && !LineEndAt(in))
                in++;
        }
        else if (in[0] == '/' && in[1] == '*')
        {
            in += 2;
            if (!s.lineEnd)
                s.blank = true;
            while (*in && !(in[0] == '*' && in[1] == '/'))
            {
                int inner = LineEndAt(in);
                if (inner)
                {
                    SqueezeLineEnd(&s);
                    in += inner;
                }
                else
                    in++;
            }
            if (*in)
                in += 2;
        }
        else
        {
            // A pending mark stands for input already consumed, so the output never overtakes the
            // input in the shared buffer. Marks still pending when the text ends are dropped.
            if (s.lineEnd)
                *s.out++ = '\n';
            else if (s.blank)
                *s.out++ = ' ';
            s.lineEnd = s.blank = false;
            if (*in == '"')
            {
                *s.out++ = *in++;
                while (*in && *in != '"')
                    *s.out++ = *in++;
                if (*in)
                    *s.out++ = *in++;
            }
            else
                *s.out++ = *in++;
        }
    }
    *s.out = 0;
    return (int)(s.out - text);
}
