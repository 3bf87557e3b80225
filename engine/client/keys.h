// Key layer: key states, bindings, catcher routing, edit lines and the console history.
#pragma once

#include "engine/core/completion.h"

constexpr int MAX_KEYS = 340;
constexpr int CON_HISTORY_LINES = 32;
constexpr const char *CON_HISTORY_FILE = "kr3history";

// Key-catcher bits; several may be set.
constexpr int KEYCATCH_CONSOLE = 1;
constexpr int KEYCATCH_UI = 2;
constexpr int KEYCATCH_MESSAGE = 4;
constexpr int KEYCATCH_CGAME = 8;

struct key_name_entry_t
{
    const char *name;
    int keynum;
};

struct key_state_t
{
    int held;
    int repeats; // events since the press
    char *binding;
};

// Writes "unbindall" and one "bind" line per bound key to an open file-system handle.
void Key_SaveBindings(int fileHandle);
// A key event (down 1 pressed, 0 released) at an event time; keys outside 0-339 are ignored.
void Key_HandleEvent(int key, int down, unsigned time);
// "bind", "unbind", "unbindall", "bindlist".
void Key_RegisterCommands();
int Key_GetCatcher();
void Key_SetCatcher(int catcher);
// Releases every held key (up-commands and up-events to the game modules).
void Key_ReleaseAll();
int Key_HeldCount();
bool Key_IsHeld(int key);
// Null when unbound or out of range.
const char *Key_BindingText(int key);
void Key_AssignBinding(int key, const char *text);
// The first key bound to exactly that text (any case), or -1.
int Key_FindBoundKey(const char *text);
int Key_ParseKeyName(const char *text);
// Static buffer.
const char *Key_DescribeKey(int key);
int Key_ReplaceModeFlag();
void Key_SetReplaceMode(int flag);
void Key_ForEachKeyName(void (*callback)(const char *name));
// Frees every binding (shutdown and tests).
void Key_ClearAllBindings();

// Edit lines (console input, chat line).
void EditLine_TypeChar(edit_line_t *line, int c);
void EditLine_KeyDown(edit_line_t *line, int key);

// The console's input line, chat line and history ring.
extern edit_line_t con_inputLine;
extern edit_line_t con_chatLine;
extern int con_inputWidth; // 78 until the renderer gives the screen width
extern int con_chatTarget; // client number, -1 for everybody
extern int con_chatTeam;
extern edit_line_t con_history[CON_HISTORY_LINES];
extern int con_historyNext;
extern int con_historyRecalled;
void Con_HandleKey(int key);
void Chat_HandleKey(int key);
void Con_ReadHistory();
// The entries of a history file's text (newest first) into the ring, oldest in slot 0.
void Con_ParseHistory(const char *text, int length);
// How often Key_ReleaseAll ran (read by the platform's window tests).
int Key_ReleaseAllCount();
