// Chat vocabulary: synonym groups and match templates, and the text routines chat code uses.
#pragma once

constexpr int MAX_CHAT_MESSAGE = 256; // the chat code's buffers, terminator included
constexpr int MAX_CONTEXT_LEVELS = 31;

// Whole-word occurrence of the word, or null.
const char *BotFindWord(const char *text, const char *word, int caseSensitive);
// Replaces whole words in a buffer of size bytes; a replacement that would not fit is skipped.
void BotSwapWords(char *text, int size, const char *word, const char *replacement);
void BotSubstituteSynonymsIn(char *text, int size, int context);
void BotSubstituteWeightedSynonyms(char *text, int size, int context);
void BotSubstituteReplySynonyms(char *text, int size, int context);

// Loaders: 1 on success (the previous vocabulary freed first).
int BotLoadSynonyms(const char *filename);
int BotLoadMatchTemplates(const char *filename);
void BotFreeChatVocabulary();
