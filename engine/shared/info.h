// Info strings: "\key\value" pairs in one line of text, normal and big.
#pragma once
#include "engine/shared/msg.h" // BIG_INFO_STRING

constexpr int MAX_INFO_STRING = 1024; // a normal info string holds fewer characters
constexpr int MAX_INFO_KEY = 1024;
constexpr int MAX_INFO_VALUE = 1024;
constexpr int BIG_INFO_KEY = 8192; // buffers of Info_TakePair
constexpr int BIG_INFO_VALUE = 8192;
constexpr int INFO_PRINT_KEY_WIDTH = 20;
constexpr int INFO_PRINT_MAX = 511; // characters of a key or value shown by Info_PrintPairs

// The value, or "" (absent key, no value, null argument). Keys compare without regard to
// case. Two static buffers are used in turn. More than 8191 characters is a drop error.
const char *Info_ValueForKey(const char *info, const char *key);
// Reads the next pair at *cursor into key and value (each BIG_INFO_KEY characters) and
// advances the cursor to the '\\' before the next key or to the end.
void Info_TakePair(const char **cursor, char *key, char *value);
// Removes the first pair whose key equals key exactly.
void Info_RemoveKey(char *info, const char *key);
void Info_RemoveKey_Big(char *info, const char *key);
// info is a MAX_INFO_STRING buffer; the changed pair goes to the front. Returns false (with
// the string unchanged) when refused for a character or for length.
bool Info_SetValueForKey(char *info, const char *key, const char *value);
// info is a BIG_INFO_STRING buffer; the changed pair goes to the end.
bool Info_SetValueForKey_Big(char *info, const char *key, const char *value);
// Prints the pairs as a table, keys padded to 20 characters.
void Info_PrintPairs(const char *info);
