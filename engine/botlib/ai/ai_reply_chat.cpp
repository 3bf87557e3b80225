// Reply chats: blocks of keys a console message must satisfy, a priority and the lines a bot
// answers with; loading with the key-set warnings, and choosing and constructing a reply.
#include <cstring>

#include "engine/botlib/ai/ai_chat_local.h"
#include "engine/botlib/ai/bl_ai.h"
#include "engine/botlib/bl_libvar.h"
#include "engine/botlib/bl_memory.h"
#include "engine/botlib/bl_random.h"
#include "engine/botlib/botlib_local.h"
#include "engine/botlib/script/bl_precompiler.h"
#include "engine/shared/botlib_api.h"
#include "engine/shared/k_string.h"

// Reads reply blocks from a script into the replychats list, then picks and builds a bot's answer
// to a console message. BotLoadReplyChats parses the whole file before the list is put in place,
// and BotComposeReplyChat walks that list, testing the keys through BotReplyChatAccepts and
// drawing a line through BotPickReplyLine. The winner is the accepted block of highest priority
// that still has a free line, and its text is built into the bot's chat state. Line times live in
// the shared list, so a line used by one bot is held back for the others too.
enum
{
    RCKEY_AND = 0x1,       // the block is refused unless the key holds
    RCKEY_NOT = 0x2,       // the block is refused when the key holds
    RCKEY_NAME = 0x4,      // the message holds the bot's name
    RCKEY_STRING = 0x8,    // the message holds the key string as a word
    RCKEY_TEMPLATE = 0x10, // the key's pieces match the message
    RCKEY_BOTNAMES = 0x20, // the bot's name is in the key's list
    RCKEY_FEMALE = 0x40,
    RCKEY_MALE = 0x80,
    RCKEY_NEUTER = 0x100,
};

// Chat-state genders as the module sets them.
enum
{
    CHAT_GENDERLESS = 0,
    CHAT_GENDERFEMALE = 1,
    CHAT_GENDERMALE = 2,
};

// BotPickReplyLine treats a line as free once its time is at or before the chat clock, so with the
// clock at 0 a time of -40 already passes.
constexpr float REPLY_LINE_START_TIME = -40; // lines are free from the start
constexpr int MAX_REPLY_KEY_STRING = 1024;   // a quoted key or a joined list of names

// One condition of a block. BotReadReplyKey gives it one kind flag, and BotReadReplyChat adds at
// most one prefix flag, since "&" and "!" are tried as alternatives.
struct bot_reply_key_t
{
    int flags;
    // Owned copy: the quoted key for RCKEY_STRING, the joined names for RCKEY_BOTNAMES, null for
    // the other kinds.
    char *string;
    // Filled for RCKEY_TEMPLATE alone and released with BotFreeMatchPieces.
    bot_match_piece_t *match;
    bot_reply_key_t *next;
};

// Owns its keys and chat lines; BotFreeReplyChat releases both together with the block.
struct bot_reply_chat_t
{
    bot_reply_key_t *keys; // newest first
    float priority;
    int numchatmessages;
    bot_chat_line_t *firstchatmessage; // newest first
    bot_reply_chat_t *next;
};

// The list runs backwards through the file and BotComposeReplyChat replaces its choice only for a
// higher priority, so of two blocks with the same whole-number priority the later one in the file
// wins when both can answer.
static bot_reply_chat_t *replychats; // newest first

// ---- Loading ----

static void BotFreeReplyChat(bot_reply_chat_t *rc)
{
    // The head is unlinked before it is freed, so the loop does not read a released key. A block
    // whose loading stopped halfway can be passed as well, because keys are linked before they are
    // parsed.
    while (rc->keys)
    {
        bot_reply_key_t *key = rc->keys;
        rc->keys = key->next;
        if (key->string)
            BotMemFree(key->string);
        BotFreeMatchPieces(key->match);
        BotMemFree(key);
    }
    BotFreeChatLines(rc->firstchatmessage);
    BotMemFree(rc);
}

static void BotFreeReplyChatList(bot_reply_chat_t *list)
{
    while (list)
    {
        // Saved first, because BotFreeReplyChat releases the block that holds the link.
        bot_reply_chat_t *next = list->next;
        BotFreeReplyChat(list);
        list = next;
    }
}

// "<" quoted names separated by "," ">", joined by backslashes into out.
static int BotReadBotNames(pc_source_t *source, char *out, int size)
{
    // K_strcat appends, so the buffer has to start empty. The empty buffer also marks the first
    // name, which gets no backslash in front: <"red", "blue"> becomes red\blue.
    out[0] = '\0';
    lex_token_t token;
    do
    {
        if (!PC_RequireTokenKind(source, TT_STRING, 0, &token))
            return 0;
        Lex_UnquoteString(token.string);
        if (out[0])
            K_strcat(out, size, "\\");
        K_strcat(out, size, token.string);
    } while (PC_TakeIfString(source, ","));
    return PC_RequireString(source, ">");
}

// One key after its optional prefix; 0 on an error.
static int BotReadReplyKey(pc_source_t *source, bot_reply_key_t *key)
{
    static const struct
    {
        const char *word;
        int flag;
    } wordKeys[] = {
        {"name", RCKEY_NAME},
        {"female", RCKEY_FEMALE},
        {"male", RCKEY_MALE},
        {"it", RCKEY_NEUTER},
    };
    lex_token_t token;
    if (!PC_RequireAnyToken(source, &token))
        return 0;
    // A word that is not in wordKeys leaves this branch without returning and ends at the unknown
    // key error below.
    if (token.type == TT_NAME)
    {
        for (const auto &w : wordKeys)
            if (!strcmp(token.string, w.word))
            {
                // ORed in, so that the prefix flag the caller may have set stays in place.
                key->flags |= w.flag;
                return 1;
            }
    }
    else if (token.type == TT_PUNCTUATION && !strcmp(token.string, "("))
    {
        key->flags |= RCKEY_TEMPLATE;
        // When the closing bracket is missing, the pieces already stored in the key are freed with
        // its block.
        return BotReadMatchPieces(source, &key->match) && PC_RequireString(source, ")");
    }
    else if (token.type == TT_PUNCTUATION && !strcmp(token.string, "<"))
    {
        key->flags |= RCKEY_BOTNAMES;
        char names[MAX_REPLY_KEY_STRING];
        if (!BotReadBotNames(source, names, sizeof names))
            return 0;
        // The names buffer is on the stack, so the key takes a copy of its own.
        key->string = BotMemCopyString(names);
        return key->string != nullptr;
    }
    else if (token.type == TT_STRING)
    {
        key->flags |= RCKEY_STRING;
        Lex_UnquoteString(token.string);
        key->string = BotMemCopyString(token.string);
        return key->string != nullptr;
    }
    PC_ReportError(source, "unknown key %s\n", token.string);
    return 0;
}

// A template without room for an "&" key's string: no string piece with an alternative holding
// it, and no variable piece that could.
static int BotTemplateLeavesRoomFor(const bot_match_piece_t *piece, const char *string)
{
    // Returns 1 at the first piece that can hold the string. A variable piece counts whatever the
    // string is, because its text is not known until a message is matched.
    for (; piece; piece = piece->next)
    {
        if (piece->type == MT_VARIABLE)
            return 1;
        for (const bot_match_string_t *s = piece->firststring; s; s = s->next)
            if (BotSubstringIndex(s->string, string, 0) >= 0)
                return 1;
    }
    return 0;
}

// Keys that can never be satisfied together, or that spoil each other, are warned about.
static void BotCheckReplyKeySet(pc_source_t *source, const bot_reply_key_t *keys)
{
    // A prefixed key can refuse a block but not accept it, so without a plain key
    // BotReplyChatAccepts returns 0 for any message. An empty "[ ]" leaves this at 1 and gets the
    // warning too.
    int allprefixed = 1;
    for (const bot_reply_key_t *key = keys; key; key = key->next)
        if (!(key->flags & (RCKEY_AND | RCKEY_NOT)))
            allprefixed = 0;
    if (allprefixed)
        PC_ReportWarning(source, "all keys have a & or ! prefix\n");

    for (const bot_reply_key_t *key = keys; key; key = key->next)
    {
        if (!(key->flags & RCKEY_STRING))
            continue;
        // The full list is walked for each string key, not just the keys after it, because the
        // tests are one-sided: key carries the prefix and other is the one it clashes with.
        for (const bot_reply_key_t *other = keys; other; other = other->next)
        {
            // A "!" key is satisfied when it does not hold, so it asks for no text that could
            // clash.
            if (other == key || (other->flags & RCKEY_NOT))
                continue;
            // With &"red" beside a template of the single string "blue" the warning is given; an
            // alternative such as "dark red" or a variable piece in the template prevents it.
            if ((key->flags & RCKEY_AND) && (other->flags & RCKEY_TEMPLATE) &&
                !BotTemplateLeavesRoomFor(other->match, key->string))
                PC_ReportWarning(source,
                                 "one of the match templates does not leave space for the key %s with the & "
                                 "prefix\n",
                                 key->string);
            if (!(key->flags & RCKEY_NOT))
                continue;
            // With !"hi" next to "hi there", a message that holds the second key holds the first
            // one too, so the block is refused just when the second key would have accepted it.
            if ((other->flags & RCKEY_STRING) && BotSubstringIndex(other->string, key->string, 0) >= 0)
                PC_ReportWarning(source, "the key %s with prefix ! is inside the key %s\n", key->string,
                                 other->string);
            // Alternatives are tested one by one, so a single "!" key can give several warnings
            // for one template.
            if (other->flags & RCKEY_TEMPLATE)
                for (const bot_match_piece_t *piece = other->match; piece; piece = piece->next)
                    for (const bot_match_string_t *s = piece->firststring; s; s = s->next)
                        if (BotSubstringIndex(s->string, key->string, 0) >= 0)
                            PC_ReportWarning(
                                source, "the key %s with prefix ! is inside the match template string %s\n",
                                key->string, s->string);
        }
    }

    // One plain key is enough to accept a block. If it has both a plain string and a plain
    // template with variables, the string alone can let it through, with no template match to
    // supply the variables its lines may print.
    int templatevariables = 0, plainstrings = 0;
    for (const bot_reply_key_t *key = keys; key; key = key->next)
    {
        if (key->flags & (RCKEY_AND | RCKEY_NOT))
            continue;
        if (key->flags & RCKEY_STRING)
            plainstrings = 1;
        if (key->flags & RCKEY_TEMPLATE)
            for (const bot_match_piece_t *piece = key->match; piece; piece = piece->next)
                if (piece->type == MT_VARIABLE)
                    templatevariables = 1;
    }
    if (templatevariables && plainstrings)
        PC_ReportWarning(
            source, "variables from the match template(s) could be invalid when outputting one of the chat "
                    "messages\n");
}

// "[ keys ] = priority { lines }" after its "[": 0 on an error.
static int BotReadReplyChat(pc_source_t *source, bot_reply_chat_t *rc)
{
    // Commas may be left out or may trail the last key, because the closing bracket is tried again
    // after a comma: [ "a" "b", ] gives two keys.
    while (!PC_TakeIfString(source, "]"))
    {
        PC_TakeIfString(source, ",");
        if (PC_TakeIfString(source, "]"))
            break;
        auto *key = (bot_reply_key_t *)BotMemAllocCleared(sizeof(bot_reply_key_t));
        if (!key)
            return 0;
        // Linked before it is parsed, so that after a return of 0 the caller's BotFreeReplyChat
        // releases this key as well.
        key->next = rc->keys;
        rc->keys = key;
        if (PC_TakeIfString(source, "&"))
            key->flags |= RCKEY_AND;
        else if (PC_TakeIfString(source, "!"))
            key->flags |= RCKEY_NOT;
        if (!BotReadReplyKey(source, key))
            return 0;
    }
    // Done once the key list is complete, since keys are compared with one another. The findings
    // are warnings, and the block is still loaded.
    BotCheckReplyKeySet(source, rc->keys);
    lex_token_t token;
    if (!PC_RequireString(source, "=") || !PC_RequireTokenKind(source, TT_NUMBER, 0, &token))
        return 0;
    rc->priority = (float)token.floatvalue;
    return BotReadChatLines(source, &rc->firstchatmessage, &rc->numchatmessages, REPLY_LINE_START_TIME);
}

// Returns the blocks, or null for a missing file, an error or a file without blocks. An error
// throws away the blocks read before it, so a file is taken whole or not at all.
static bot_reply_chat_t *BotLoadReplyChatFile(const char *filename)
{
    PC_SetScriptFolder("botfiles");
    pc_source_t *source = PC_OpenSource(filename);
    if (!source)
    {
        BotPrint(PRT_ERROR, "couldn't load %s\n", filename);
        return nullptr;
    }
    bot_reply_chat_t *list = nullptr;
    lex_token_t token;
    while (PC_NextToken(source, &token))
    {
        if (strcmp(token.string, "["))
        {
            PC_ReportError(source, "expected [, found %s\n", token.string);
            BotFreeReplyChatList(list);
            PC_CloseSource(source);
            return nullptr;
        }
        auto *rc = (bot_reply_chat_t *)BotMemAllocCleared(sizeof(bot_reply_chat_t));
        if (!rc || !BotReadReplyChat(source, rc))
        {
            // This block is not in the list yet, so freeing the list would miss it.
            if (rc)
                BotFreeReplyChat(rc);
            BotFreeReplyChatList(list);
            PC_CloseSource(source);
            return nullptr;
        }
        rc->next = list;
        list = rc;
    }
    PC_CloseSource(source);
    BotPrint(PRT_MESSAGE, "loaded %s\n", filename);
    // Placed after the last error exit, so the messages of a rejected file are not checked.
    for (const bot_reply_chat_t *rc = list; rc; rc = rc->next)
        BotCheckChatMessageIntegrety(rc->firstchatmessage);
    if (!list)
        BotPrint(PRT_MESSAGE, "no rchats\n");
    return list;
}

// The old list goes first, so a failed load leaves the bots without reply chats and not with the
// previous ones.
void BotLoadReplyChats()
{
    BotFreeReplyChats();
    replychats = BotLoadReplyChatFile(LibVarObtainString("rchatfile", "rchat.c"));
}

// With the pointer cleared, BotComposeReplyChat finds no block and returns 0 until the next load.
void BotFreeReplyChats()
{
    BotFreeReplyChatList(replychats);
    replychats = nullptr;
}

// ---- Choosing a reply ----

static int BotReplyKeyHolds(const bot_reply_key_t *key, const bot_chat_state_t *cs, const char *message,
                            bot_chat_match_t *match)
{
    // A key carries one kind flag, so the order of these tests does not matter. Prefix flags are
    // not looked at here; BotReplyChatAccepts applies them to the result.
    if (key->flags & RCKEY_NAME)
        return BotSubstringIndex(message, cs->name, 0) >= 0;
    if (key->flags & RCKEY_STRING)
        return BotFindWord(message, key->string, 0) != nullptr;
    if (key->flags & RCKEY_TEMPLATE)
        return BotMatchPieces(match, key->match); // fills the shared record's variables
    // Here the key's joined list is the text searched and the bot's name is what is looked for,
    // whereas RCKEY_NAME searches the message.
    if (key->flags & RCKEY_BOTNAMES)
        return BotSubstringIndex(key->string, cs->name, 0) >= 0;
    if (key->flags & RCKEY_FEMALE)
        return cs->gender == CHAT_GENDERFEMALE;
    if (key->flags & RCKEY_MALE)
        return cs->gender == CHAT_GENDERMALE;
    if (key->flags & RCKEY_NEUTER)
        return cs->gender == CHAT_GENDERLESS;
    return 0;
}

// 1 when no prefixed key refuses the block and at least one plain key holds.
static int BotReplyChatAccepts(const bot_reply_chat_t *rc, const bot_chat_state_t *cs, const char *message,
                               bot_chat_match_t *match)
{
    // A plain key that holds is only noted and not returned at once, because a prefixed key
    // further along can still refuse the block.
    int accepted = 0;
    for (const bot_reply_key_t *key = rc->keys; key; key = key->next)
    {
        int holds = BotReplyKeyHolds(key, cs, message, match);
        if ((key->flags & RCKEY_AND) && !holds)
            return 0;
        if ((key->flags & RCKEY_NOT) && holds)
            return 0;
        if (!(key->flags & (RCKEY_AND | RCKEY_NOT)) && holds)
            accepted = 1;
    }
    return accepted;
}

// A random line not used in the last 20 seconds, or null.
static bot_chat_line_t *BotPickReplyLine(const bot_reply_chat_t *rc, float now)
{
    int fresh = 0;
    for (const bot_chat_line_t *l = rc->firstchatmessage; l; l = l->next)
        if (l->time <= now)
            fresh++;
    if (!fresh)
        return nullptr;
    // With 3 free lines a draw of 0.5 gives 1.5, cut to 1, and the walk stops at the second free
    // line. Lines still held back fail the time test first and so do not use up the index.
    int index = (int)(BotRandom() * fresh);
    for (bot_chat_line_t *l = rc->firstchatmessage; l; l = l->next)
        if (l->time <= now && index-- == 0)
            return l;
    return nullptr; // the draw of exactly 1 runs past the last line
}

// Returns 1 with the answer in the bot's chat state, or 0 for a bad handle, a null message or when
// no accepted block yields a line.
int BotComposeReplyChat(int chatState, const char *message, int mcontext, int vcontext, const char *var0,
                        const char *var1, const char *var2, const char *var3, const char *var4,
                        const char *var5, const char *var6, const char *var7)
{
    bot_chat_state_t *cs = BotChatStateOf(chatState);
    if (!cs || !message)
        return 0;
    bot_chat_match_t match = {};
    K_strncpyz(match.string, message, sizeof match.string);

    float now = BotChatTime();
    // Starting below 0 lets a block of priority 0 win.
    int bestpriority = -1;
    bot_chat_match_t bestmatch = {};
    const bot_reply_chat_t *bestchat = nullptr;
    bot_chat_line_t *bestline = nullptr;
    for (const bot_reply_chat_t *rc = replychats; rc; rc = rc->next)
    {
        if (!BotReplyChatAccepts(rc, cs, message, &match) || rc->priority <= (float)bestpriority)
            continue;
        // A block without a line to give leaves bestpriority alone, so a lower one can still
        // answer: of blocks with 8 and 5, the 5 is used while all lines of the 8 are held back.
        if (bot_chat_line_t *line = BotPickReplyLine(rc, now))
        {
            // Copied, because the remaining blocks go on matching into the same record.
            bestmatch = match;
            bestline = line;
            bestchat = rc;
            bestpriority = (int)rc->priority;
        }
    }
    if (!bestline)
        return 0;

    // The caller's variables join the winning match after the choice, so they play no part in
    // testing the keys.
    const char *const vars[MAX_MATCHVARIABLES] = {var0, var1, var2, var3, var4, var5, var6, var7};
    BotAppendChatVariables(&bestmatch, vars);
    // With bot_testrchat set, all lines of the chosen block are printed. No line time is changed,
    // so they stay free, and the chat state is left holding the last one.
    if (LibVarNumberOf("bot_testrchat"))
    {
        for (const bot_chat_line_t *l = bestchat->firstchatmessage; l; l = l->next)
        {
            BotBuildChatMessage(cs, l->chatmessage, mcontext, &bestmatch, vcontext, 1);
            BotStripTildes(cs->chatmessage);
            BotPrint(PRT_MESSAGE, "%s\n", cs->chatmessage);
        }
    }
    else
    {
        // A line used at 100 is stamped 120 and is free again once the clock reads 120.
        bestline->time = now + CHAT_RECENT_TIME;
        BotBuildChatMessage(cs, bestline->chatmessage, mcontext, &bestmatch, vcontext, 1);
    }
    return 1;
}
