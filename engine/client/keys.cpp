// Key states, the name table, bindings and the routing of key events and typed characters.
#include "engine/client/key_numbers.h"
#include "engine/client/keys.h"

#include <cstdio>
#include <cstring>

#include "engine/client/client.h"
#include "engine/client/console.h"
#include "engine/client/cl_cgame.h"
#include "engine/client/cl_ui.h"
#include "engine/client/client_local.h"
#include "engine/client/sound/sound.h"
#include "engine/core/cmd.h"
#include "engine/core/cmdline.h"
#include "engine/core/cvar.h"
#include "engine/core/fs.h"
#include "engine/core/zone.h"
#include "engine/shared/k_string.h"
#include "engine/core/print.h"

// Holds the state and binding of each key and decides who receives a key event. Key_HandleEvent
// records the event, deals with special cases such as the console key and escape, then passes a
// release to the binding and a catching module, or a press to Key_HandlePress, where the bits of
// key_catcher pick the receiver. Typed characters come separately through CL_TypedCharEvent.
// Bindings are zone strings owned by key_states and become command buffer text on press and
// release. Searches of the name table stop at its null name.
static const key_name_entry_t key_names[] = {
    {"TAB", 9},          {"ENTER", 13},         {"ESCAPE", 27},     {"SPACE", 32},
    {"BACKSPACE", 127},  {"UPARROW", 132},      {"DOWNARROW", 133}, {"LEFTARROW", 134},
    {"RIGHTARROW", 135}, {"ALT", 136},          {"CTRL", 137},      {"SHIFT", 138},
    {"COMMAND", 128},    {"CAPSLOCK", 129},     {"F1", 145},        {"F2", 146},
    {"F3", 147},         {"F4", 148},           {"F5", 149},        {"F6", 150},
    {"F7", 151},         {"F8", 152},           {"F9", 153},        {"F10", 154},
    {"F11", 155},        {"F12", 156},          {"F13", 157},       {"F14", 158},
    {"F15", 159},        {"INS", 139},          {"DEL", 140},       {"PGDN", 141},
    {"PGUP", 142},       {"HOME", 143},         {"END", 144},       {"MOUSE1", 178},
    {"MOUSE2", 179},     {"MOUSE3", 180},       {"MOUSE4", 181},    {"MOUSE5", 182},
    {"MWHEELUP", 184},   {"MWHEELDOWN", 183},   {"JOY1", 185},      {"JOY2", 186},
    {"JOY3", 187},       {"JOY4", 188},         {"JOY5", 189},      {"JOY6", 190},
    {"JOY7", 191},       {"JOY8", 192},         {"JOY9", 193},      {"JOY10", 194},
    {"JOY11", 195},      {"JOY12", 196},        {"JOY13", 197},     {"JOY14", 198},
    {"JOY15", 199},      {"JOY16", 200},        {"JOY17", 201},     {"JOY18", 202},
    {"JOY19", 203},      {"JOY20", 204},        {"JOY21", 205},     {"JOY22", 206},
    {"JOY23", 207},      {"JOY24", 208},        {"JOY25", 209},     {"JOY26", 210},
    {"JOY27", 211},      {"JOY28", 212},        {"JOY29", 213},     {"JOY30", 214},
    {"JOY31", 215},      {"JOY32", 216},        {"AUX1", 217},      {"AUX2", 218},
    {"AUX3", 219},       {"AUX4", 220},         {"AUX5", 221},      {"AUX6", 222},
    {"AUX7", 223},       {"AUX8", 224},         {"AUX9", 225},      {"AUX10", 226},
    {"AUX11", 227},      {"AUX12", 228},        {"AUX13", 229},     {"AUX14", 230},
    {"AUX15", 231},      {"AUX16", 232},        {"KP_HOME", 160},   {"KP_UPARROW", 161},
    {"KP_PGUP", 162},    {"KP_LEFTARROW", 163}, {"KP_5", 164},      {"KP_RIGHTARROW", 165},
    {"KP_END", 166},     {"KP_DOWNARROW", 167}, {"KP_PGDN", 168},   {"KP_ENTER", 169},
    {"KP_INS", 170},     {"KP_DEL", 171},       {"KP_SLASH", 172},  {"KP_MINUS", 173},
    {"KP_PLUS", 174},    {"KP_NUMLOCK", 175},   {"KP_STAR", 176},   {"KP_EQUALS", 177},
    {"PAUSE", 131},      {"SEMICOLON", 59},     {"WORLD_0", 233},   {"WORLD_1", 234},
    {"WORLD_2", 235},    {"WORLD_3", 236},      {"WORLD_4", 237},   {"WORLD_5", 238},
    {"WORLD_6", 239},    {"WORLD_7", 240},      {"WORLD_8", 241},   {"WORLD_9", 242},
    {"WORLD_10", 243},   {"WORLD_11", 244},     {"WORLD_12", 245},  {"WORLD_13", 246},
    {"WORLD_14", 247},   {"WORLD_15", 248},     {"WORLD_16", 249},  {"WORLD_17", 250},
    {"WORLD_18", 251},   {"WORLD_19", 252},     {"WORLD_20", 253},  {"WORLD_21", 254},
    {"WORLD_22", 255},   {"WORLD_23", 256},     {"WORLD_24", 257},  {"WORLD_25", 258},
    {"WORLD_26", 259},   {"WORLD_27", 260},     {"WORLD_28", 261},  {"WORLD_29", 262},
    {"WORLD_30", 263},   {"WORLD_31", 264},     {"WORLD_32", 265},  {"WORLD_33", 266},
    {"WORLD_34", 267},   {"WORLD_35", 268},     {"WORLD_36", 269},  {"WORLD_37", 270},
    {"WORLD_38", 271},   {"WORLD_39", 272},     {"WORLD_40", 273},  {"WORLD_41", 274},
    {"WORLD_42", 275},   {"WORLD_43", 276},     {"WORLD_44", 277},  {"WORLD_45", 278},
    {"WORLD_46", 279},   {"WORLD_47", 280},     {"WORLD_48", 281},  {"WORLD_49", 282},
    {"WORLD_50", 283},   {"WORLD_51", 284},     {"WORLD_52", 285},  {"WORLD_53", 286},
    {"WORLD_54", 287},   {"WORLD_55", 288},     {"WORLD_56", 289},  {"WORLD_57", 290},
    {"WORLD_58", 291},   {"WORLD_59", 292},     {"WORLD_60", 293},  {"WORLD_61", 294},
    {"WORLD_62", 295},   {"WORLD_63", 296},     {"WORLD_64", 297},  {"WORLD_65", 298},
    {"WORLD_66", 299},   {"WORLD_67", 300},     {"WORLD_68", 301},  {"WORLD_69", 302},
    {"WORLD_70", 303},   {"WORLD_71", 304},     {"WORLD_72", 305},  {"WORLD_73", 306},
    {"WORLD_74", 307},   {"WORLD_75", 308},     {"WORLD_76", 309},  {"WORLD_77", 310},
    {"WORLD_78", 311},   {"WORLD_79", 312},     {"WORLD_80", 313},  {"WORLD_81", 314},
    {"WORLD_82", 315},   {"WORLD_83", 316},     {"WORLD_84", 317},  {"WORLD_85", 318},
    {"WORLD_86", 319},   {"WORLD_87", 320},     {"WORLD_88", 321},  {"WORLD_89", 322},
    {"WORLD_90", 323},   {"WORLD_91", 324},     {"WORLD_92", 325},  {"WORLD_93", 326},
    {"WORLD_94", 327},   {"WORLD_95", 328},     {"WINDOWS", 329},   {"COMPOSE", 330},
    {"MODE", 331},       {"HELP", 332},         {"PRINT", 333},     {"SYSREQ", 334},
    {"SCROLLOCK", 335},  {"BREAK", 336},        {"MENU", 337},      {"POWER", 130},
    {"EURO", 338},       {"UNDO", 339},         {nullptr, 0},
};

// Indexed by key number. The held field is the last state reported, repeats counts presses since
// the last release, and binding is an owned zone string, null until one is set and empty after an
// unbind.
static key_state_t key_states[MAX_KEYS];
static int key_heldCount;
// KEYCATCH_ bits of the receivers that want keys; 0 leaves keys to the bindings, or to the console
// while disconnected.
static int key_catcher;
static int key_replaceMode;
static int key_releaseAllCount;

static bool Key_InRange(int key)
{
    return key >= 0 && key < MAX_KEYS;
}

int Key_GetCatcher()
{
    return key_catcher;
}

void Key_SetCatcher(int catcher)
{
    key_catcher = catcher;
}

int Key_HeldCount()
{
    return key_heldCount;
}

bool Key_IsHeld(int key)
{
    return Key_InRange(key) && key_states[key].held;
}

const char *Key_BindingText(int key)
{
    return Key_InRange(key) ? key_states[key].binding : nullptr;
}

int Key_ReplaceModeFlag()
{
    return key_replaceMode;
}

void Key_SetReplaceMode(int flag)
{
    key_replaceMode = flag;
}

int Key_ReleaseAllCount()
{
    return key_releaseAllCount;
}

void Key_ForEachKeyName(void (*callback)(const char *name))
{
    for (const key_name_entry_t *row = key_names; row->name; row++)
        callback(row->name);
}

static int Key_HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

// Tries a single character as its own code, then 0x with two hex digits, then the name table
// without regard to case. So "a" is 97, "0x22" is 34 and "space" is 32; -1 means no such key.
int Key_ParseKeyName(const char *text)
{
    if (!text || !text[0])
        return -1;
    if (!text[1])
    {
        // A byte of 0x80 or above would be a negative key number.
        int code = (signed char)text[0];
        return code < 0 ? -1 : code;
    }
    if (text[0] == '0' && text[1] == 'x' && strlen(text) == 4)
        return Key_HexDigit(text[2]) * 16 + Key_HexDigit(text[3]);
    for (const key_name_entry_t *row = key_names; row->name; row++)
    {
        if (!K_CompareNoCase(text, row->name))
            return row->keynum;
    }
    return -1;
}

// The result may sit in one static buffer that the next call overwrites, so it must be used or
// copied before then.
const char *Key_DescribeKey(int key)
{
    static char described[32];
    if (key == -1)
        return "<KEY NOT FOUND>";
    if (!Key_InRange(key))
        return "<OUT OF RANGE>";
    // A quote or semicolon would break up a bind line, so the quote comes out as 0x22 and the
    // semicolon by its table name, SEMICOLON.
    if (key > 32 && key <= 126 && key != '"' && key != ';')
    {
        described[0] = (char)key;
        described[1] = 0;
        return described;
    }
    for (const key_name_entry_t *row = key_names; row->name; row++)
    {
        if (row->keynum == key)
            return row->name;
    }
    Com_sprintf(described, sizeof(described), "0x%02x", key);
    return described;
}

void Key_AssignBinding(int key, const char *text)
{
    if (!Key_InRange(key))
        return;
    // The copy first: when the zone cannot hold it, the old binding stays, not a freed one.
    char *copy = Z_DupString(text);
    if (key_states[key].binding)
        Z_Free(key_states[key].binding);
    key_states[key].binding = copy;
    cvar_changedFlags |= CVAR_ARCHIVE;
}

// Puts the keys back to their initial state, with null bindings, and drops the catcher bits.
// Unlike Key_Unbindall_f, it leaves no empty strings in place and does not mark the archived
// settings as changed.
void Key_ClearAllBindings()
{
    for (key_state_t &state : key_states)
    {
        if (state.binding)
            Z_Free(state.binding);
        state = key_state_t{};
    }
    key_heldCount = 0;
    key_catcher = 0;
}

// With several keys bound to the same text, the lowest key number is returned; -1 means none. The
// whole binding must match, without regard to case.
int Key_FindBoundKey(const char *text)
{
    for (int key = 0; key < MAX_KEYS; key++)
    {
        if (key_states[key].binding && !K_CompareNoCase(key_states[key].binding, text))
            return key;
    }
    return -1;
}

void Key_SaveBindings(int fileHandle)
{
    // Written first, so that running the file also clears bindings that are not in it.
    FS_WriteFormatted(fileHandle, "unbindall\n");
    for (int key = 0; key < MAX_KEYS; key++)
    {
        const char *binding = key_states[key].binding;
        if (!binding || !binding[0])
            continue;
        // One line per binding: a quote or line end inside it would run as commands of its own.
        char line[MAX_CMD_LINE + 64];
        if (Com_FormatConfigLine(line, sizeof(line), "bind", Key_DescribeKey(key), binding))
            FS_WriteFormatted(fileHandle, "%s", line);
    }
}

static void Key_Bind_f()
{
    // The count includes the command name: 1 prints the usage, 2 shows the binding, and from 3 up
    // the rest is joined, so bind x say hi binds "say hi".
    int count = Cmd_ArgCount();
    if (count < 2)
    {
        Com_PrintMessage("bind <key> [command] : attach a command to a key\n");
        return;
    }
    int key = Key_ParseKeyName(Cmd_ArgAt(1));
    if (key == -1 || !Key_InRange(key))
    {
        Com_PrintMessage("\"%s\" isn't a valid key\n", Cmd_ArgAt(1));
        return;
    }
    if (count == 2)
    {
        if (key_states[key].binding)
            Com_PrintMessage("\"%s\" = \"%s\"\n", Cmd_ArgAt(1), key_states[key].binding);
        else
            Com_PrintMessage("\"%s\" is not bound\n", Cmd_ArgAt(1));
        return;
    }
    char joined[MAX_CMD_LINE];
    K_strncpyz(joined, Cmd_JoinArgsFrom(2), sizeof(joined));
    Key_AssignBinding(key, joined);
}

static void Key_Unbind_f()
{
    if (Cmd_ArgCount() != 2)
    {
        Com_PrintMessage("unbind <key> : remove commands from a key\n");
        return;
    }
    int key = Key_ParseKeyName(Cmd_ArgAt(1));
    if (key == -1 || !Key_InRange(key))
    {
        Com_PrintMessage("\"%s\" isn't a valid key\n", Cmd_ArgAt(1));
        return;
    }
    // An empty string is stored instead of null. Key_SaveBindings and Key_Bindlist_f skip it, and
    // Key_Bind_f shows it as "".
    Key_AssignBinding(key, "");
}

static void Key_Unbindall_f()
{
    for (int key = 0; key < MAX_KEYS; key++)
    {
        if (key_states[key].binding)
            Key_AssignBinding(key, "");
    }
}

static void Key_Bindlist_f()
{
    for (int key = 0; key < MAX_KEYS; key++)
    {
        if (key_states[key].binding && key_states[key].binding[0])
            Com_PrintMessage("%s \"%s\"\n", Key_DescribeKey(key), key_states[key].binding);
    }
}

void Key_RegisterCommands()
{
    Cmd_AddCommand("bind", Key_Bind_f);
    Cmd_AddCommand("unbind", Key_Unbind_f);
    Cmd_AddCommand("unbindall", Key_Unbindall_f);
    Cmd_AddCommand("bindlist", Key_Bindlist_f);
}

// Calls piece(text, length) for each ';'-separated piece of a binding; blanks and further
// ';' after a separator are skipped.
template <typename F> static void Key_ForEachPiece(const char *binding, F piece)
{
    const char *p = binding;
    while (*p)
    {
        // Pieces are not terminated, so the callback needs the length. "+attack; say hi" gives
        // "+attack" and then "say hi".
        const char *end = strchr(p, ';');
        int length = end ? (int)(end - p) : (int)strlen(p);
        if (length > 0)
            piece(p, length);
        if (!end)
            break;
        p = end + 1;
        while (*p == ' ' || *p == ';')
            p++;
    }
}

// A binding that does not start with '+' goes to the command buffer whole. Otherwise it is split,
// and a '+' piece gets the key number and time: key 178 at time 5000 turns "+attack" into "+attack
// 178 5000", while a plain piece is passed on as it is.
static void Key_RunPressCommands(int key, const char *binding, unsigned time)
{
    if (binding[0] != '+')
    {
        Cbuf_AddText(binding);
        Cbuf_AddText("\n");
        return;
    }
    Key_ForEachPiece(binding,
                     [&](const char *piece, int length)
                     {
                         char command[MAX_CMD_LINE];
                         if (piece[0] == '+')
                             Com_sprintf(command, sizeof(command), "%.*s %i %i\n", length, piece, key,
                                         (int)time);
                         else
                             Com_sprintf(command, sizeof(command), "%.*s\n", length, piece);
                         Cbuf_AddText(command);
                     });
}

// Only '+' pieces, and plain pieces after the first of them, do anything on release. "+attack; say
// hi" on key 178 at time 6000 gives "-attack 178 6000" and then "say hi", which the press has
// already run once.
static void Key_RunReleaseCommands(int key, const char *binding, unsigned time)
{
    if (!binding)
        return;
    bool afterPlus = false;
    Key_ForEachPiece(binding,
                     [&](const char *piece, int length)
                     {
                         char command[MAX_CMD_LINE];
                         if (piece[0] == '+')
                         {
                             Com_sprintf(command, sizeof(command), "-%.*s %i %i\n", length - 1, piece + 1,
                                         key, (int)time);
                             afterPlus = true;
                         }
                         else if (afterPlus)
                             Com_sprintf(command, sizeof(command), "%.*s\n", length, piece);
                         else
                             return;
                         Cbuf_AddText(command);
                     });
}

// The release also goes to the module that holds the keys.
static void Key_SendReleaseToModules(int key)
{
    if ((key_catcher & KEYCATCH_UI) && cls.uiStarted)
        CL_UIKeyEvent(key, 0);
    else if ((key_catcher & KEYCATCH_CGAME) && cls.cgameStarted)
        CL_CGameKeyEvent(key, 0);
}

// Acts as if the held keys came up, so '+' commands get their '-' and a catching module gets the
// releases. The time passed on is 0.
void Key_ReleaseAll()
{
    key_releaseAllCount++;
    key_heldCount = 0;
    for (int key = 0; key < MAX_KEYS; key++)
    {
        if (!key_states[key].held)
            continue;
        key_states[key].held = 0;
        key_states[key].repeats = 0;
        // Console keys send no release, as Key_HandleEvent keeps their presses from bindings and
        // modules. Escape, 27, comes before Shift, 138, in this loop, so a held Shift still reads
        // as held here.
        if (key == '`' || key == '~' || (key == K_ESCAPE && key_states[K_SHIFT].held))
            continue;
        Key_RunReleaseCommands(key, key_states[key].binding, 0);
        Key_SendReleaseToModules(key);
    }
}

// The first receiver that applies takes the key: chat, then cgame, then UI. With none of them, an
// active game that is not a demo opens the main menu, and anything else disconnects, stops the
// sounds and then opens it.
static void Key_HandleEscape()
{
    if (key_catcher & KEYCATCH_MESSAGE)
        Chat_HandleKey(K_ESCAPE);
    else if (key_catcher & KEYCATCH_CGAME)
    {
        key_catcher &= ~KEYCATCH_CGAME;
        CL_CGameEventHandling(0);
    }
    else if (key_catcher & KEYCATCH_UI)
        CL_UIKeyEvent(K_ESCAPE, 1);
    else if (cls.state == CLS_ACTIVE && !clc.demoplaying)
        CL_UIMainMenu(2);
    else
    {
        CL_DisconnectCommand();
        S_StopAllSoundsEntry();
        CL_UIMainMenu(1);
    }
}

// Receivers are tested in order of priority and the first match takes the key. A module must be
// started as well as catching, or the key falls through to the later tests. While disconnected,
// the console gets what nothing else took, so bindings run only in the other states.
static void Key_HandlePress(int key, unsigned time)
{
    if (key_catcher & KEYCATCH_CONSOLE)
        Con_HandleKey(key);
    else if ((key_catcher & KEYCATCH_UI) && cls.uiStarted)
        CL_UIKeyEvent(key, 1);
    else if ((key_catcher & KEYCATCH_CGAME) && cls.cgameStarted)
        CL_CGameKeyEvent(key, 1);
    else if (key_catcher & KEYCATCH_MESSAGE)
        Chat_HandleKey(key);
    else if (cls.state == CLS_DISCONNECTED)
        Con_HandleKey(key);
    else if (!key_states[key].binding)
    {
        // Only a null binding comes here; an emptied one runs as an empty command. The notice is
        // kept to keys from 200 up, so an unbound 'x', 120, stays silent.
        if (key >= 200)
            Com_PrintMessage("%s is unbound, use controls menu to set.\n", Key_DescribeKey(key));
    }
    else
        Key_RunPressCommands(key, key_states[key].binding, time);
}

void Key_HandleEvent(int key, int down, unsigned time)
{
    if (!Key_InRange(key))
        return;
    key_state_t &state = key_states[key];
    state.held = down;
    if (down)
    {
        state.repeats++;
        if (state.repeats == 1)
            key_heldCount++;
    }
    else
    {
        // After Key_ReleaseAll has set the count to 0, the real releases still arrive and must not
        // take it below that.
        if (key_heldCount > 0)
            key_heldCount--;
        state.repeats = 0;
    }

    bool altTabTab = Cvar_IntValue("cl_altTab") && key == K_TAB;
    if (altTabTab && down && key_states[K_ALT].held)
    {
        Key_ReleaseAll();
        Cvar_ForceSet("r_minimize", "1");
        return;
    }
    if (!altTabTab && (key == '`' || key == '~' || (key == K_ESCAPE && key_states[K_SHIFT].held)))
    {
        // The console toggles on the press only, but the release is swallowed too. Key_ReleaseAll
        // then ends the '+' commands of keys that are still down.
        if (down)
        {
            Con_Toggle_f();
            Key_ReleaseAll();
        }
        return;
    }
    // With no catcher set, a key below 128 or the first mouse button ends a demo or cinematic: it
    // is turned into escape, and unless the download prompt takes it, Key_HandleEscape reaches its
    // disconnect branch.
    if (down && (key < 128 || key == K_MOUSE1) && (clc.demoplaying || cls.state == CLS_CINEMATIC) &&
        !key_catcher && !Cvar_IntValue("com_cameraMode"))
    {
        Cvar_ForceSet("nextdemo", "");
        key = K_ESCAPE;
    }
    if (down && clc.downloadPromptWaiting)
    {
        CL_DownloadPromptAnswer(key);
        return;
    }
    // Escape is handled before bindings are looked at, so a binding on that key does not run on a
    // press.
    if (key == K_ESCAPE && down)
    {
        Key_HandleEscape();
        return;
    }
    if (!down)
    {
        // This runs whoever holds the keys, so a '+' command begun before the console or a menu
        // opened still gets its '-'.
        Key_RunReleaseCommands(key, key_states[key].binding, time);
        Key_SendReleaseToModules(key);
        return;
    }
    Key_HandlePress(key, time);
}

void CL_TypedCharEvent(int character)
{
    if (character == '`' || character == '~' || character == 127)
        return;
    // The offset of 1024 lets the UI tell characters from keys: 'a', 97, arrives as 1121, above
    // every number in key_names. KEYCATCH_CGAME has no branch, so cgame gets no typed characters
    // here.
    if (key_catcher & KEYCATCH_CONSOLE)
        EditLine_TypeChar(&con_inputLine, character);
    else if (key_catcher & KEYCATCH_UI)
        CL_UIKeyEvent(character + 1024, 1);
    else if (key_catcher & KEYCATCH_MESSAGE)
        EditLine_TypeChar(&con_chatLine, character);
    else if (cls.state == CLS_DISCONNECTED)
        EditLine_TypeChar(&con_inputLine, character);
}
