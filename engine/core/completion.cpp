// Completion of the word at the end of an edit line: commands, cvars, key names, file names.
#include "engine/core/completion.h"
#include "engine/core/app_calls.h"

#include <cstring>

#include "engine/core/cmd.h"
#include "engine/core/cvar_local.h"
#include "engine/core/fs.h"
#include "engine/shared/k_string.h"
#include "engine/core/print.h"

// State of the one request being completed.
static edit_line_t *completion_line;
// The word to match. Its length also decides how much Com_ApplyPrefix cuts off the line, so it
// must equal the text that stands at the line's end.
static char completion_partial[EDIT_LINE_SIZE];
static int completion_matchCount;
static char completion_prefix[COMPLETION_PREFIX];

void Com_ClearEditLine(edit_line_t *line)
{
    memset(line->text, 0, sizeof(line->text));
    line->cursor = 0;
    line->scroll = 0;
}

// Visitor of the first pass: counts the names that begin with the partial word, ignoring case, and
// shrinks completion_prefix to what they share. The first match fills it and later ones cut it at
// the first difference: "condump" followed by "connect" leaves "con".
static void Com_CollectMatch(const char *name)
{
    if (K_CompareNoCaseN(name, completion_partial, (int)strlen(completion_partial)))
        return;
    completion_matchCount++;
    if (completion_matchCount == 1)
    {
        K_strncpyz(completion_prefix, name, sizeof(completion_prefix));
        return;
    }
    for (int i = 0; completion_prefix[i]; i++)
    {
        // A shorter name cuts the prefix as well: "mapname" followed by "map" leaves "map".
        if (!name[i] || K_CompareNoCaseN(&completion_prefix[i], &name[i], 1))
        {
            completion_prefix[i] = 0;
            break;
        }
    }
}

static void Com_PrintMatch(const char *name)
{
    if (!K_CompareNoCaseN(name, completion_partial, (int)strlen(completion_partial)))
        Com_PrintMessage("    %s\n", name);
}

static void Com_PrintCvarMatch(const char *name)
{
    if (K_CompareNoCaseN(name, completion_partial, (int)strlen(completion_partial)))
        return;
    // The visitor passes only names, so the record is looked up again to show its value.
    cvar_record_t *var = Cvar_FindRecord(name);
    char value[64];
    K_TruncateForDisplay(value, var ? Cvar_ShownText(var, var->string) : "");
    Com_PrintMessage("    %s = \"%s\"\n", name, value);
}

// Has to run before a collecting pass: the count of 0 is what makes the first match fill the
// prefix instead of cutting an old one.
static void Com_ResetMatches(const char *partial)
{
    K_strncpyz(completion_partial, partial, sizeof(completion_partial));
    completion_matchCount = 0;
    completion_prefix[0] = 0;
}

// Replaces the partial word at the end of the line by the common prefix (a blank after a
// single match); the text never grows past the line's 255 characters.
static void Com_ApplyPrefix()
{
    char *text = completion_line->text;
    // The word is found by length, not by searching: "\exec au" has 8 characters and the partial
    // "au" 2, so the text is cut at 6 and the prefix goes after "\exec ".
    int start = (int)strlen(text) - (int)strlen(completion_partial);
    if (start < 0)
        start = 0;
    text[start] = 0;
    K_strcat(text, EDIT_LINE_SIZE, completion_prefix);
    if (completion_matchCount == 1)
        K_strcat(text, EDIT_LINE_SIZE, " ");
    completion_line->cursor = (int)strlen(text);
}

// Completes from a visitor of names; several matches are listed by the lister.
static void Com_CompleteFromVisitor(void (*visit)(name_visitor_t), void (*list)())
{
    // Names are visited twice, because the common prefix is known only after the last name and the
    // line is printed above the list.
    visit(Com_CollectMatch);
    // Without a match the prefix is empty, and applying it would erase the word the user typed.
    if (!completion_matchCount)
        return;
    Com_ApplyPrefix();
    if (completion_matchCount > 1)
    {
        Com_PrintMessage("]%s\n", completion_line->text);
        list();
    }
}

static void Com_VisitKeyNames(name_visitor_t callback)
{
    // The hook is optional; without it nothing matches and the typed word stays.
    if (com_app.ForEachKeyName)
        com_app.ForEachKeyName(callback);
}

static void Com_ListKeyNames()
{
    if (com_app.ForEachKeyName)
        com_app.ForEachKeyName(Com_PrintMatch);
}

static void Com_CompleteKeyName()
{
    Com_CompleteFromVisitor(Com_VisitKeyNames, Com_ListKeyNames);
}

// The file lister takes its directory and extension from here.
static const char *completion_directory;
static const char *completion_extension;
static bool completion_cutExtension;

// Takes its directory, extension and cut flag from the statics, because Com_CompleteFromVisitor
// hands a visitor nothing but the callback. Com_CompleteFileName has to set them first.
static void Com_VisitFileNames(name_visitor_t callback)
{
    FS_CompleteFileNames(completion_directory, completion_extension, completion_cutExtension, callback);
}

static void Com_ListFileNames()
{
    Com_VisitFileNames(Com_PrintMatch);
}

static void Com_CompleteFileName(const char *directory, const char *extension, bool cutExtension)
{
    completion_directory = directory;
    completion_extension = extension;
    completion_cutExtension = cutExtension;
    Com_CompleteFromVisitor(Com_VisitFileNames, Com_ListFileNames);
}

// The text after n blank-separated words.
static const char *Com_SkipWords(const char *text, int n)
{
    // The result keeps the blank before the next word: skipping 2 words of "bind x vst" gives "
    // vst", and Com_CompleteLine drops that blank. Text with fewer words gives its empty end.
    for (int i = 0; i < n; i++)
    {
        while (*text == ' ' || *text == '\t')
            text++;
        while (*text && *text != ' ' && *text != '\t')
            text++;
    }
    return text;
}

// Which names the first word completes to.
static bool completion_commands;
static bool completion_cvars;

static void Com_VisitCommandsAndCvars(name_visitor_t callback)
{
    // Both kinds feed the same count and prefix, so a command and a cvar that begin alike are
    // completed to what they share.
    if (completion_commands)
        Cmd_VisitNames(callback);
    if (completion_cvars)
        Cvar_VisitNames(callback);
}

// Cvars are listed with their values.
static void Com_ListCommandsAndCvars()
{
    if (completion_commands)
        Cmd_VisitNames(Com_PrintMatch);
    if (completion_cvars)
        Cvar_VisitNames(Com_PrintCvarMatch);
}

static void Com_CompleteFirstWord(const char *partial, bool commands, bool cvars)
{
    // The mark is no part of a name. With it removed, the partial length covers the name alone and
    // Com_ApplyPrefix leaves the mark in the line.
    if (*partial == '\\' || *partial == '/')
        partial++;
    if (!*partial)
        return;
    Com_ResetMatches(partial);
    completion_commands = commands;
    completion_cvars = cvars;
    Com_CompleteFromVisitor(Com_VisitCommandsAndCvars, Com_ListCommandsAndCvars);
}

// What the arguments of a command complete to, in table order.
enum completion_kind_t
{
    COMPLETE_FILES,
    COMPLETE_CVARS,
    COMPLETE_REMOTE,
};

// One command's rule. directory, extension and cutExtension are read for COMPLETE_FILES only,
// which is why the other rows hold null there.
struct completion_rule_t
{
    const char *command;
    completion_kind_t kind;
    const char *directory;
    const char *extension;
    bool cutExtension;
};

// A command without a row, apart from bind, gets no completion of its arguments.
static const completion_rule_t completion_rules[] = {
    {"map", COMPLETE_FILES, "maps", "bsp", true},       {"devmap", COMPLETE_FILES, "maps", "bsp", true},
    {"spmap", COMPLETE_FILES, "maps", "bsp", true},     {"spdevmap", COMPLETE_FILES, "maps", "bsp", true},
    {"exec", COMPLETE_FILES, "", "cfg", false},         {"writeconfig", COMPLETE_FILES, "", "cfg", false},
    {"condump", COMPLETE_FILES, "", "txt", false},      {"toggle", COMPLETE_CVARS, nullptr, nullptr, false},
    {"vstr", COMPLETE_CVARS, nullptr, nullptr, false},  {"set", COMPLETE_CVARS, nullptr, nullptr, false},
    {"seta", COMPLETE_CVARS, nullptr, nullptr, false},  {"setu", COMPLETE_CVARS, nullptr, nullptr, false},
    {"sets", COMPLETE_CVARS, nullptr, nullptr, false},  {"demo", COMPLETE_FILES, "demos", "dm_68", true},
    {"rcon", COMPLETE_REMOTE, nullptr, nullptr, false},
};

// After a ';', a bind's key or a remote command the rest completes as a line of its own.
static void Com_CompleteLine(const char *text, bool commands, bool cvars);

static void Com_CompleteArgument(const char *text, const char *command, int wordIndex, const char *partial)
{
    // Tested before the command, so the text after a ';' starts a new command even within a bind.
    // Later ones are reached by recursion: "set a 1; vstr b; ec" goes on with " vstr b; ec" and
    // then with " ec".
    const char *semicolon = strchr(text, ';');
    if (semicolon)
    {
        Com_CompleteLine(semicolon + 1, true, true);
        return;
    }
    if (!K_CompareNoCase(command, "bind"))
    {
        if (wordIndex == 1)
        {
            Com_ResetMatches(partial);
            Com_CompleteKeyName();
        }
        else
        {
            // The bound text is a command line itself: for bind x "vstr ne the rest starts at
            // "vstr, the quote is skipped, and ne completes as a cvar through the vstr rule.
            Com_CompleteLine(Com_SkipWords(text, 2), true, true);
        }
        return;
    }
    for (const completion_rule_t &rule : completion_rules)
    {
        if (K_CompareNoCase(command, rule.command))
            continue;
        // The rest is completed as a first word with commands switched off, so "vstr ma" offers
        // cvars only.
        if (rule.kind == COMPLETE_CVARS)
            Com_CompleteLine(Com_SkipWords(text, 1), false, true);
        else if (rule.kind == COMPLETE_REMOTE)
            Com_CompleteLine(Com_SkipWords(text, 1), true, true);
        else if (wordIndex == 1)
        {
            Com_ResetMatches(partial);
            Com_CompleteFileName(rule.directory, rule.extension, rule.cutExtension);
        }
        return;
    }
}

// Gives the line a leading '\\'; false when there is no room for it.
static bool Com_MarkAsCommand(edit_line_t *line)
{
    if (line->text[0] == '\\')
        return true;
    if (line->text[0] == '/')
    {
        line->text[0] = '\\';
        return true;
    }
    int length = (int)strlen(line->text);
    // A line of 255 characters is full, and the shift below would push its terminator out of the
    // array.
    if (length >= EDIT_LINE_SIZE - 1)
        return false;
    // length + 1 moves the terminator along with the text.
    memmove(line->text + 1, line->text, length + 1);
    line->text[0] = '\\';
    line->cursor++;
    return true;
}

// Completes text (a tail of the line being completed) with the allowed name kinds.
static void Com_CompleteLine(const char *text, bool commands, bool cvars)
{
    while (*text == ' ' || *text == '\t' || *text == '"')
        text++;
    // The tokens are overwritten by nested completion and the line may move: keep copies.
    char own[EDIT_LINE_SIZE];
    K_strncpyz(own, text, sizeof(own));
    // Quotes stay in the words so that the partial word is as long as the text it came from; "a b"
    // with its quotes removed would be two characters short when the line is cut.
    Cmd_TokenizeKeepQuotes(own);
    int count = Cmd_ArgCount();
    int length = (int)strlen(own);
    bool endsWithBlank = length > 0 && (own[length - 1] == ' ' || own[length - 1] == '\t');
    char partial[EDIT_LINE_SIZE] = "";
    // Index of the word being completed. "exec " ends with a blank, so a new empty word 1 begins;
    // "exec" is still word 0 and becomes the partial.
    int wordIndex = count;
    if (!endsWithBlank && count > 0)
    {
        K_strncpyz(partial, Cmd_ArgAt(count - 1), sizeof(partial));
        wordIndex = count - 1;
    }
    char command[EDIT_LINE_SIZE];
    const char *first = Cmd_ArgAt(0);
    // Dropped so that "\exec" finds the rule for "exec".
    if (*first == '\\' || *first == '/')
        first++;
    K_strncpyz(command, first, sizeof(command));

    // This may shift the line by one character, after which text can point at the wrong place;
    // only the copies are used from here on. It comes before the matching, so a line gains its
    // mark even when nothing matches.
    if (!Com_MarkAsCommand(completion_line))
        return;
    if (wordIndex == 0)
        Com_CompleteFirstWord(partial, commands, cvars);
    else
        Com_CompleteArgument(own, command, wordIndex, partial);
}

void Com_CompleteEditLine(edit_line_t *line)
{
    // The request lives in statics shared by the whole chain of calls, so the line must stay valid
    // until this returns and a second completion must not start in between.
    completion_line = line;
    Com_ResetMatches("");
    Com_CompleteLine(line->text, true, true);
}
