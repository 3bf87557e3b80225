// Chat states: console-message queues, initial chats, message construction and sending.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "engine/botlib/ai/ai_chat_local.h"
#include "engine/botlib/ai/ai_chat_text.h"
#include "engine/botlib/ai/bl_ai.h"
#include "engine/botlib/ai/ea_actions.h"
#include "engine/botlib/bl_libvar.h"
#include "engine/botlib/bl_log.h"
#include "engine/botlib/bl_memory.h"
#include "engine/botlib/bl_random.h"
#include "engine/botlib/botlib_local.h"
#include "engine/botlib/nav/nav_data.h"
#include "engine/botlib/script/bl_precompiler.h"
#include "engine/shared/botlib_api.h"
#include "engine/shared/k_string.h"

// Manages up to 64 chat states, each with a queue of console messages, an optional set of chat
// lines and one pending outgoing message. Script files are parsed into linked lines in which
// variables and random references are marked with ESCAPE_CHAR. Composing picks a line, expands
// those marks into the state's chatmessage and leaves the text there until it is sent or taken.
// The message pool, the random lists and the chat file cache are shared by all states.
// BotSetupChat has to run before messages can be queued, because it builds the pool, and a chat
// must be attached before an initial chat can be composed.
constexpr int MAX_CHATSTATES = 64; // handles 1-64
constexpr int MAX_CHATFILES = 64;
// Message handles run from 1 to this value and then start again at 1.
constexpr int MAX_MESSAGE_NUMBER = 8192;
// Random strings may refer to other random strings, even in a circle, so the number of expansion
// passes needs a bound.
constexpr int MAX_EXPANSION_PASSES = 10;

// A node is in one list at a time: a state's queue, linked both ways, or the free list, which uses
// next alone.
struct bot_console_message_t
{
    int handle;
    float time;
    int type;
    char message[MAX_CHAT_MESSAGE];
    bot_console_message_t *prev, *next;
};

// One named group of interchangeable lines. It owns its lines, and BotFreeChat releases both.
struct bot_chat_type_t
{
    char name[32];
    // Kept by BotReadChatLines as it links lines, so it matches the list length.
    int numchatmessages;
    bot_chat_line_t *firstchatmessage;
    bot_chat_type_t *next;
};

struct bot_chat_t
{
    bot_chat_type_t *types;
};

// A named set of strings that an 'r' reference in a message can draw from. It owns its name and
// its lines.
struct bot_random_list_t
{
    char *name;
    int numstrings;
    bot_chat_line_t *firstrandomstring; // newest first
    bot_random_list_t *next;
};

// A cache slot keyed by file name and chat name together; a null chat marks the slot as empty.
struct bot_ichat_entry_t
{
    bot_chat_t *chat;
    char filename[64];
    char chatname[64];
};

// Indexed directly by handle. Slot 0 stays unused so that 0 can mean "no state".
static bot_chat_state_t *botchatstates[MAX_CHATSTATES + 1];
// One block that holds all the message nodes. Nodes move between queues and the free list and are
// never freed singly.
static bot_console_message_t *consolemessageheap;
static bot_console_message_t *freeconsolemessages;
static bot_random_list_t *randomstrings;
static bot_ichat_entry_t ichatdata[MAX_CHATFILES];

// Queue time stamps and line reuse times both come from this clock, so they can be compared with
// each other.
float BotChatTime()
{
    return aasworld.time;
}

// The gate for the handle-taking functions here: a bad or unused handle is reported and gives
// null, which callers must test before going on.
bot_chat_state_t *BotChatStateOf(int handle)
{
    if (handle <= 0 || handle > MAX_CHATSTATES)
    {
        BotPrint(PRT_FATAL, "chat state handle %d out of range\n", handle);
        return nullptr;
    }
    if (!botchatstates[handle])
    {
        BotPrint(PRT_FATAL, "invalid chat state %d\n", handle);
        return nullptr;
    }
    return botchatstates[handle];
}

// ---- Console messages ----

static void BotInitConsoleMessageHeap()
{
    if (consolemessageheap)
        BotMemFree(consolemessageheap);
    // The pool size is read once here. A value of zero or less leaves no pool, and every push then
    // ends in the empty heap error.
    int max = (int)LibVarObtainNumber("max_messages", "1024");
    consolemessageheap =
        max > 0 ? (bot_console_message_t *)BotMemAllocCleared(max * (int)sizeof(bot_console_message_t))
                : nullptr;
    freeconsolemessages = nullptr;
    for (int i = 0; consolemessageheap && i < max; i++)
    {
        // Each node is pushed on the front, so the free list starts at the last array element.
        consolemessageheap[i].next = freeconsolemessages;
        freeconsolemessages = &consolemessageheap[i];
    }
}

// Takes a node from the shared pool and appends it to the state's queue, so the oldest message
// stays first. When the pool is empty the new message is dropped and the queued ones are kept.
void BotPushConsoleMessage(int chatState, int type, const char *message)
{
    bot_chat_state_t *cs = BotChatStateOf(chatState);
    if (!cs || !message)
        return;
    bot_console_message_t *m = freeconsolemessages;
    if (!m)
    {
        BotPrint(PRT_ERROR, "empty console message heap\n");
        return;
    }
    freeconsolemessages = m->next;
    // The counter starts at 0 in a cleared state, so the first handle is 1. After 8192 the
    // increment gives 8193, which is out of range and becomes 1. Zero is never handed out, which
    // lets BotPeekConsoleMessage return it for an empty queue.
    cs->handle++;
    if (cs->handle <= 0 || cs->handle > MAX_MESSAGE_NUMBER)
        cs->handle = 1;
    m->handle = cs->handle;
    m->time = BotChatTime();
    m->type = type;
    // The escape byte would let a player's text pose as a variable or random reference.
    int n = 0;
    for (const char *p = message; *p && n < MAX_CHAT_MESSAGE - 1; p++)
        if (*p != ESCAPE_CHAR)
            m->message[n++] = *p;
    // The loop stops at MAX_CHAT_MESSAGE - 1 kept characters, so there is room for the terminator;
    // longer text is cut.
    m->message[n] = '\0';
    m->next = nullptr;
    // The free list does not maintain prev, so it has to be set afresh here.
    m->prev = cs->lastmessage;
    if (cs->lastmessage)
        cs->lastmessage->next = m;
    else
        cs->firstmessage = m;
    cs->lastmessage = m;
    cs->numconsolemessages++;
}

// Takes a node out of the state's queue and returns it to the pool. The node must belong to cs,
// since the first and last pointers and the count of that state are adjusted.
static void BotUnlinkConsoleMessage(bot_chat_state_t *cs, bot_console_message_t *m)
{
    if (m->prev)
        m->prev->next = m->next;
    else
        cs->firstmessage = m->next;
    if (m->next)
        m->next->prev = m->prev;
    else
        cs->lastmessage = m->prev;
    // This overwrites the queue link, so both neighbours must have been joined before this point.
    m->next = freeconsolemessages;
    freeconsolemessages = m;
    cs->numconsolemessages--;
}

// An unknown handle changes nothing.
void BotDropConsoleMessage(int chatState, int handle)
{
    bot_chat_state_t *cs = BotChatStateOf(chatState);
    if (!cs)
        return;
    for (bot_console_message_t *m = cs->firstmessage; m; m = m->next)
        if (m->handle == handle)
        {
            // The walk must end after unlinking, because m->next now leads into the free list.
            BotUnlinkConsoleMessage(cs, m);
            return;
        }
}

// Copies out the oldest message but leaves it queued; the caller passes the returned handle to
// BotDropConsoleMessage to move on. The buffer must be a bot_console_line_t. Returns 0 when there
// is nothing to read.
int BotPeekConsoleMessage(int chatState, void *message)
{
    bot_chat_state_t *cs = BotChatStateOf(chatState);
    if (!cs || !cs->firstmessage || !message)
        return 0;
    auto *out = (bot_console_line_t *)message;
    out->handle = cs->firstmessage->handle;
    out->time = cs->firstmessage->time;
    out->type = cs->firstmessage->type;
    K_strncpyz(out->message, cs->firstmessage->message, sizeof out->message);
    return out->handle;
}

int BotCountConsoleMessages(int chatState)
{
    bot_chat_state_t *cs = BotChatStateOf(chatState);
    return cs ? cs->numconsolemessages : 0;
}

// ---- Chat states ----

int BotAcquireChatState()
{
    // The lowest free handle is reused first. Returns 0 when the table is full or the allocation
    // fails.
    for (int handle = 1; handle <= MAX_CHATSTATES; handle++)
        if (!botchatstates[handle])
        {
            // The cleared memory is the valid starting state: empty queue, no chat, no pending
            // text.
            botchatstates[handle] = (bot_chat_state_t *)BotMemAllocCleared(sizeof(bot_chat_state_t));
            return botchatstates[handle] ? handle : 0;
        }
    return 0;
}

// Frees the types with their lines and then the chat itself. Null is accepted, which lets failed
// loads and states without a chat use the same path.
static void BotFreeChat(bot_chat_t *chat)
{
    if (!chat)
        return;
    while (chat->types)
    {
        bot_chat_type_t *t = chat->types;
        // The head moves on before the type is freed, as its next pointer is gone afterwards.
        chat->types = t->next;
        BotFreeChatLines(t->firstchatmessage);
        BotMemFree(t);
    }
    BotMemFree(chat);
}

static int BotChatIsCached(const bot_chat_t *chat)
{
    // Compares pointers, not names. A null chat is never reported as cached, although empty slots
    // hold null too.
    for (const auto &entry : ichatdata)
        if (chat && entry.chat == chat)
            return 1;
    return 0;
}

// A chat still in the cache is shared and stays; one the cache does not hold is the state's own.
static void BotDropStateChat(bot_chat_state_t *cs)
{
    if (!cs->chat)
        return;
    int cached = 0;
    for (auto &entry : ichatdata)
        if (entry.chat == cs->chat)
        {
            cached = 1;
            if (LibVarNumberOf("bot_reloadcharacters"))
            {
                BotFreeChat(entry.chat);
                entry = {};
            }
        }
    if (!cached)
        BotFreeChat(cs->chat);
    cs->chat = nullptr;
}

// Queued nodes go back to the shared pool before the state is freed; otherwise they would be lost
// to the other states.
void BotReleaseChatState(int chatState)
{
    bot_chat_state_t *cs = BotChatStateOf(chatState);
    if (!cs)
        return;
    BotDropStateChat(cs);
    while (cs->firstmessage)
        BotUnlinkConsoleMessage(cs, cs->firstmessage);
    BotMemFree(cs);
    botchatstates[chatState] = nullptr;
}

void BotAssignChatGender(int chatState, int gender)
{
    bot_chat_state_t *cs = BotChatStateOf(chatState);
    // Values other than 1 and 2 are stored as 0.
    if (cs)
        cs->gender = gender == 1 || gender == 2 ? gender : 0;
}

// The client number stored here is the one BotSendPendingChat issues its command for. A null name
// leaves the stored name empty.
void BotAssignChatName(int chatState, const char *name, int client)
{
    bot_chat_state_t *cs = BotChatStateOf(chatState);
    if (!cs)
        return;
    cs->client = client;
    memset(cs->name, 0, sizeof cs->name);
    if (name)
        K_strncpyz(cs->name, name, sizeof cs->name);
}

// ---- Chat messages in files ----

// Components up to ";" into the internal form; 0 on errors.
static int BotReadChatMessage(pc_source_t *source, char *out, int size)
{
    // Components are separated by commas. With E for the escape byte, the components "hi ", 0, "
    // ", smile; become "hi Ev0E ErsmileE". The references are expanded later by BotConstructChat.
    out[0] = '\0';
    lex_token_t token;
    while (true)
    {
        if (!PC_RequireAnyToken(source, &token))
            return 0;
        int len = (int)strlen(out);
        if (token.type == TT_STRING)
        {
            Lex_UnquoteString(token.string);
            // One byte of size is kept for the terminator, so a string that exactly fills size - 1
            // is still accepted.
            if (len + (int)strlen(token.string) > size - 1)
            {
                PC_ReportError(source, "chat message too long\n");
                return 0;
            }
            strcat(out, token.string);
        }
        else if (token.type == TT_NUMBER && (token.subtype & TT_INTEGER))
        {
            if (len + 7 > size - 1)
            {
                PC_ReportError(source, "chat message too long\n");
                return 0;
            }
            snprintf(out + len, size - len, "%cv%ld%c", ESCAPE_CHAR, (long)token.intvalue, ESCAPE_CHAR);
        }
        else if (token.type == TT_NAME)
        {
            // A name reference adds three bytes around the name: two escapes and the 'r'. The 7
            // leaves some slack beyond that.
            if (len + 7 + (int)strlen(token.string) > size - 1)
            {
                PC_ReportError(source, "chat message too long\n");
                return 0;
            }
            snprintf(out + len, size - len, "%cr%s%c", ESCAPE_CHAR, token.string, ESCAPE_CHAR);
        }
        else
        {
            PC_ReportError(source, "unknown message component %s\n", token.string);
            return 0;
        }
        // This is tested after a component has been read, so a message has at least one component,
        // and a comma must be followed by another.
        if (PC_TakeIfString(source, ";"))
            return 1;
        if (!PC_RequireString(source, ","))
            return 0;
    }
}

// Reads a braced block of messages and adds them to *first and *count, which the caller must have
// initialised. On failure the lines read so far stay linked, and the caller has to free them.
int BotReadChatLines(pc_source_t *source, bot_chat_line_t **first, int *count, float time)
{
    if (!PC_RequireString(source, "{"))
        return 0;
    char text[MAX_CHAT_MESSAGE];
    while (!PC_TakeIfString(source, "}"))
    {
        if (!BotReadChatMessage(source, text, sizeof text))
            return 0;
        auto *line = (bot_chat_line_t *)BotMemAllocCleared(sizeof(bot_chat_line_t));
        if (!line)
            return 0;
        line->chatmessage = BotMemCopyString(text);
        line->time = time;
        // Adding at the front reverses the file order, so the last message in the block becomes
        // the first in the list.
        line->next = *first;
        *first = line;
        (*count)++;
        // Checked after linking, so that the caller's clean-up also reaches this line.
        if (!line->chatmessage)
            return 0;
    }
    return 1;
}

// Frees a whole list with its texts; a null list is fine.
void BotFreeChatLines(bot_chat_line_t *line)
{
    while (line)
    {
        bot_chat_line_t *next = line->next;
        BotMemFree(line->chatmessage);
        BotMemFree(line);
        line = next;
    }
}

static void BotFreeRandomStrings()
{
    while (randomstrings)
    {
        bot_random_list_t *list = randomstrings;
        randomstrings = list->next;
        BotFreeChatLines(list->firstrandomstring);
        BotMemFree(list->name);
        BotMemFree(list);
    }
}

static int BotLoadRandomStrings(const char *filename)
{
    // The old lists go first, so a failed load leaves no random strings at all.
    BotFreeRandomStrings();
    PC_SetScriptFolder("botfiles");
    pc_source_t *source = PC_OpenSource(filename);
    if (!source)
    {
        BotPrint(PRT_ERROR, "counldn't load %s\n", filename);
        return 0;
    }
    // Points at the link to fill next, which keeps the lists in file order.
    bot_random_list_t **last = &randomstrings;
    int ok = 1;
    lex_token_t token;
    while (ok && PC_NextToken(source, &token))
    {
        if (token.type != TT_NAME)
        {
            PC_ReportError(source, "unknown random %s", token.string);
            ok = 0;
            break;
        }
        auto *list = (bot_random_list_t *)BotMemAllocCleared(sizeof(bot_random_list_t));
        if (!list)
        {
            ok = 0;
            break;
        }
        *last = list;
        last = &list->next;
        // The list is already linked, so if anything fails from here on, BotFreeRandomStrings
        // below releases it along with the rest.
        list->name = BotMemCopyString(token.string);
        ok = list->name && PC_RequireString(source, "=") &&
             BotReadChatLines(source, &list->firstrandomstring, &list->numstrings, 0);
    }
    PC_CloseSource(source);
    if (!ok)
    {
        BotFreeRandomStrings();
        return 0;
    }
    BotPrint(PRT_MESSAGE, "loaded %s\n", filename);
    return 1;
}

// Returns text owned by the list, so callers copy it. If the list with this name gives no line,
// for example because it is empty, the search goes on to a later list of the same name, and null
// comes back when none is left.
static const char *BotDrawRandomString(const char *name)
{
    for (const bot_random_list_t *list = randomstrings; list; list = list->next)
    {
        if (strcmp(list->name, name))
            continue;
        // With 4 strings and a random value of 0.6, 2.4 is cut to 2, which selects the third line
        // from the head. For a block written a, b, c, d that is b, as the list runs backwards.
        int index = (int)(BotRandom() * list->numstrings);
        const bot_chat_line_t *l = list->firstrandomstring;
        for (int i = 0; l && i < index; i++)
            l = l->next;
        if (l)
            return l->chatmessage;
    }
    return nullptr;
}

// The named block of an initial chat file; null on errors or when the file lacks it.
static int BotHasRandomList(const char *name)
{
    // Only the name matters here; a list without strings counts as present.
    for (const bot_random_list_t *list = randomstrings; list; list = list->next)
        if (!strcmp(list->name, name))
            return 1;
    return 0;
}

// A developer-mode check that reports malformed escapes and logs references to random lists that
// are not loaded. It changes no lines, and its result depends on the random strings loaded at that
// moment.
void BotCheckChatMessageIntegrety(const bot_chat_line_t *lines)
{
    if (!botlibglobals.developer)
        return;
    // Names reported so far in this check, so each missing list is written once.
    static char reported[64][MAX_CHAT_MESSAGE];
    int numreported = 0;
    for (const bot_chat_line_t *l = lines; l; l = l->next)
    {
        for (const char *p = l->chatmessage; (p = strchr(p, ESCAPE_CHAR)) != nullptr;)
        {
            char kind = p[1];
            // Without the test on kind, p + 2 would lie past the terminator when the escape byte
            // is the last character.
            const char *end = kind ? strchr(p + 2, ESCAPE_CHAR) : nullptr;
            if (!end || (kind != 'v' && kind != 'r'))
            {
                BotPrint(PRT_FATAL, "BotCheckChatMessageIntegrety: message \"%s\" invalid escape char\n",
                         l->chatmessage);
                // Gives up on this line alone; the next line is still checked.
                break;
            }
            if (kind == 'r')
            {
                char name[MAX_CHAT_MESSAGE];
                int length =
                    (int)(end - p - 2) < MAX_CHAT_MESSAGE - 1 ? (int)(end - p - 2) : MAX_CHAT_MESSAGE - 1;
                memcpy(name, p + 2, length);
                name[length] = '\0';
                int seen = BotHasRandomList(name);
                for (int i = 0; i < numreported && !seen; i++)
                    seen = !strcmp(reported[i], name);
                if (!seen)
                {
                    BotLogWrite("%s = {\"%s\"} //MISSING RANDOM\r\n", name, name);
                    // Once 64 names are remembered, further missing ones are still logged but may
                    // appear more than once.
                    if (numreported < 64)
                        K_strncpyz(reported[numreported++], name, MAX_CHAT_MESSAGE);
                }
            }
            // Continues after the closing escape, which would otherwise be taken for the start of
            // another reference.
            p = end + 1;
        }
    }
}

// Scans the file for the first chat block whose name matches, ignoring case, and reads its types.
// Reading stops after that block, so what follows it in the file is not looked at. The caller owns
// the result; null means a load or syntax error or no such chat.
static bot_chat_t *BotReadInitialChat(const char *chatfile, const char *chatname)
{
    PC_SetScriptFolder("botfiles");
    pc_source_t *source = PC_OpenSource(chatfile);
    if (!source)
    {
        BotPrint(PRT_ERROR, "counldn't load %s\n", chatfile);
        return nullptr;
    }
    auto *chat = (bot_chat_t *)BotMemAllocCleared(sizeof(bot_chat_t));
    int ok = chat != nullptr, found = 0;
    lex_token_t token;
    while (ok && !found && PC_NextToken(source, &token))
    {
        if (strcmp(token.string, "chat"))
        {
            PC_ReportError(source, "unknown definition %s\n", token.string);
            ok = 0;
            break;
        }
        if (!PC_RequireTokenKind(source, TT_STRING, 0, &token) || !PC_RequireString(source, "{"))
        {
            ok = 0;
            break;
        }
        Lex_UnquoteString(token.string);
        if (strcasecmp(token.string, chatname))
        {
            // Skips a block of another name by counting braces. The opening brace is already
            // consumed, so depth starts at 1; an inner type block takes it to 2 and back, and the
            // outer closing brace brings it to 0. Reaching the end of the file first is an error.
            int depth = 1;
            while (ok && depth > 0)
            {
                if (!PC_NextToken(source, &token))
                    ok = 0;
                else if (!strcmp(token.string, "{"))
                    depth++;
                else if (!strcmp(token.string, "}"))
                    depth--;
            }
            continue;
        }
        found = 1;
        while (ok && !PC_TakeIfString(source, "}"))
        {
            if (!PC_RequireAnyToken(source, &token))
            {
                ok = 0;
                break;
            }
            if (strcmp(token.string, "type"))
            {
                PC_ReportError(source, "expected type found %s\n", token.string);
                ok = 0;
                break;
            }
            auto *type = (bot_chat_type_t *)BotMemAllocCleared(sizeof(bot_chat_type_t));
            if (!type || !PC_RequireTokenKind(source, TT_STRING, 0, &token))
            {
                BotMemFree(type);
                ok = 0;
                break;
            }
            Lex_UnquoteString(token.string);
            K_strncpyz(type->name, token.string, sizeof type->name);
            // Linked before its lines are read, so a failure inside the block is cleaned up by
            // BotFreeChat.
            type->next = chat->types;
            chat->types = type;
            // The start time of -40 lies before time 0, so BotPickInitialLine treats new lines as
            // fresh from the beginning.
            ok = BotReadChatLines(source, &type->firstchatmessage, &type->numchatmessages, -40);
        }
    }
    PC_CloseSource(source);
    if (ok && !found)
        BotPrint(PRT_ERROR, "couldn't find chat %s in %s\n", chatname, chatfile);
    if (!ok || !found)
    {
        BotFreeChat(chat);
        return nullptr;
    }
    return chat;
}

// Gives the state a chat, taken from the cache when the same file and chat name were loaded
// before. With bot_reloadcharacters set, the file is read anew and the result is not cached.
int BotAttachChatFile(int chatState, const char *chatFile, const char *chatName)
{
    bot_chat_state_t *cs = BotChatStateOf(chatState);
    if (!cs || !chatFile || !chatName)
        return BLERR_CANNOTLOADICHAT;
    // The old chat goes before the new one is looked up, so a failed attach leaves the state
    // without a chat.
    BotDropStateChat(cs);
    int caching = !LibVarNumberOf("bot_reloadcharacters");
    int slot = -1;
    if (caching)
    {
        for (int i = 0; i < MAX_CHATFILES; i++)
        {
            if (!ichatdata[i].chat)
            {
                // Remembers the first empty slot but keeps searching, since a match may sit in a
                // later one.
                if (slot < 0)
                    slot = i;
            }
            else if (!strcmp(ichatdata[i].filename, chatFile) && !strcmp(ichatdata[i].chatname, chatName))
            {
                cs->chat = ichatdata[i].chat;
                return BLERR_NOERROR;
            }
        }
        // Refused before reading the file, because a new chat would have no slot to go into. A
        // chat that is already cached can still be attached when the table is full.
        if (slot < 0)
        {
            BotPrint(PRT_FATAL, "ichatdata table full; couldn't load chat %s from %s\n", chatName, chatFile);
            return BLERR_CANNOTLOADICHAT;
        }
    }
    cs->chat = BotReadInitialChat(chatFile, chatName);
    if (!cs->chat)
    {
        BotPrint(PRT_FATAL, "couldn't load chat %s from %s\n", chatName, chatFile);
        return BLERR_CANNOTLOADICHAT;
    }
    BotPrint(PRT_MESSAGE, "loaded %s from %s\n", chatName, chatFile);
    for (const bot_chat_type_t *t = cs->chat->types; t; t = t->next)
        BotCheckChatMessageIntegrety(t->firstchatmessage);
    // From here on the cache holds the chat too, and later attaches with the same two names share
    // it, including the times at which its lines were last used.
    if (caching)
    {
        ichatdata[slot].chat = cs->chat;
        K_strncpyz(ichatdata[slot].filename, chatFile, sizeof ichatdata[slot].filename);
        K_strncpyz(ichatdata[slot].chatname, chatName, sizeof ichatdata[slot].chatname);
    }
    return BLERR_NOERROR;
}

// ---- Construction ----

// One pass from the line into out; -1 failed, else 1 when a random reference was expanded.
static int BotConstructChat(char *out, const char *line, int mcontext, const bot_chat_match_t *match,
                            int vcontext, int reply)
{
    // Ordinary characters are copied and each reference is replaced by its text. A random string
    // is inserted as it stands, so references inside it wait for the next pass, which the return
    // value of 1 asks for.
    int len = 0, expanded = 0;
    out[0] = '\0';
    for (const char *p = line; *p;)
    {
        if (*p != ESCAPE_CHAR)
        {
            if (len >= MAX_CHAT_MESSAGE - 1)
            {
                out[len] = '\0';
                BotPrint(PRT_ERROR, "BotConstructChat: message \"%s\" too long\n", line);
                // Overlong plain text is cut and the result kept, while a variable or random
                // string that does not fit makes the pass fail.
                break;
            }
            out[len++] = *p++;
            continue;
        }
        char kind = p[1];
        const char *start = p + 2;
        const char *end = strchr(start, ESCAPE_CHAR);
        if ((kind != 'v' && kind != 'r') || !end)
        {
            out[len] = '\0';
            BotPrint(PRT_FATAL, "BotConstructChat: message \"%s\" invalid escape char\n", line);
            // Steps over the escape byte alone; the characters after it are then copied as plain
            // text.
            p++;
            continue;
        }
        char name[MAX_CHAT_MESSAGE];
        int namelen = (int)(end - start) < MAX_CHAT_MESSAGE - 1 ? (int)(end - start) : MAX_CHAT_MESSAGE - 1;
        memcpy(name, start, namelen);
        name[namelen] = '\0';
        out[len] = '\0';
        char piece[MAX_CHAT_MESSAGE];
        piece[0] = '\0';
        if (kind == 'v')
        {
            int variable = 0;
            sscanf(name, "%d", &variable);
            if (variable < 0 || variable >= MAX_MATCHVARIABLES)
            {
                BotPrint(PRT_ERROR, "BotConstructChat: message %s variable %d out of range\n", line,
                         variable);
                return -1;
            }
            // A variable without a match or with a negative offset expands to nothing, so the
            // message is still built.
            if (match && match->variables[variable].offset >= 0)
            {
                BotMatchVariable((void *)match, variable, piece, sizeof piece);
                if (reply)
                    BotSubstituteReplySynonyms(piece, sizeof piece, vcontext);
                else
                    BotSubstituteSynonymsIn(piece, sizeof piece, vcontext);
                // Measured after the synonyms are replaced, since they can change the length.
                if (len + (int)strlen(piece) > MAX_CHAT_MESSAGE - 1)
                {
                    BotPrint(PRT_ERROR, "BotConstructChat: message %s too long\n", line);
                    return -1;
                }
            }
        }
        else
        {
            const char *random = BotDrawRandomString(name);
            if (!random)
            {
                BotPrint(PRT_ERROR, "BotConstructChat: unknown random string %s\n", name);
                return -1;
            }
            if (len + (int)strlen(random) > MAX_CHAT_MESSAGE - 1)
            {
                BotPrint(PRT_ERROR, "BotConstructChat: message \"%s\" too long\n", line);
                return -1;
            }
            K_strncpyz(piece, random, sizeof piece);
            expanded = 1;
        }
        // The terminator is copied as well, then len moves by the text alone, so the next piece
        // overwrites it. With len 3 and piece "Bob", bytes 3 to 6 are written and len becomes 6.
        memcpy(out + len, piece, strlen(piece) + 1);
        len += (int)strlen(piece);
        p = end + 1;
    }
    out[len] = '\0';
    // Runs over the whole assembled text, whereas the variable synonyms above were applied to
    // single values using vcontext.
    BotSubstituteWeightedSynonyms(out, MAX_CHAT_MESSAGE, mcontext);
    return expanded;
}

// Builds the pending message of cs by repeated passes. A line that refers to a random string which
// holds no further reference takes two: the first inserts the string, the second finds nothing to
// draw and returns 0.
void BotBuildChatMessage(bot_chat_state_t *cs, const char *line, int mcontext, const bot_chat_match_t *match,
                         int vcontext, int reply)
{
    char source[MAX_CHAT_MESSAGE];
    // Works from a copy, because each pass reads its source while writing chatmessage; the result
    // becomes the source of the next pass.
    K_strncpyz(source, line, sizeof source);
    for (int pass = 0; pass < MAX_EXPANSION_PASSES; pass++)
    {
        int result = BotConstructChat(cs->chatmessage, source, mcontext, match, vcontext, reply);
        if (result <= 0)
            return;
        K_strncpyz(source, cs->chatmessage, sizeof source);
    }
    BotPrint(PRT_WARNING, "too many expansions in chat message\n");
    BotPrint(PRT_WARNING, "%s\n", cs->chatmessage);
}

// Finds a type by name, ignoring case. Types are linked in front as they are read, so of two with
// the same name the later one in the file is found.
static bot_chat_type_t *BotChatTypeOf(const bot_chat_state_t *cs, const char *type)
{
    if (!cs->chat || !type)
        return nullptr;
    for (bot_chat_type_t *t = cs->chat->types; t; t = t->next)
        if (!strcasecmp(t->name, type))
            return t;
    return nullptr;
}

// Chooses at random among lines not used recently, so that a bot does not repeat itself. The
// returned text belongs to the chat.
static const char *BotPickInitialLine(bot_chat_state_t *cs, const char *type)
{
    bot_chat_type_t *t = BotChatTypeOf(cs, type);
    if (!t || !t->firstchatmessage)
        return nullptr;
    float now = BotChatTime();
    // A line's time is the moment from which it may be used again, so it counts as fresh once that
    // moment has been reached.
    int fresh = 0;
    for (const bot_chat_line_t *l = t->firstchatmessage; l; l = l->next)
        if (l->time <= now)
            fresh++;
    if (fresh)
    {
        // With 3 fresh lines and a random value of 0.5, 1.5 is cut to 1, and the second fresh line
        // is taken. The loop below passes over the recent ones without counting them.
        int index = (int)(BotRandom() * fresh);
        for (bot_chat_line_t *l = t->firstchatmessage; l; l = l->next)
        {
            if (l->time > now)
                continue;
            if (index-- == 0)
            {
                // Blocks the line for CHAT_RECENT_TIME. As the line is shared through the cache,
                // this holds for other states that use the same chat too.
                l->time = now + CHAT_RECENT_TIME;
                return l->chatmessage;
            }
        }
        return nullptr;
    }
    // With no fresh line left, the one that becomes free soonest is used, and its time is left
    // unchanged.
    const bot_chat_line_t *oldest = t->firstchatmessage;
    for (const bot_chat_line_t *l = t->firstchatmessage; l; l = l->next)
        if (l->time < oldest->time)
            oldest = l;
    return oldest->chatmessage;
}

// Appends the values to the match text and records where each begins. Starting from empty text,
// "Ann", null, "Bob" gives "AnnBob", with variable 0 at offset 0 and variable 2 at offset 3, both
// of length 3. Null entries are not touched, so the caller must have set their offsets beforehand.
void BotAppendChatVariables(bot_chat_match_t *match, const char *const vars[])
{
    int len = (int)strnlen(match->string, sizeof match->string - 1);
    for (int i = 0; i < MAX_MATCHVARIABLES; i++)
    {
        if (!vars[i])
            continue;
        // The match text holds 255 characters; variables past that are left unset.
        int room = (int)sizeof match->string - 1 - len;
        if (room <= 0)
            break;
        int vlen = (int)strlen(vars[i]);
        // The last value that still has some room is shortened to fit, not left out.
        if (vlen > room)
            vlen = room;
        memcpy(match->string + len, vars[i], vlen);
        match->variables[i].offset = (int8_t)len;
        match->variables[i].length = vlen;
        len += vlen;
    }
    match->string[len] = '\0';
}

// Picks a line of the given type and builds it with up to eight values. Without a chat, a matching
// type or a line, the pending message stays as it was.
void BotComposeInitialChat(int chatState, const char *type, int mcontext, const char *var0, const char *var1,
                           const char *var2, const char *var3, const char *var4, const char *var5,
                           const char *var6, const char *var7)
{
    bot_chat_state_t *cs = BotChatStateOf(chatState);
    if (!cs || !cs->chat)
        return;
    const char *line = BotPickInitialLine(cs, type);
    if (!line)
        return;
    bot_chat_match_t match = {};
    const char *const vars[MAX_MATCHVARIABLES] = {var0, var1, var2, var3, var4, var5, var6, var7};
    // The cleared match has offset 0, which would count as a set variable, so each one is marked
    // unset before the values are added.
    for (int i = 0; i < MAX_MATCHVARIABLES; i++)
        match.variables[i].offset = -1;
    BotAppendChatVariables(&match, vars);
    BotBuildChatMessage(cs, line, mcontext, &match, 0, 0);
}

// Gives 0 for an unknown type or a state without a chat. With bot_testichat set, the count is
// printed as well.
int BotInitialChatLineCount(int chatState, const char *type)
{
    bot_chat_state_t *cs = BotChatStateOf(chatState);
    if (!cs)
        return 0;
    const bot_chat_type_t *t = BotChatTypeOf(cs, type);
    int count = t ? t->numchatmessages : 0;
    if (LibVarNumberOf("bot_testichat"))
    {
        BotPrint(PRT_MESSAGE, "%s has %d chat lines\n", type, count);
        BotPrint(PRT_MESSAGE, "-------------------\n");
    }
    return count;
}

int BotPendingChatLength(int chatState)
{
    bot_chat_state_t *cs = BotChatStateOf(chatState);
    return cs ? (int)strlen(cs->chatmessage) : 0;
}

void BotStripTildes(char *text)
{
    for (int i = 0; text[i]; i++)
        if (text[i] == '~')
            memmove(text + i, text + i + 1, strlen(text + i + 1) + 1);
}

// Sends the pending message and clears it, so a second call does nothing until another message is
// built. A sendTo of 1 uses say_team, 2 tells the given client, and other values use say.
void BotSendPendingChat(int chatState, int client, int sendTo)
{
    bot_chat_state_t *cs = BotChatStateOf(chatState);
    if (!cs || !cs->chatmessage[0])
        return;
    BotStripTildes(cs->chatmessage);
    // In test mode the text is printed, not sent, but it is still cleared below.
    if (LibVarNumberOf("bot_testichat"))
        BotPrint(PRT_MESSAGE, "%s\n", cs->chatmessage);
    else
    {
        // The extra 32 bytes cover the command word, a client number of up to 11 characters, the
        // spaces and the terminator.
        char command[MAX_CHAT_MESSAGE + 32];
        if (sendTo == 1)
            snprintf(command, sizeof command, "say_team %s", cs->chatmessage);
        else if (sendTo == 2)
            snprintf(command, sizeof command, "tell %d %s", client, cs->chatmessage);
        else
            snprintf(command, sizeof command, "say %s", cs->chatmessage);
        // Issued for the state's own client; the client parameter is just the receiver of a tell.
        EA_SendClientCommand(cs->client, command);
    }
    cs->chatmessage[0] = '\0';
}

// Hands the pending text to the caller in place of sending it. It is cleared even if the buffer
// was too small to hold it in full.
void BotTakeChatMessage(int chatState, char *buffer, int size)
{
    bot_chat_state_t *cs = BotChatStateOf(chatState);
    if (!cs || !buffer || size < 1)
        return;
    BotStripTildes(cs->chatmessage);
    K_strncpyz(buffer, cs->chatmessage, size);
    cs->chatmessage[0] = '\0';
}

// ---- Set-up and shutdown ----

int BotSetupChat()
{
    // The results of the loaders are not examined, so set-up reports success even if a file could
    // not be read.
    BotLoadSynonyms(LibVarObtainString("synfile", "syn.c"));
    BotLoadRandomStrings(LibVarObtainString("rndfile", "rnd.c"));
    BotLoadMatchTemplates(LibVarObtainString("matchfile", "match.c"));
    if (!LibVarNumberOf("nochat"))
        BotLoadReplyChats();
    BotInitConsoleMessageHeap();
    return BLERR_NOERROR;
}

void BotChatShutdown()
{
    // States go before the cache and the pool, because releasing them still needs both: the cache
    // to tell shared chats from private ones, and the pool because unlinking writes into its
    // nodes.
    for (int handle = 1; handle <= MAX_CHATSTATES; handle++)
        if (botchatstates[handle])
        {
            if (!BotChatIsCached(botchatstates[handle]->chat))
                BotFreeChat(botchatstates[handle]->chat); // cached chats go below
            while (botchatstates[handle]->firstmessage)
                BotUnlinkConsoleMessage(botchatstates[handle], botchatstates[handle]->firstmessage);
            BotMemFree(botchatstates[handle]);
            botchatstates[handle] = nullptr;
        }
    for (auto &entry : ichatdata)
    {
        // Empty slots hold null, which BotFreeChat accepts.
        BotFreeChat(entry.chat);
        entry = {};
    }
    if (consolemessageheap)
        BotMemFree(consolemessageheap);
    // Both pointers are cleared together, since the free list points into the block just released.
    consolemessageheap = freeconsolemessages = nullptr;
    BotFreeRandomStrings();
    BotFreeChatVocabulary();
    BotFreeReplyChats();
}
