// Chat vocabulary: synonym groups and match templates, and the text routines chat code uses.
#pragma once

struct bot_chat_match_t;
struct pc_source_t;

constexpr int MAX_CHAT_MESSAGE = 256; // the chat code's buffers, terminator included
constexpr int MAX_CONTEXT_LEVELS = 31;

// The pieces of a match template: a variable, or alternative strings.
enum
{
    MT_VARIABLE = 1,
    MT_STRING = 2,
};

struct bot_match_string_t
{
    char *string;
    bot_match_string_t *next;
};

struct bot_match_piece_t
{
    int type;
    bot_match_string_t *firststring;
    int variable;
    bot_match_piece_t *next;
};

// Pieces separated by ","; 1 when read, 0 on an error (what was read stays on *first for
// the caller to free).
int BotReadMatchPieces(pc_source_t *source, bot_match_piece_t **first);
void BotFreeMatchPieces(bot_match_piece_t *piece);
// The pieces applied to the match record's text, its variables reset first; 1 when they match.
int BotMatchPieces(bot_chat_match_t *match, const bot_match_piece_t *first);

// Whole-word occurrence of the word, or null.
const char *BotFindWord(const char *text, const char *word, int caseSensitive);
void BotSubstituteSynonymsIn(char *text, int size, int context);
void BotSubstituteWeightedSynonyms(char *text, int size, int context);
void BotSubstituteReplySynonyms(char *text, int size, int context);

// Loaders: 1 on success (the previous vocabulary freed first).
int BotLoadSynonyms(const char *filename);
int BotLoadMatchTemplates(const char *filename);
void BotFreeChatVocabulary();
