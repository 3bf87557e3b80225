// Completion of the word at the end of an edit line: commands, cvars, key names, file names.
#pragma once

constexpr int EDIT_LINE_SIZE = 256;     // text of an edit line, at most 255 characters
constexpr int COMPLETION_PREFIX = 1024; // common prefix of the matches

// One-line edit field (console input, chat line, completion).
struct edit_line_t
{
    int cursor;
    int scroll; // first visible character
    int width;  // visible characters
    char text[EDIT_LINE_SIZE];
};

// Empties the text, cursor and scroll to 0; the width stays.
void Com_ClearEditLine(edit_line_t *line);
// Completes the line's last word with commands and cvars allowed.
void Com_CompleteEditLine(edit_line_t *line);
