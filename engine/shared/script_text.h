// Reading script text: tokens, blocks, line ends, and squeezing comments out of a text.
#pragma once

constexpr int MAX_TOKEN_CHARS = 1024; // the token buffer; at most 1023 characters are kept

// Next token into the shared token buffer (returned). Without line breaks allowed, a token
// on a later line is not consumed and the empty token is returned. The cursor becomes null
// at the end of the text.
char *Com_ReadToken(const char **cursor, bool allowLineBreaks);
// Com_ReadToken with line breaks allowed.
char *Com_ReadTokenAnyLine(const char **cursor);
// Skips a "{ ... }" block with nesting; a first token other than "{" ends it at once.
void Com_SkipBlock(const char **cursor);
// Moves the cursor past the next '\n', or to the end.
void Com_SkipToLineEnd(const char **cursor);
// Removes comments and collapses blanks in place, keeping line ends; returns the new length.
int Com_SqueezeText(char *text);

// Forms for callers that hold a writable cursor.
inline char *Com_ReadToken(char **cursor, bool allowLineBreaks)
{
    return Com_ReadToken(const_cast<const char **>(cursor), allowLineBreaks);
}
inline char *Com_ReadTokenAnyLine(char **cursor)
{
    return Com_ReadTokenAnyLine(const_cast<const char **>(cursor));
}
inline void Com_SkipBlock(char **cursor)
{
    Com_SkipBlock(const_cast<const char **>(cursor));
}
inline void Com_SkipToLineEnd(char **cursor)
{
    Com_SkipToLineEnd(const_cast<const char **>(cursor));
}
