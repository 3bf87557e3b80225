// Chat vocabulary files (synonyms, match templates), matching and the in-place text routines.
#include "engine/botlib/ai/ai_chat_text.h"

#include <cctype>
#include <cstring>

#include "engine/botlib/ai/bl_ai.h"
#include "engine/botlib/bl_memory.h"
#include "engine/botlib/bl_random.h"
#include "engine/botlib/botlib_local.h"
#include "engine/botlib/script/bl_precompiler.h"
#include "engine/shared/botlib_api.h"
#include "engine/shared/k_string.h"

// One entry of a synonym group. The weight counts only in BotSubstituteWeightedSynonyms; the other
// substitutions go by the order of the entries.
struct bot_synonym_t
{
    char *string;
    float weight;
    bot_synonym_t *next;
};

// Entries that can stand for each other. The first one is the standard form that
// BotSubstituteSynonymsIn and BotSubstituteReplySynonyms write in place of the others, so the
// order in the vocabulary file matters.
struct bot_synonym_group_t
{
    // Bit mask; the group takes part in a call when it shares at least one bit with the caller's
    // context.
    unsigned context;
    float totalweight;
    bot_synonym_t *first;
    bot_synonym_group_t *next;
};

// A template owns its pieces. Its type and subtype are handed to the caller through the match
// record when the pieces fit the text.
struct bot_match_template_t
{
    unsigned context;
    int type;
    int subtype;
    bot_match_piece_t *first;
    bot_match_template_t *next;
};

// Both lists keep file order, because their loaders append at the tail. For templates that order
// is the priority: BotMatchMessage stops at the first one that fits.
static bot_synonym_group_t *synonyms;
static bot_match_template_t *matchtemplates;

// ---- Text routines ----

static int BotIsSeparator(char c)
{
    return c == ' ' || c == '.' || c == ',' || c == '!';
}

// Anything but letters, digits and the listed punctuation counts as white space, so '!' and '#' do
// too. The terminator also counts, since strchr would find it in the list without the extra test;
// callers must check for the end of the text first.
static int BotIsChatWhiteSpace(char c)
{
    if (isalnum((unsigned char)c))
        return 0;
    return !strchr("()?:'/,.[]-_+=", c) || !c;
}

static int BotSameChar(char a, char b, int caseSensitive)
{
    return caseSensitive ? a == b : toupper((unsigned char)a) == toupper((unsigned char)b);
}

// True when text begins with the whole of part, whatever follows it. An empty part fits
// everywhere.
static int BotStartsWith(const char *text, const char *part, int caseSensitive)
{
    for (; *part; text++, part++)
        if (!*text || !BotSameChar(*text, *part, caseSensitive))
            return 0;
    return 1;
}

// Offset of the first occurrence, or -1. An empty substring is found at 0, even in an empty text,
// which the loop never enters and the last line therefore handles.
int BotSubstringIndex(const char *text, const char *substring, int caseSensitive)
{
    if (!text || !substring)
        return -1;
    for (int i = 0; text[i]; i++)
        if (BotStartsWith(text + i, substring, caseSensitive))
            return i;
    return *substring || *text ? -1 : 0;
}

// A word starts at the beginning of the text passed in or after a separator, and ends at a
// separator or the terminator. The word itself may hold spaces.
const char *BotFindWord(const char *text, const char *word, int caseSensitive)
{
    int textlen = (int)strlen(text), wordlen = (int)strlen(word);
    if (wordlen > textlen)
        return nullptr;
    // Only word starts use up candidates. A fitting word starts no later than textlen - wordlen,
    // so this limit cannot cut off a real match.
    int candidates = textlen - wordlen + 1;
    for (int i = 0; i < textlen && candidates > 0; i++)
    {
        if (i > 0 && !BotIsSeparator(text[i - 1]))
            continue;
        candidates--;
        if (BotStartsWith(text + i, word, caseSensitive) &&
            (!text[i + wordlen] || BotIsSeparator(text[i + wordlen])))
            return text + i;
    }
    return nullptr;
}

// Replaces whole words in a buffer of size bytes; a replacement that would not fit is skipped.
static void BotSwapWords(char *text, int size, const char *word, const char *replacement)
{
    int wordlen = (int)strlen(word), replen = (int)strlen(replacement);
    // An empty word could be found again and again without the scan moving on.
    if (!wordlen)
        return;
    char *scan = text;
    while (const char *found = BotFindWord(scan, word, 0))
    {
        char *at = (char *)found;
        // Leave an occurrence that is part of the replacement already in the text.
        const char *standard = BotFindWord(scan, replacement, 0);
        // Skip standard forms that end before the found word, so that the one tested next is the
        // first that could cover it.
        while (standard && standard + replen <= at)
            standard = BotFindWord(standard + 1, replacement, 0);
        // With the word "rocket" and the replacement "rocket launcher", the text "rocket launcher"
        // stays as it is instead of becoming "rocket launcher launcher".
        if (standard && standard <= at && at + wordlen <= standard + replen)
        {
            scan = (char *)standard + replen;
            continue;
        }
        int textlen = (int)strlen(text);
        // The new length must stay below size to leave room for the terminator: 250 characters
        // with 3 swapped for 9 give 256, which is refused for a buffer of 256.
        if (textlen - wordlen + replen >= size) // would not fit the caller's buffer
        {
            scan = at + wordlen;
            continue;
        }
        // The tail moves first, terminator included, because a longer replacement would overwrite
        // its start. The regions may overlap, hence memmove.
        memmove(at + replen, at + wordlen, strlen(at + wordlen) + 1);
        memcpy(at, replacement, replen);
        // Resuming behind the inserted text keeps a replacement that contains the word from being
        // expanded again.
        scan = at + replen;
    }
}

// Removes runs of white space at both ends and turns each inner run into one space, so "hi ##
// you!" becomes "hi you". The text never grows, so no buffer size is needed.
void BotCollapseWhitespace(char *text)
{
    char *p = text;
    while (*p)
    {
        if (!BotIsChatWhiteSpace(*p))
        {
            p++;
            continue;
        }
        char *end = p;
        while (*end && BotIsChatWhiteSpace(*end))
            end++;
        // A run at the start or the end vanishes completely. The pointer stays put, as the next
        // character to look at has moved to it.
        if (p == text || !*end)
        {
            memmove(p, end, strlen(end) + 1);
            continue;
        }
        *p = ' ';
        memmove(p + 1, end, strlen(end) + 1);
        p++;
    }
}

// ---- Synonyms ----

static void BotFreeSynonyms()
{
    // Each node is unlinked before it is freed, which leaves the list head null and ready for a
    // new load.
    while (synonyms)
    {
        bot_synonym_group_t *g = synonyms;
        synonyms = g->next;
        while (g->first)
        {
            bot_synonym_t *s = g->first;
            g->first = s->next;
            BotMemFree(s->string);
            BotMemFree(s);
        }
        BotMemFree(g);
    }
}

// Reads the entries after an already consumed "[", up to and including "]". The group and its
// entries are linked in before they are complete, so on an error the caller frees them with the
// rest of the list.
static int BotReadSynonymGroup(pc_source_t *source, unsigned context, bot_synonym_group_t **last)
{
    auto *g = (bot_synonym_group_t *)BotMemAllocCleared(sizeof(bot_synonym_group_t));
    if (!g)
        return 0;
    g->context = context;
    *last = g;
    bot_synonym_t **tail = &g->first;
    int count = 0;
    lex_token_t token;
    do
    {
        if (!PC_RequireString(source, "(") || !PC_RequireTokenKind(source, TT_STRING, 0, &token))
            return 0;
        Lex_UnquoteString(token.string);
        // Tested after the quotes are gone. An empty first entry would count as a prefix of every
        // word in BotSubstituteReplySynonyms and switch the group off there.
        if (!token.string[0])
        {
            PC_ReportError(source, "empty string");
            return 0;
        }
        auto *s = (bot_synonym_t *)BotMemAllocCleared(sizeof(bot_synonym_t));
        if (!s)
            return 0;
        *tail = s;
        tail = &s->next;
        s->string = BotMemCopyString(token.string);
        if (!s->string || !PC_RequireString(source, ",") ||
            !PC_RequireTokenKind(source, TT_NUMBER, 0, &token) || !PC_RequireString(source, ")"))
            return 0;
        s->weight = (float)token.floatvalue;
        g->totalweight += s->weight;
        count++;
    } while (PC_TakeIfString(source, ","));
    // The substitutions read g->first->next without a check and need a second entry to have
    // anything to replace.
    if (count < 2)
    {
        PC_ReportError(source, "synonym must have at least two entries\n");
        return 0;
    }
    return PC_RequireString(source, "]");
}

// Context numbers open nested blocks, and a group gets the bits of all the blocks around it:
// inside "2 { 4 { [...] } }" its context is 6.
int BotLoadSynonyms(const char *filename)
{
    // The old vocabulary goes before the file is opened, so a failed load leaves no synonyms at
    // all.
    BotFreeSynonyms();
    PC_SetScriptFolder("botfiles");
    pc_source_t *source = PC_OpenSource(filename);
    if (!source)
    {
        BotPrint(PRT_ERROR, "counldn't load %s\n", filename);
        return 0;
    }
    unsigned context = 0, levels[MAX_CONTEXT_LEVELS];
    int depth = 0, ok = 1;
    bot_synonym_group_t **last = &synonyms;
    lex_token_t token;
    while (ok && PC_NextToken(source, &token))
    {
        if (token.type == TT_NUMBER)
        {
            if (depth >= MAX_CONTEXT_LEVELS)
            {
                PC_ReportError(source, "more than 32 context levels");
                ok = 0;
                break;
            }
            // Each level remembers its own bits so that its closing brace can take them out of the
            // combined context.
            levels[depth++] = (unsigned)token.intvalue;
            context |= (unsigned)token.intvalue;
            ok = PC_RequireString(source, "{");
        }
        else if (!strcmp(token.string, "}"))
        {
            if (!depth)
            {
                PC_ReportError(source, "too many }");
                ok = 0;
                break;
            }
            context &= ~levels[--depth];
        }
        else if (!strcmp(token.string, "["))
        {
            ok = BotReadSynonymGroup(source, context, last);
            // Nothing was linked if the group's allocation failed, so the tail moves on only when
            // there is a group.
            if (*last)
                last = &(*last)->next;
        }
        else
        {
            PC_ReportError(source, "unexpected %s", token.string);
            ok = 0;
        }
    }
    // The file ended inside a block.
    if (ok && depth)
    {
        PC_ReportError(source, "missing }");
        ok = 0;
    }
    PC_CloseSource(source);
    if (!ok)
    {
        // Drop the groups read before the error, so that a partly loaded vocabulary is never used.
        BotFreeSynonyms();
        return 0;
    }
    BotPrint(PRT_MESSAGE, "loaded %s\n", filename);
    return 1;
}

// Turns every later entry of the matching groups into the group's first entry. Groups run in file
// order on the same text, so a later group can also act on words an earlier one put in.
void BotSubstituteSynonymsIn(char *text, int size, int context)
{
    for (const bot_synonym_group_t *g = synonyms; g; g = g->next)
    {
        if (!(g->context & (unsigned)context))
            continue;
        for (const bot_synonym_t *s = g->first->next; s; s = s->next)
            BotSwapWords(text, size, s->string, g->first->string);
    }
}

// Takes no size, so text must lie in a buffer of at least MAX_CHAT_MESSAGE bytes; a replacement
// may lengthen it up to that limit.
void BotSubstituteSynonyms(char *text, int context)
{
    if (text)
        BotSubstituteSynonymsIn(text, MAX_CHAT_MESSAGE, context);
}

// Picks one entry per group by weight and turns the group's other entries into it. There is one
// draw for each group and call, so all occurrences in the text end up with the same word.
void BotSubstituteWeightedSynonyms(char *text, int size, int context)
{
    for (const bot_synonym_group_t *g = synonyms; g; g = g->next)
    {
        if (!(g->context & (unsigned)context))
            continue;
        float draw = BotRandom() * g->totalweight;
        // A zero draw, which a group with no total weight also gives, leaves the group's words
        // unchanged.
        if (draw == 0)
            continue;
        float sum = 0;
        const bot_synonym_t *chosen = nullptr;
        for (const bot_synonym_t *s = g->first; s && !chosen; s = s->next)
        {
            sum += s->weight;
            // The first entry whose running sum passes the draw wins. Weights 1 and 3 with a
            // random value of 0.5 give a draw of 2; the sums are 1 and 4, so the second entry is
            // taken.
            if (sum > draw)
                chosen = s;
        }
        // A draw that the running sum does not pass, such as one equal to the total, chooses
        // nothing.
        if (!chosen)
            continue;
        for (const bot_synonym_t *s = g->first; s; s = s->next)
            if (s != chosen)
                BotSwapWords(text, size, s->string, chosen->string);
    }
}

// The signed comparison makes bytes from 128 up negative, so they are breaks like spaces and
// control characters. The terminator is one too, so loops test for it separately.
static int BotIsReplyBreak(char c)
{
    return (signed char)c <= 32;
}

// The word starting here is exactly the entry (whole word by the reply walk's breaks).
static int BotReplyWordAt(const char *p, const char *word)
{
    size_t len = strlen(word);
    // The character behind the word is read only after the word itself has matched, so the index
    // cannot pass the terminator. "gun," fits the entry "gun", "guns" does not.
    return BotStartsWith(p, word, 0) && (!p[len] || BotIsReplyBreak(p[len]) || BotIsSeparator(p[len]));
}

// Walks the text once and replaces at most one entry at each word start. Unlike
// BotSubstituteSynonymsIn, inserted text is not looked at again by later groups.
void BotSubstituteReplySynonyms(char *text, int size, int context)
{
    char *p = text;
    while (*p)
    {
        while (*p && BotIsReplyBreak(*p))
            p++;
        if (!*p)
            break;
        int replaced = 0;
        for (const bot_synonym_group_t *g = synonyms; g && !replaced; g = g->next)
        {
            // Skip a group whose standard form already begins here, or an entry that is part of it
            // would be expanded twice. This is a plain prefix test: the standard form "gun" also
            // skips the group at "gunner".
            if (!(g->context & (unsigned)context) || BotStartsWith(p, g->first->string, 0))
                continue;
            for (const bot_synonym_t *s = g->first->next; s && !replaced; s = s->next)
            {
                if (!BotReplyWordAt(p, s->string))
                    continue;
                int oldlen = (int)strlen(s->string), newlen = (int)strlen(g->first->string);
                if ((int)strlen(text) - oldlen + newlen >= size)
                    continue; // would not fit the buffer
                memmove(p + newlen, p + oldlen, strlen(p + oldlen) + 1);
                memcpy(p, g->first->string, newlen);
                p += newlen; // the walk resumes after the inserted text
                replaced = 1;
            }
        }
        // Pass the rest of the current word, or the punctuation attached to an inserted one, to
        // reach the next break.
        while (*p && !BotIsReplyBreak(*p))
            p++;
    }
}

// ---- Match templates ----

void BotFreeMatchPieces(bot_match_piece_t *piece)
{
    // Frees the whole chain with the alternatives it owns. Variable pieces have no strings, so the
    // inner loop does nothing for them.
    while (piece)
    {
        bot_match_piece_t *next = piece->next;
        while (piece->firststring)
        {
            bot_match_string_t *s = piece->firststring;
            piece->firststring = s->next;
            BotMemFree(s->string);
            BotMemFree(s);
        }
        BotMemFree(piece);
        piece = next;
    }
}

static void BotFreeMatchTemplates()
{
    while (matchtemplates)
    {
        bot_match_template_t *t = matchtemplates;
        matchtemplates = t->next;
        BotFreeMatchPieces(t->first);
        BotMemFree(t);
    }
}

// Reads a list such as 0, " has ", 1, where numbers are variables and strings may offer
// alternatives with "|". Pieces are linked in before they are filled, so everything allocated can
// be reached from *first after an error.
int BotReadMatchPieces(pc_source_t *source, bot_match_piece_t **first)
{
    bot_match_piece_t **tail = first;
    int lastvariable = 0; // the previous piece was a variable, or a string that can match empty
    lex_token_t token;
    while (true)
    {
        if (!PC_RequireAnyToken(source, &token))
            return 0;
        auto *piece = (bot_match_piece_t *)BotMemAllocCleared(sizeof(bot_match_piece_t));
        if (!piece)
            return 0;
        *tail = piece;
        tail = &piece->next;
        // A number with a fraction fails this test and ends up as an invalid token.
        if (token.type == TT_NUMBER && (token.subtype & TT_INTEGER))
        {
            // BotMatchPieces uses the number as an index into the record's variables without
            // another check.
            if (token.intvalue >= (unsigned)MAX_MATCHVARIABLES)
            {
                PC_ReportError(source, "can't have more than %d match variables\n", MAX_MATCHVARIABLES);
                return 0;
            }
            // Two variables side by side have no text between them that would tell where the first
            // one ends.
            if (lastvariable)
            {
                PC_ReportError(source, "not allowed to have adjacent variables\n");
                return 0;
            }
            piece->type = MT_VARIABLE;
            piece->variable = (int)token.intvalue;
            lastvariable = 1;
        }
        else if (token.type == TT_STRING)
        {
            piece->type = MT_STRING;
            bot_match_string_t **stail = &piece->firststring;
            int hasempty = 0;
            while (true)
            {
                Lex_UnquoteString(token.string);
                auto *s = (bot_match_string_t *)BotMemAllocCleared(sizeof(bot_match_string_t));
                if (!s)
                    return 0;
                *stail = s;
                stail = &s->next;
                s->string = BotMemCopyString(token.string);
                if (!s->string)
                    return 0;
                if (!token.string[0])
                    hasempty = 1;
                if (!PC_TakeIfString(source, "|"))
                    break;
                if (!PC_RequireTokenKind(source, TT_STRING, 0, &token))
                    return 0;
            }
            // A string with an empty alternative may vanish and leave its neighbours adjacent: 0,
            // "a"|"", 1 is refused, while 0, "a", 1 is accepted.
            lastvariable = lastvariable && hasempty;
        }
        else
        {
            PC_ReportError(source, "invalid token %s\n", token.string);
            return 0;
        }
        if (!PC_TakeIfString(source, ","))
            return 1;
    }
}

// Pieces up to "=", then "( type , subtype ) ;".
static int BotReadMatchTemplate(pc_source_t *source, bot_match_template_t *t)
{
    lex_token_t token;
    if (!BotReadMatchPieces(source, &t->first))
        return 0;
    if (!PC_RequireString(source, "=") || !PC_RequireString(source, "(") ||
        !PC_RequireTokenKind(source, TT_NUMBER, TT_INTEGER, &token))
        return 0;
    t->type = (int)token.intvalue;
    if (!PC_RequireString(source, ",") || !PC_RequireTokenKind(source, TT_NUMBER, TT_INTEGER, &token))
        return 0;
    t->subtype = (int)token.intvalue;
    return PC_RequireString(source, ")") && PC_RequireString(source, ";");
}

// The file is a series of "context { templates }" blocks. They do not nest, and each template gets
// just the number of its own block.
int BotLoadMatchTemplates(const char *filename)
{
    // As with the synonyms, the old templates are gone even if the new file cannot be read.
    BotFreeMatchTemplates();
    PC_SetScriptFolder("botfiles");
    pc_source_t *source = PC_OpenSource(filename);
    if (!source)
    {
        BotPrint(PRT_ERROR, "counldn't load %s\n", filename);
        return 0;
    }
    bot_match_template_t **last = &matchtemplates;
    int ok = 1;
    lex_token_t token;
    while (ok && PC_NextToken(source, &token))
    {
        if (token.type != TT_NUMBER || !(token.subtype & TT_INTEGER))
        {
            PC_ReportError(source, "expected integer, found %s\n", token.string);
            ok = 0;
            break;
        }
        unsigned context = (unsigned)token.intvalue;
        if (!PC_RequireString(source, "{"))
        {
            ok = 0;
            break;
        }
        while (ok && !PC_TakeIfString(source, "}"))
        {
            auto *t = (bot_match_template_t *)BotMemAllocCleared(sizeof(bot_match_template_t));
            if (!t)
            {
                ok = 0;
                break;
            }
            t->context = context;
            *last = t;
            // The template is in the list before it is read, so a failed read is cleaned up by
            // BotFreeMatchTemplates below.
            last = &t->next;
            ok = BotReadMatchTemplate(source, t);
        }
    }
    PC_CloseSource(source);
    if (!ok)
    {
        BotFreeMatchTemplates();
        return 0;
    }
    BotPrint(PRT_MESSAGE, "loaded %s\n", filename);
    return 1;
}

// Moves through the text from left to right, ignoring case. A variable stays open until the next
// string is found, and the text skipped to reach it becomes its value. For "Joe has flag" and 0, "
// has ", 1, variable 0 gets offset 0 and length 3, the position moves to 8, and variable 1 takes
// the remaining 4 characters.
int BotMatchPieces(bot_chat_match_t *match, const bot_match_piece_t *first)
{
    for (auto &v : match->variables)
    {
        // An offset of -1 marks a variable without a value, which BotMatchVariable returns as an
        // empty string.
        v.offset = -1;
        v.length = 0;
    }
    const char *text = match->string;
    int pos = 0;
    bot_match_variable_t *pending = nullptr;
    for (const bot_match_piece_t *piece = first; piece; piece = piece->next)
    {
        if (piece->type == MT_VARIABLE)
        {
            pending = &match->variables[piece->variable];
            pending->offset = (int8_t)pos;
            continue;
        }
        int taken = 0;
        // The first alternative in list order that fits is taken, even if another occurs earlier
        // in the text, and the choice is not undone when a later piece fails.
        for (const bot_match_string_t *s = piece->firststring; s && !taken; s = s->next)
        {
            // An empty alternative fits without using text and leaves an open variable open. Those
            // listed after it are not tried, so it belongs last.
            if (!s->string[0])
            {
                taken = 1;
                continue;
            }
            int found = BotSubstringIndex(text + pos, s->string, 0);
            if (found < 0)
                continue;
            // With an open variable the string may be anywhere ahead; without one it must start
            // exactly at the current position.
            if (pending)
            {
                pending->length = found;
                pending = nullptr;
            }
            else if (found != 0)
                continue;
            pos += found + (int)strlen(s->string);
            taken = 1;
        }
        if (!taken)
            return 0;
    }
    // A variable at the end takes all the text that is left, which may be none.
    if (pending)
    {
        pending->length = (int)strlen(text + pos);
        return 1;
    }
    // Without a closing variable the pieces must have used up the whole text.
    return !text[pos];
}

// Copies the text into the record, so the variables can be read later without the caller's string.
// Type and subtype are set only on a match; after a failure the variables may hold leftovers of
// the last template tried.
int BotMatchMessage(const char *text, void *matchOut, int context)
{
    auto *match = (bot_chat_match_t *)matchOut;
    if (!text || !match)
        return 0;
    K_strncpyz(match->string, text, sizeof match->string);
    // A trailing newline would keep templates that end in a fixed string from reaching the end of
    // the text.
    for (int len = (int)strlen(match->string); len > 0 && match->string[len - 1] == '\n'; len--)
        match->string[len - 1] = '\0';
    for (const bot_match_template_t *t = matchtemplates; t; t = t->next)
    {
        if (!(t->context & (unsigned)context))
            continue;
        if (BotMatchPieces(match, t->first))
        {
            match->type = t->type;
            match->subtype = t->subtype;
            return 1;
        }
    }
    return 0;
}

// Copies a variable's value out of the record, cut to fit the buffer. Once the buffer itself is
// usable, every early return leaves it as an empty string.
void BotMatchVariable(void *matchIn, int variable, char *buffer, int size)
{
    if (!buffer || size < 1)
        return;
    buffer[0] = '\0';
    if (variable < 0 || variable >= MAX_MATCHVARIABLES)
    {
        BotPrint(PRT_FATAL, "BotMatchVariable: variable out of range\n");
        return;
    }
    const auto *match = (const bot_chat_match_t *)matchIn;
    const bot_match_variable_t &v = match->variables[variable];
    if (v.offset < 0)
        return;
    int length = v.length;
    // The length is also limited by the text actually there, and the search for its end stops at
    // the end of the array.
    int available = (int)strnlen(match->string + v.offset, sizeof match->string - v.offset);
    if (length > available)
        length = available;
    if (length > size - 1)
        length = size - 1;
    // A negative length would turn into a huge unsigned count in memcpy.
    if (length < 0)
        length = 0;
    memcpy(buffer, match->string + v.offset, length);
    buffer[length] = '\0';
}

// Leaves both lists empty, so substitution changes nothing and no message matches until the next
// load.
void BotFreeChatVocabulary()
{
    BotFreeSynonyms();
    BotFreeMatchTemplates();
}
