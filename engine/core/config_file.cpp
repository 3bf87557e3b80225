// The archived configuration: writing kr3config.cfg and "writeconfig".
#include <cstdio>
#include <cstring>

#include "engine/core/cmd.h"
#include "engine/core/app_calls.h"
#include "engine/core/cmdline.h"
#include "engine/core/cvar.h"
#include "engine/core/fs.h"
#include "engine/core/print.h"
#include "engine/shared/k_string.h"

constexpr int CONFIG_NAME_CHARS = 64; // "writeconfig" names are cut to 63 characters

static bool config_saveReady; // set once the engine is fully initialised

void Com_SetConfigSaveReady(bool ready)
{
    config_saveReady = ready;
}

bool Com_ConfigSafeText(const char *text, char *out, int size)
{
    bool intact = true;
    int n = 0;
    for (; *text; text++)
    {
        if (*text == '"' || *text == '\n' || *text == '\r')
        {
            intact = false;
            continue;
        }
        if (n == size - 1)
        {
            intact = false;
            break;
        }
        out[n++] = *text;
    }
    out[n] = 0;
    return intact;
}

// A name must stay one word of the line when the script is read back.
static bool Com_ConfigNameWritable(const char *name)
{
    for (const char *p = name; *p; p++)
    {
        if ((unsigned char)*p < 33 || *p == '"' || *p == ';')
            return false;
    }
    return *name != 0;
}

bool Com_FormatConfigLine(char *out, int size, const char *command, const char *name, const char *value)
{
    out[0] = 0;
    if (!Com_ConfigNameWritable(name))
        return false;
    // A quote or line end in the value would end the line early when the script runs
    // again, and the rest would execute as commands of its own: they are left out.
    char safe[MAX_CMD_LINE];
    Com_ConfigSafeText(value, safe, sizeof(safe));
    Com_sprintf(out, size, "%s %s \"%s\"\n", command, name, safe);
    return true;
}

bool Com_WriteConfigFile(const char *path)
{
    // Written under a temporary name and renamed over the old file only once complete, so
    // a failed write (a full disk, a crash) keeps the previous configuration.
    char tempPath[MAX_OSPATH];
    Com_sprintf(tempPath, sizeof(tempPath), "%s.tmp", path);

    int handle = FS_FOpenFileWrite(tempPath);
    if (!handle)
    {
        Com_PrintMessage("Couldn't write %s.\n", path);
        return false;
    }
    FS_WriteFormatted(handle, "%s\n", CONFIG_HEADER);
    if (com_app.WriteKeyBindings)
        com_app.WriteKeyBindings(handle);
    Cvar_WriteArchived(handle);

    FILE *file = FS_FileForHandle(handle);
    bool written = fflush(file) == 0 && !ferror(file);
    FS_CloseHandle(handle);

    if (written)
    {
        char fromSystem[MAX_OSPATH];
        char toSystem[MAX_OSPATH];
        const char *home = Cvar_StringValue("fs_homepath");
        K_strncpyz(fromSystem, FS_MakeSystemPath(home, "", tempPath), sizeof(fromSystem));
        K_strncpyz(toSystem, FS_MakeSystemPath(home, "", path), sizeof(toSystem));
        written = rename(fromSystem, toSystem) == 0;
    }
    if (!written)
    {
        FS_DeleteInGameDir(tempPath);
        Com_PrintMessage("Couldn't write %s.\n", path);
    }
    return written;
}

void Com_SaveConfigIfChanged()
{
    if (!config_saveReady || !(cvar_changedFlags & CVAR_ARCHIVE))
        return;
    cvar_changedFlags &= ~CVAR_ARCHIVE;
    Com_WriteConfigFile(CONFIG_FILE_NAME);
}

void Com_WriteConfig_f()
{
    if (Cmd_ArgCount() != 2)
    {
        Com_PrintMessage("Usage: writeconfig <filename>\n");
        return;
    }
    char name[CONFIG_NAME_CHARS];
    K_strncpyz(name, Cmd_ArgAt(1), sizeof(name));
    Com_EnsureExtension(name, sizeof(name), ".cfg");
    Com_PrintMessage("Writing %s.\n", name);
    Com_WriteConfigFile(name);
}
