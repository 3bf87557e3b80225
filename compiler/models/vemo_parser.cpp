// Model library text parser: whitespace-separated tokens with quotes, line tracking and typed reads.
#include <cstdlib>
#include <cstring>

#include "compiler/models/vemo.h"

// Bytes up to 32 read as signed values are white space, so 128-255 separate tokens too.
static bool IsWhite(char c)
{
    return static_cast<signed char>(c) <= 32;
}

// The text is not copied, so the buffer must outlive the parser. It needs no terminator, since
// reading stops at the end pointer.
vemo_parser_t *VemoParserCreate(const void *buffer, int size)
{
    if (!buffer || size <= 0)
        return nullptr;
    vemo_parser_t *parser = static_cast<vemo_parser_t *>(VemoAlloc(sizeof(vemo_parser_t)));
    if (!parser)
        return nullptr;
    parser->token = static_cast<char *>(VemoAlloc(VEMO_TOKEN_SIZE));
    if (!parser->token)
    {
        VemoFree(parser);
        return nullptr;
    }
    parser->text = static_cast<const char *>(buffer);
    parser->size = size;
    parser->tokenCapacity = VEMO_TOKEN_SIZE;
    parser->position = parser->text;
    parser->end = parser->text + size;
    parser->line = 1;
    return parser;
}

// Releases the parser and its token only; the text buffer stays with the caller.
void VemoParserFree(vemo_parser_t *parser)
{
    if (!parser)
        return;
    VemoFree(parser->token);
    VemoFree(parser);
}

// Tokens longer than the buffer are cut; the rest of the word is still consumed.
static void AppendTokenChar(vemo_parser_t *parser, char c)
{
    // The last byte is kept for the terminator.
    if (parser->tokenLength < parser->tokenCapacity - 1)
        parser->token[parser->tokenLength++] = c;
}

int VemoParserReadToken(vemo_parser_t *parser, int allowLineBreaks, int handleQuotes)
{
    if (!parser || !parser->text || parser->position < parser->text || parser->position >= parser->end)
        return 0;
    parser->tokenLength = 0;
    parser->token[0] = 0;
    // Saved so that a read refused at a line break can be undone. The parser then stays before the
    // break until a call that allows line breaks.
    const char *skipStart = parser->position;
    int skipLine = parser->line;
    bool crossedLine = false;
    while (parser->position < parser->end && IsWhite(*parser->position))
    {
        if (*parser->position == '\n')
        {
            parser->line++;
            crossedLine = true;
        }
        parser->position++;
    }
    // The line number goes back with the position, or every line end looked at twice would count twice.
    if (crossedLine && !allowLineBreaks)
    {
        parser->position = skipStart;
        parser->line = skipLine;
        return 0;
    }
    if (parser->position >= parser->end)
        return 0;
    if (handleQuotes && *parser->position == '"')
    {
        // Quoted text may hold spaces and line breaks, and "" counts as a token of length zero.
        // Without a closing quote it runs to a zero byte or the end of the text.
        parser->position++;
        while (parser->position < parser->end)
        {
            char c = *parser->position;
            if (c == '"')
            {
                parser->position++;
                break;
            }
            if (c == 0)
                break;
            if (c == '\n')
                parser->line++;
            // Only a backslash before a quote is special; any other backslash is kept, as in file
            // paths.
            if (c == '\\' && parser->position + 1 < parser->end && parser->position[1] == '"')
            {
                AppendTokenChar(parser, '"');
                parser->position += 2;
                continue;
            }
            AppendTokenChar(parser, c);
            parser->position++;
        }
    }
    else
    {
        // A quote inside a word is an ordinary character: ab"c d" reads as ab"c and then d".
        while (parser->position < parser->end && !IsWhite(*parser->position))
            AppendTokenChar(parser, *parser->position++);
    }
    parser->token[parser->tokenLength] = 0;
    return 1;
}

// The result is the parser's single token buffer, which the next read overwrites; copy it to keep
// it.
const char *VemoParserNextToken(vemo_parser_t *parser)
{
    return VemoParserReadToken(parser, 1, 1) ? parser->token : nullptr;
}

const char *VemoParserGetToken(vemo_parser_t *parser, int allowLineBreaks)
{
    return VemoParserReadToken(parser, allowLineBreaks, 1) ? parser->token : nullptr;
}

void VemoParserSkipLine(vemo_parser_t *parser)
{
    // Stops before the line break, not after it. Quotes are off, so an unclosed quote cannot pull
    // in the following lines.
    while (VemoParserReadToken(parser, 0, 0))
    {
    }
}

// Reads the opening brace itself, then counts: "{ a { b } c }" goes through depths 1, 2, 1 and 0.
// Braces count only as whole tokens, so "{a" changes nothing. Text that ends before the closing
// brace gives 0.
int VemoParserSkipBlock(vemo_parser_t *parser)
{
    const char *token = VemoParserGetToken(parser, 1);
    if (!token || strcmp(token, "{"))
        return 0;
    int depth = 1;
    while ((token = VemoParserGetToken(parser, 1)) != nullptr)
    {
        if (!strcmp(token, "{"))
            depth++;
        else if (!strcmp(token, "}") && --depth == 0)
            return 1;
    }
    return 0;
}

// The token is used up even when it does not match.
int VemoParserExpect(vemo_parser_t *parser, int allowLineBreaks, const char *text)
{
    const char *token = VemoParserGetToken(parser, allowLineBreaks);
    return token && text && !strcmp(token, text);
}

int VemoParserGetInt(vemo_parser_t *parser, int *out)
{
    const char *token = VemoParserGetToken(parser, 0);
    if (out)
        *out = token ? atoi(token) : 0;
    // Tells whether a token was found on this line, not whether it was a number: "abc" stores 0
    // and answers 1.
    return token != nullptr;
}

int VemoParserGetFloat(vemo_parser_t *parser, float *out)
{
    const char *token = VemoParserGetToken(parser, 0);
    if (out)
        *out = token ? static_cast<float>(atof(token)) : 0.0f;
    return token != nullptr;
}

static int GetFloats(vemo_parser_t *parser, float *out, int count)
{
    for (int i = 0; i < count; i++)
        if (!VemoParserGetFloat(parser, &out[i]))
        {
            // Leaves no half-read vector: a line holding only "1 2" gives 0 0 0 for three values,
            // though both tokens are used up.
            for (int j = 0; j < count; j++)
                out[j] = 0;
            return 0;
        }
    return 1;
}

int VemoParserGetVec3(vemo_parser_t *parser, vec3_t out)
{
    return GetFloats(parser, out, 3);
}

int VemoParserGetVec2(vemo_parser_t *parser, vec2_t out)
{
    return GetFloats(parser, out, 2);
}
