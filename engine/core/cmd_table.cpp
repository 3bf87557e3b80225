// The command table: tokenising a line, its arguments, registration and dispatch.
#include "engine/core/cmd.h"
#include "engine/core/app_calls.h"

#include <cstring>

#include "engine/core/cvar.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"
#include "engine/shared/k_string.h"

// Turns a line of text into words and runs the command named by the first one. Cmd_RunLine
// tokenises into cmd_args and searches the cmd_list chain; a line that no handler there takes is
// offered to the cvars and then to the program's forwarding hook. cmd_args is a single shared
// state, so pointers from Cmd_ArgAt hold only until the next tokenising. Joined strings live in
// two static buffers, each overwritten by the next join into it.
static command_args_t cmd_args;
static char cmd_argsAfterName[MAX_WHOLE_LINE]; // Cmd_ArgsAfterName
static char cmd_argsFrom[MAX_WHOLE_LINE];      // Cmd_JoinArgsFrom
static command_node_t *cmd_list;

// The unsigned cast keeps bytes from 128 up from comparing as negative and so as blanks. The
// terminator 0 does count as blank, which is what ends an unquoted word at the end of the text.
static bool Cmd_IsBlank(char c)
{
    return (unsigned char)c < 33;
}

static void Cmd_TokenizeText(const char *text, bool honourQuotes)
{
    cmd_args.argc = 0;
    if (!text)
        return;
    K_strncpyz(cmd_args.wholeLine, text, sizeof(cmd_args.wholeLine));

    char *out = cmd_args.tokens;
    char *const outEnd = cmd_args.tokens + MAX_TOKEN_AREA; // room for text and terminators

    while (cmd_args.argc < MAX_STRING_TOKENS)
    {
        // blanks and comments
        for (;;)
        {
            while (*text && Cmd_IsBlank(*text))
                text++;
            if (!*text)
                return;
            if (text[0] == '/' && text[1] == '/')
                return;
            if (text[0] != '/' || text[1] != '*')
                break;
            text += 2;
            while (*text && !(text[0] == '*' && text[1] == '/'))
                text++;
            if (!*text)
                return; // an unterminated comment ends the line
            text += 2;
        }

        // Does the argument that starts (quoted or not) go on at text?
        bool quoted = honourQuotes && *text == '"';
        if (quoted)
            text++;
        // Inside quotes only the closing quote or the end of the text stops a word, so blanks and
        // "//" are kept. Outside, a comment start stops it too: a//b gives the one word a, while
        // a/b stays whole.
        auto goesOn = [&](const char *p)
        {
            if (quoted)
                return *p && *p != '"';
            return !Cmd_IsBlank(*p) && !(honourQuotes && *p == '"') &&
                   !(p[0] == '/' && (p[1] == '/' || p[1] == '*'));
        };

        // An empty quoted word never enters the copying loop, so this check is what keeps its
        // terminator below outEnd.
        if (out >= outEnd)
            return;
        char *start = out;
        while (goesOn(text))
        {
            if (out >= outEnd - 1)
                return; // the token area is full: tokenising stops, the partial argument is dropped
            *out++ = *text++;
        }
        *out++ = 0;
        cmd_args.argv[cmd_args.argc++] = start;

        // The word is already counted here, so text that ends inside the quotes still yields it.
        // No blank is needed after a closing quote: "a b"c gives the two words a b and c.
        if (quoted)
        {
            if (!*text)
                return; // the text ended inside the quotes
            text++;     // the closing quote
        }
        if (!*text)
            return;
    }
}

void Cmd_Tokenize(const char *text)
{
    Cmd_TokenizeText(text, true);
}

void Cmd_TokenizeKeepQuotes(const char *text)
{
    Cmd_TokenizeText(text, false);
}

int Cmd_ArgCount()
{
    return cmd_args.argc;
}

// An index out of range gives an empty string, not null, so callers can compare or copy without
// checking the count first.
const char *Cmd_ArgAt(int index)
{
    if (index < 0 || index >= cmd_args.argc)
        return "";
    return cmd_args.argv[index];
}

void Cmd_CopyArg(int index, char *buffer, int size)
{
    K_strncpyz(buffer, Cmd_ArgAt(index), size);
}

// Arguments from..last joined with single spaces into out, cut at MAX_WHOLE_LINE - 1.
static const char *Cmd_Join(char *out, int from)
{
    int length = 0;
    out[0] = 0;
    if (from < 0)
        from = 0;
    for (int i = from; i < cmd_args.argc; i++)
    {
        // Quotes are not put back: the words x and "b c" join to x b c, which would split into
        // three words if tokenised again.
        const char *pieces[2] = {i > from ? " " : "", cmd_args.argv[i]};
        for (const char *piece : pieces)
        {
            for (; *piece && length < MAX_WHOLE_LINE - 1; piece++)
                out[length++] = *piece;
        }
    }
    out[length] = 0;
    return out;
}

const char *Cmd_ArgsAfterName()
{
    return Cmd_Join(cmd_argsAfterName, 1);
}

const char *Cmd_JoinArgsFrom(int n)
{
    return Cmd_Join(cmd_argsFrom, n);
}

void Cmd_CopyArgsAfterName(char *buffer, int size)
{
    K_strncpyz(buffer, Cmd_ArgsAfterName(), size);
}

const char *Cmd_WholeLine()
{
    return cmd_args.wholeLine;
}

// The first registration of a name stays; a repeat with a handler is only reported. A null handler
// is allowed and lists the name while Cmd_RunLine passes its lines on.
void Cmd_AddCommand(const char *name, command_handler_t handler)
{
    for (command_node_t *node = cmd_list; node; node = node->next)
    {
        if (!strcmp(name, node->name))
        {
            if (handler)
                Com_PrintMessage("Cmd_AddCommand: %s already defined\n", name);
            return;
        }
    }
    command_node_t *node = (command_node_t *)Z_SmallAlloc(sizeof(command_node_t));
    node->name = Z_DupString(name);
    node->handler = handler;
    node->next = cmd_list;
    cmd_list = node;
}

void Cmd_UnregisterCommand(const char *name)
{
    // link points at the pointer that leads to the node, so the head and later nodes are unlinked
    // the same way.
    for (command_node_t **link = &cmd_list; *link; link = &(*link)->next)
    {
        command_node_t *node = *link;
        if (!strcmp(name, node->name))
        {
            *link = node->next;
            Z_Free(node->name);
            Z_Free(node);
            return;
        }
    }
}

void Cmd_VisitNames(name_visitor_t callback)
{
    // The next pointer is read after the callback returns, so a callback must not unregister the
    // name it is given.
    for (command_node_t *node = cmd_list; node; node = node->next)
        callback(node->name);
}

void Cmd_RunLine(const char *text)
{
    Cmd_Tokenize(text);
    if (!Cmd_ArgCount())
        return;

    for (command_node_t **link = &cmd_list; *link; link = &(*link)->next)
    {
        command_node_t *node = *link;
        if (K_CompareNoCase(cmd_args.argv[0], node->name))
            continue;
        // move to the front, so frequent commands are found first
        *link = node->next;
        node->next = cmd_list;
        cmd_list = node;
        if (node->handler)
        {
            // The list is whole again before this call, and node is not touched after it, so a
            // handler may add or remove commands.
            node->handler();
            return;
        }
        break; // a module's command: offered to the modules below
    }

    if (Cvar_RunAsCommand())
        return;
    // The hook gets the raw text, not the words. Without a hook the line is dropped silently.
    if (com_app.ForwardCommandLine)
        com_app.ForwardCommandLine(text);
}
