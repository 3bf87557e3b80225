// Command buffer (queued text lines) and command table (tokenising and dispatch).
#pragma once

constexpr int CMD_BUFFER_SIZE = 65536;  // queued text, stored without a terminator
constexpr int MAX_CMD_LINE = 1024;      // one executed line; longer lines are cut at 1023
constexpr int MAX_STRING_TOKENS = 1024; // arguments of one tokenised line
constexpr int MAX_TOKEN_AREA = 9216;    // NUL-terminated arguments of one line
constexpr int MAX_WHOLE_LINE = 8192;    // copy of the tokenised text, and each join buffer

// When Cbuf_ExecuteText runs its text.
enum
{
    EXEC_NOW = 0,    // one line at once (an empty text runs the buffer)
    EXEC_INSERT = 1, // in front of the buffer
    EXEC_APPEND = 2, // at the end of the buffer
};

typedef void (*command_handler_t)();
typedef void (*name_visitor_t)(const char *name);

// The tokenised line.
struct command_args_t
{
    int argc;
    char *argv[MAX_STRING_TOKENS]; // into tokens
    char tokens[MAX_TOKEN_AREA];
    char wholeLine[MAX_WHOLE_LINE];
};

// One registered command.
struct command_node_t
{
    command_node_t *next;
    char *name;                // small-zone copy
    command_handler_t handler; // null: a game module's command, handled by the module
};

// Command buffer.
void Cbuf_Setup();
// Appends; drops the whole text with "Cbuf_AddText: overflow" when it does not fit.
void Cbuf_AddText(const char *text);
// Puts text and '\n' in front of the buffer; dropped with a message when it does not fit.
void Cbuf_InsertText(const char *text);
// exec_when is EXEC_NOW, EXEC_INSERT or EXEC_APPEND; any other value is fatal.
void Cbuf_ExecuteText(int exec_when, const char *text);
// Runs queued lines until the buffer is empty or a "wait" holds it back.
void Cbuf_RunBuffer();
// Holds the buffer back for that many executions ("wait").
void Cbuf_SetWait(int frames);

// Tokenising; the arguments stay valid until the next tokenise.
void Cmd_Tokenize(const char *text);
// As Cmd_Tokenize, with '"' an ordinary character.
void Cmd_TokenizeKeepQuotes(const char *text);
int Cmd_ArgCount();
// "" for an index outside 0..count-1.
const char *Cmd_ArgAt(int index);
// Copies argument index into buffer, truncated to size - 1 characters.
void Cmd_CopyArg(int index, char *buffer, int size);
// Arguments 1..last joined with single spaces (a shared buffer, cut at 8191 characters).
const char *Cmd_ArgsAfterName();
// Arguments n..last joined (n < 0 counts as 0); "" when n is not below the count.
const char *Cmd_JoinArgsFrom(int n);
void Cmd_CopyArgsAfterName(char *buffer, int size);
// The text last tokenised (cut at 8191 characters).
const char *Cmd_WholeLine();

// Command table.
// A name already registered (case-sensitive) keeps its first handler; a non-null handler
// then prints "Cmd_AddCommand: %s already defined".
void Cmd_AddCommand(const char *name, command_handler_t handler);
// Removes the first command of exactly that name; nothing when none.
void Cmd_UnregisterCommand(const char *name);
// Every command name in list order.
void Cmd_VisitNames(name_visitor_t callback);
// Tokenises one line and hands it to a command, the cvars, the modules or the server.
void Cmd_RunLine(const char *text);
// "cmdlist", "exec", "vstr", "+vstr", "-vstr", "echo", "wait".
void Cmd_RegisterBuiltins();
