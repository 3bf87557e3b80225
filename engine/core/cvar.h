// Console variables: the record table, set rules, module copies and info strings of cvars.
#pragma once
#include <cstdint>

constexpr int MAX_CVARS = 1024;
constexpr int CVAR_HASH_SIZE = 256;
constexpr int MAX_CVAR_VALUE_STRING = 256;    // a game module's copy of a value
constexpr int CVAR_ARCHIVE_LINE_LIMIT = 1015; // name + value this long are not archived

// Flag bits of cvar_record_t.
enum : unsigned
{
    CVAR_ARCHIVE = 0x1,          // written to kr3config.cfg as a "seta" line
    CVAR_USERINFO = 0x2,         // in the client's user info string
    CVAR_SERVERINFO = 0x4,       // in the server info string
    CVAR_SYSTEMINFO = 0x8,       // in the system info string sent to clients
    CVAR_INIT = 0x10,            // only the command line may set it
    CVAR_LATCH = 0x20,           // user sets wait until the owner registers it again
    CVAR_ROM = 0x40,             // read only for users
    CVAR_USER_CREATED = 0x80,    // created by a set before any owner registered it
    CVAR_TEMP = 0x100,           // carried only
    CVAR_CHEAT = 0x200,          // user sets refused while sv_cheats is 0
    CVAR_NORESTART = 0x400,      // "cvar_restart" leaves it alone
    CVAR_SERVER_CREATED = 0x800, // created by the client from the server's system info
    // The value is a secret (a password): "cvarlist" and typing the name show "<hidden>"
    // in its place, game modules read it as "" (Cvar_Update, Cvar_CopyStringValueForModule,
    // Cvar_CopyInfo), it is left out of every info string and never archived. Engine code
    // reads it as usual (record->string, Cvar_StringValue).
    CVAR_SECRET = 0x1000,
};

// One cvar. The table is static: records are never moved or freed, so a pointer from
// Cvar_Get stays valid for the process.
struct cvar_record_t
{
    char *name;          // small-zone string; null once "cvar_restart" removed the record
    char *string;        // current value; null once removed
    char *defaultString; // the reset value
    char *latchedString; // pending value of a latched cvar, or null
    unsigned flags;
    bool modified;             // set on every change; cleared by the owner
    int32_t modificationCount; // 1 at creation, +1 on every change
    float value;               // reading of string in the "C" locale
    int32_t integer;
    // Stored by the renderer's registration services; read by nobody here.
    bool hasRange;
    bool integral;
    float rangeMin;
    float rangeMax;
    int32_t tag;
    cvar_record_t *next;     // list of all cvars, newest first
    cvar_record_t *hashNext; // hash bucket
};

// A game module's private copy; shared with modules, so pointer-free and fixed-width.
struct module_cvar_t
{
    int32_t handle;            // index of the record in the table
    int32_t modificationCount; // last seen; -1 at registration
    float value;
    int32_t integer;
    char string[MAX_CVAR_VALUE_STRING];
};
static_assert(sizeof(module_cvar_t) == 272, "shared with game modules");

// OR of the flags of every cvar changed since the owners last cleared their bits
// (0x1 starts the config save; the server and client clear the info bits they publish).
extern unsigned cvar_changedFlags;

// Registers "sv_cheats" and the cvar commands.
void Cvar_Setup();
// Finds or creates; a registration by an owner also drops the user-created flag.
// Null name or default is fatal; more than MAX_CVARS records is fatal ("MAX_CVARS").
cvar_record_t *Cvar_Get(const char *name, const char *defaultValue, unsigned flags);
// The one set path. Null value means the default. Returns the record, or null when the
// cvar does not exist and value is null.
cvar_record_t *Cvar_Assign(const char *name, const char *value, bool force);
cvar_record_t *Cvar_ForceSet(const char *name, const char *value);
cvar_record_t *Cvar_SetAsUser(const char *name, const char *value);
// Forced; "%i" when integral, else "%f".
void Cvar_SetNumber(const char *name, float value);
void Cvar_RestoreDefault(const char *name);
// Cvar_SetNumber, then the new value becomes the default too.
void Cvar_SetNumberAsDefault(const char *name, float value);

// Lookups by name (without regard to case).
cvar_record_t *Cvar_FindRecord(const char *name);
float Cvar_FloatValue(const char *name);        // 0 when missing
int Cvar_IntValue(const char *name);            // 0 when missing
const char *Cvar_StringValue(const char *name); // "" when missing
// The value into buffer (cut to size - 1); a secret value reads as "" (game-module system calls).
void Cvar_CopyStringValueForModule(const char *name, char *buffer, int size);
int Cvar_FlagsOf(const char *name); // -1 when missing
// Every cvar name, newest first (completion).
void Cvar_VisitNames(void (*callback)(const char *name));
// Bucket of a name: sum of (lower-cased signed char) * (position + 119), low 8 bits.
int Cvar_HashName(const char *name);

// Cheats turned off: every cheat cvar back to its default, latched values dropped.
void Cvar_ResetCheatVars();
// With the tokenised line: 0 when argument 0 is no cvar; else prints or sets it and gives 1.
int Cvar_RunAsCommand();
// "seta" lines of the archived cvars to an open file-system handle.
void Cvar_WriteArchived(int fileHandle);
// The same lines handed one by one (each ending in "\n") to a writer.
typedef void (*cvar_line_writer_t)(const char *line);
void Cvar_FormatArchived(cvar_line_writer_t writer);
// Info strings of every cvar with any of the mask's bits (static buffers, rebuilt per call).
const char *Cvar_BuildInfo(unsigned mask);    // fewer than 1024 characters
const char *Cvar_BuildInfoBig(unsigned mask); // fewer than 8192 characters
// Cvar_BuildInfo copied into buffer (game-module system call: secrets are never in it).
void Cvar_CopyInfo(unsigned mask, char *buffer, int size);

// Game-module copies.
void Cvar_RegisterForModule(module_cvar_t *copy, const char *name, const char *defaultValue, unsigned flags);
// Drop error for a handle outside the table or a value longer than 255 characters.
void Cvar_Update(module_cvar_t *copy);

// Renderer services.
void Cvar_SetRange(cvar_record_t *record, float minimum, float maximum, bool integral);
cvar_record_t *Cvar_GetTagged(int tag, const char *name);

// Command handlers registered by Cvar_Setup.
void Cvar_Toggle_f();
void Cvar_Set_f();
void Cvar_SetWithFlag_f();
void Cvar_Reset_f();
void Cvar_List_f();
void Cvar_Restart_f();

// Number readings of a value, in the "C" locale: leading blanks and a sign, then decimal
// digits; what cannot be read (including infinities and NaN) gives 0. Integers clamp.
float Cvar_ParseFloat(const char *text);
int32_t Cvar_ParseInt(const char *text);

// Number of table slots used (records are never compacted).
int Cvar_SlotCount();
// The record in a table slot, or null outside 0..Cvar_SlotCount()-1.
cvar_record_t *Cvar_RecordAt(int index);
// Empties the table and frees every string (process end and tests); Cvar_Setup starts again.
void Cvar_Shutdown();
