// Chat internals shared by the chat states and the reply chats: lines, states, reading and
// constructing chat messages.
#pragma once
#include "engine/botlib/ai/ai_chat_text.h"

struct bot_chat_match_t;
struct bot_console_message_t;
struct bot_chat_t;
struct pc_source_t;

constexpr float CHAT_RECENT_TIME = 20; // seconds a used line rests
constexpr char ESCAPE_CHAR = 0x01;     // starts and ends a variable or random reference

// One chat line in the internal form, with the time until which it counts as used.
struct bot_chat_line_t
{
    char *chatmessage;
    float time;
    bot_chat_line_t *next;
};

struct bot_chat_state_t
{
    int gender;
    int client;
    char name[32];
    char chatmessage[MAX_CHAT_MESSAGE];
    int handle;
    bot_console_message_t *firstmessage, *lastmessage;
    int numconsolemessages;
    bot_chat_t *chat;
};

float BotChatTime();
// The state of a handle 1-64, or null (printed).
bot_chat_state_t *BotChatStateOf(int handle);
// "{ message; message; ... }" pushed newest first onto *first, each resting until time.
int BotReadChatLines(pc_source_t *source, bot_chat_line_t **first, int *count, float time);
void BotFreeChatLines(bot_chat_line_t *line);
// Expands a line into the state's chat message (random references up to 10 passes).
void BotBuildChatMessage(bot_chat_state_t *cs, const char *line, int mcontext, const bot_chat_match_t *match,
                         int vcontext, int reply);
// The caller's variables appended to the match text, each recorded as its variable.
void BotAppendChatVariables(bot_chat_match_t *match, const char *const vars[]);
// With bot_developer set: random references naming no list are written to the log.
void BotCheckChatMessageIntegrety(const bot_chat_line_t *lines);
void BotStripTildes(char *text);

// Reply chats, loaded at chat start-up unless "nochat" is set, freed at shutdown.
void BotLoadReplyChats();
void BotFreeReplyChats();
