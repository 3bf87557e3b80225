// Script tokenizer over an include stack of files or one memory buffer.
#include <cstdlib>
#include <cstring>

#include "compiler/core/common_lib.h"
#include "compiler/core/output.h"
#include "compiler/core/tokenizer.h"
#include "compiler/core/vfs.h"

// Splits script text into tokens, delivering each through the global token buffer with its line in
// scriptLine. Input comes from a stack of entries: OpenScript or ParseFromMemoryBuffer resets it
// to one entry, "$include" pushes another, and the end of an included file pops back to its
// includer. ReadToken drives all of this, and the matching and number-row helpers are built on it.
// Since the state is global, one script is read at a time and a token must be copied before the
// next read if it is still needed.
char token[MAXTOKEN];
int scriptLine;
bool endOfScript;
bool tokenReady;

static script_file_t includeStack[MAX_INCLUDES];
static script_file_t *activeScript; // active entry; null before the first stream

const char *CurrentScriptName()
{
    return activeScript ? activeScript->name : "";
}

static void PushScriptFile(const char *name, int index)
{
    // Entry 0 is never used, so seven scripts can be open at once with MAX_INCLUDES at 8.
    if (activeScript == &includeStack[MAX_INCLUDES - 1])
        FatalError("script file exceeded MAX_INCLUDES");
    activeScript = activeScript ? activeScript + 1 : &includeStack[1];
    snprintf(activeScript->name, sizeof(activeScript->name), "%s", PrefixBasePath(name));
    activeScript->fromMemory = false;

    char *buffer = nullptr;
    int size = LoadFileByIndex(activeScript->name, &buffer, index);
    // A script that is not found is reported, not fatal: the entry keeps a null buffer, for which
    // ReadToken returns false.
    if (size == -1)
    {
        free(buffer);
        buffer = nullptr;
        size = 0;
        LevelPrintf(PRINT_INFO, "Script file %s was not found\n", activeScript->name);
    }
    else if (index > 0)
        LevelPrintf(PRINT_INFO, "entering %s (%d)\n", activeScript->name, index + 1);
    else
        LevelPrintf(PRINT_INFO, "entering %s\n", activeScript->name);

    activeScript->buffer = buffer;
    // Each entry counts its own lines, so the includer's number is still there when its include
    // ends.
    activeScript->line = scriptLine = 1;
    activeScript->position = buffer;
    activeScript->end = buffer ? buffer + size : nullptr;
}

// Releases the buffers of entries that were never read to their end.
static void DiscardStreams()
{
    for (int i = 1; i < MAX_INCLUDES; i++)
    {
        // Memory given by the caller is skipped. Entries read to their end already have a null
        // buffer, so nothing is freed twice.
        if (!includeStack[i].fromMemory)
            free(includeStack[i].buffer);
        includeStack[i].buffer = nullptr;
        includeStack[i].fromMemory = false;
    }
    activeScript = nullptr;
}

void OpenScript(const char *name, int index)
{
    // Discarding comes first because it clears activeScript, which makes the push start again at
    // entry 1.
    DiscardStreams();
    PushScriptFile(name, index);
    // A token pushed back from the previous script would otherwise be returned as the first one of
    // this script.
    tokenReady = false;
    endOfScript = false;
}

// The text is not copied: it must stay valid while tokens are read from it. No terminator is
// needed, as reading stops at length.
void ParseFromMemoryBuffer(const char *buffer, int length)
{
    DiscardStreams();
    activeScript = &includeStack[1];
    snprintf(activeScript->name, sizeof(activeScript->name), "memory buffer");
    activeScript->buffer = const_cast<char *>(buffer);
    activeScript->fromMemory = true;
    activeScript->line = scriptLine = 1;
    activeScript->position = activeScript->buffer;
    activeScript->end = activeScript->buffer + length;
    endOfScript = false;
    tokenReady = false;
}

[[noreturn]] static void IncompleteLine()
{
    FatalError("Line %i is incomplete\n", scriptLine);
}

// End of the active entry: back to the including script, or the end of the whole script.
static bool FinishScriptEntry(bool crossLine)
{
    // A caller that demanded a token on the current line cannot go on at the end of the data.
    if (!crossLine)
        IncompleteLine();
    // The caller's buffer is left alone, and the position stays at the end, so further reads
    // return false again.
    if (activeScript->fromMemory)
    {
        endOfScript = true;
        return false;
    }
    if (!activeScript->buffer)
        LevelPrintf(PRINT_INFO, "WARNING: Attempt to free already freed script buffer\n");
    else
        free(activeScript->buffer);
    activeScript->buffer = nullptr;
    activeScript->end = activeScript->position = nullptr;
    if (activeScript == &includeStack[1])
    {
        endOfScript = true;
        return false;
    }
    // Resumes the includer just after its "$include" name. The read below continues there, so the
    // caller gets the next token without noticing the change of file.
    activeScript--;
    scriptLine = activeScript->line;
    LevelPrintf(PRINT_INFO, "returning to %s\n", activeScript->name);
    return ReadToken(crossLine);
}

static void CountLine()
{
    activeScript->line++;
    scriptLine = activeScript->line;
}

bool ReadToken(bool crossLine)
{
    if (!activeScript || !activeScript->buffer)
        return false;
    // Tested before the end of data, so that a pushed-back last token is still delivered.
    if (tokenReady)
    {
        tokenReady = false;
        return true;
    }
    if (activeScript->position >= activeScript->end)
        return FinishScriptEntry(crossLine);

    for (;;) // skip space and comments
    {
        // Every byte up to 32 counts as space. The unsigned cast keeps bytes above 127 from
        // looking negative and being skipped too.
        while (static_cast<unsigned char>(*activeScript->position) <= 32)
        {
            if (activeScript->position >= activeScript->end)
                return FinishScriptEntry(crossLine);
            if (*activeScript->position++ == '\n')
            {
                if (!crossLine)
                    IncompleteLine();
                CountLine();
            }
            // Checked again after the advance, before the loop condition reads the next byte,
            // which may lie beyond the data.
            if (activeScript->position >= activeScript->end)
                return FinishScriptEntry(crossLine);
        }
        const char *p = activeScript->position;
        bool lineComment =
            *p == ';' || *p == '#' || (p[0] == '/' && p + 1 < activeScript->end && p[1] == '/');
        bool blockComment = p[0] == '/' && p + 1 < activeScript->end && p[1] == '*';
        if (!lineComment && !blockComment)
            break;
        // A comment ends the line for a caller that must stay on it, even a block comment with
        // more text behind it.
        if (!crossLine)
            IncompleteLine();
        if (lineComment)
        {
            while (activeScript->position < activeScript->end && *activeScript->position++ != '\n')
            {
            }
            // The line feed has been consumed with the comment, so it is counted here; a comment
            // that ends the data may have none.
            if (activeScript->position[-1] == '\n')
                CountLine();
        }
        else
        {
            activeScript->position += 2;
            while (activeScript->position < activeScript->end &&
                   !(activeScript->position[0] == '*' && activeScript->position + 1 < activeScript->end &&
                     activeScript->position[1] == '/'))
            {
                if (*activeScript->position++ == '\n')
                    CountLine();
            }
            if (activeScript->position < activeScript->end)
                activeScript->position += 2; // over the "*/"; an unclosed comment ends the data
        }
        if (activeScript->position >= activeScript->end)
            return FinishScriptEntry(crossLine);
    }

    char *out = token;
    if (*activeScript->position == '"')
    {
        activeScript->position++; // quoted token: spaces, line feeds and comment marks belong to it
        while (activeScript->position < activeScript->end && *activeScript->position != '"')
        {
            // Leaves room for the terminator: 1023 characters fit, and one more is fatal.
            if (out == &token[MAXTOKEN - 1])
                FatalError("Token too large on line %i\n", scriptLine);
            *out++ = *activeScript->position++;
        }
        if (activeScript->position < activeScript->end)
            activeScript->position++; // the closing quote
    }
    else
    {
        // A semicolon ends a token, but "#" and "//" inside one do not: "a//b" is one token, while
        // "a;b" gives "a" and the rest of the line is a comment.
        while (activeScript
                   ->position<activeScript->end &&static_cast<unsigned char>(*activeScript->position)> 32 &&
               *activeScript->position != ';')
        {
            if (out == &token[MAXTOKEN - 1])
                FatalError("Token too large on line %i\n", scriptLine);
            *out++ = *activeScript->position++;
        }
    }
    *out = 0;

    if (!strcmp(token, "$include"))
    {
        // The file name must follow on the same line; a line feed before it is fatal.
        ReadToken(false);
        // scripts come from third parties: an include may not leave the search path
        if (!IsSafeContentPath(token))
            LevelPrintf(PRINT_WARNING, "WARNING: $include %s refused: absolute or climbing path\n", token);
        else
            PushScriptFile(token, 0);
        // Returns the first token of the included file, or, after a refusal, the one that follows
        // the name.
        return ReadToken(crossLine);
    }
    return true;
}

// Sets a flag and stores no text, so a single token can be pushed back and token must not be
// changed before the next read.
void PushBackToken()
{
    tokenReady = true;
}

bool MoreTokensOnLine()
{
    int oldLine = scriptLine;
    if (!ReadToken(true))
        return false;
    PushBackToken();
    return oldLine == scriptLine;
}

void MatchToken(const char *text)
{
    ReadToken(true);
    if (strcmp(token, text))
        FatalError("MatchToken( \"%s\" ) failed at line %i in file %s", text, scriptLine,
                   CurrentScriptName());
}

void ParseFloatRow(int n, float *out)
{
    MatchToken("(");
    for (int i = 0; i < n; i++)
    {
        // The numbers must share the line of the opening bracket, while the closing one may come
        // on a later line.
        ReadToken(false);
        out[i] = static_cast<float>(ParseNumber(token));
    }
    MatchToken(")");
}

// Rows are stored one after another: with n = 3, row 1 starts at out[3]. The caller provides room
// for rows * n floats.
void ParseFloatGrid(int rows, int n, float *out)
{
    MatchToken("(");
    for (int i = 0; i < rows; i++)
        ParseFloatRow(n, out + i * n);
    MatchToken(")");
}
