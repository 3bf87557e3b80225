// Script tokenizer: white-space separated and quoted tokens, comments, line counts and "$include".
#pragma once

constexpr int MAX_INCLUDES = 8; // include stack entries; entry 0 unused
constexpr int MAXTOKEN = 1024;  // token buffer, terminator included

struct script_file_t
{
    char name[1024];
    char *buffer;    // whole file, or the caller's memory
    char *position;  // read position
    char *end;       // end of data
    int line;        // starts at 1
    bool fromMemory; // buffer belongs to the caller
};

extern char token[MAXTOKEN]; // the current token, always terminated
extern int scriptLine;       // line of the active entry, for messages
extern bool endOfScript;
extern bool tokenReady; // set by PushBackToken

// Resets the stack and opens the index-th search-path match of name (-1: a real file path).
void OpenScript(const char *name, int index);
// Makes the caller's memory the only stream ("memory buffer"); the buffer stays the caller's.
void ParseFromMemoryBuffer(const char *buffer, int length);
// Next token into token; false at the end of the script (fatal when crossLine is false there).
bool ReadToken(bool crossLine);
// The next ReadToken returns the current token again.
void PushBackToken();
// True when another token follows on the current line.
bool MoreTokensOnLine();
// Reads a token (crossing lines); anything else than text is fatal.
void MatchToken(const char *text);
// "(", n numbers on the line, ")".
void ParseFloatRow(int n, float *out);
// "(", rows rows of n numbers, ")".
void ParseFloatGrid(int rows, int n, float *out);
// Name of the active script entry ("" when none).
const char *CurrentScriptName();
