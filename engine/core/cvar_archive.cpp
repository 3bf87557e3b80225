// Writing the archived cvars as "seta" lines of the config script.
#include <cstring>

#include "engine/core/cmdline.h"
#include "engine/core/cvar.h"
#include "engine/core/cvar_local.h"
#include "engine/core/fs.h"
#include "engine/core/print.h"
#include "engine/shared/k_string.h"

// Turns the archived cvars into config lines and sends them to a callback or an open file. The
// formatter walks the list newest first, prefers a pending latched value, and skips with a warning
// what is too long or cannot be formatted. The file path reuses it through a small writer.
void Cvar_FormatArchived(cvar_line_writer_t writer)
{
    char line[CVAR_ARCHIVE_LINE_LIMIT + 64];

    for (cvar_record_t *var = Cvar_FirstRecord(); var; var = var->next)
    {
        if (!(var->flags & CVAR_ARCHIVE) || (var->flags & CVAR_SECRET))
            continue; // secrets are never stored in the clear
        const char *text = var->latchedString ? var->latchedString : var->string;
        if (strlen(var->name) + strlen(text) >= CVAR_ARCHIVE_LINE_LIMIT)
        {
            Com_PrintMessage("^3WARNING: value of variable \"%s\" too long to write to file\n", var->name);
            continue;
        }
        if (!Com_FormatConfigLine(line, sizeof(line), "seta", var->name, text))
        {
            Com_PrintMessage("^3WARNING: name of variable \"%s\" can't be written to file\n", var->name);
            continue;
        }
        writer(line);
    }
}

// Carries the file handle to the writer, whose signature has room only for the line; one write
// must finish before another starts.
static int cvar_archiveHandle;

static void Cvar_WriteArchivedLine(const char *line)
{
    FS_Write(line, (int)strlen(line), cvar_archiveHandle);
}

void Cvar_WriteArchived(int fileHandle)
{
    cvar_archiveHandle = fileHandle;
    Cvar_FormatArchived(Cvar_WriteArchivedLine);
    cvar_archiveHandle = 0;
}
