// Script texts loaded from the engine's files (under the script folder) or from memory.
#include <cstring>

#include "engine/botlib/bl_memory.h"
#include "engine/botlib/botlib_local.h"
#include "engine/botlib/script/bl_lexer.h"
#include "engine/shared/k_string.h"
#include "engine/shared/script_text.h"

constexpr int MAX_SCRIPT_FILE_PATH = 64; // 63 characters and the terminator

static char scriptfolder[MAX_SCRIPT_FOLDER];

void Lex_SetFolder(const char *folder)
{
    K_strncpyz(scriptfolder, folder, sizeof scriptfolder);
}

static lex_script_t *Lex_AllocateScript(const char *name, int length)
{
    // Record, text and terminator share one block: a 10-byte text has its zero at buffer[10]. The
    // buffer must therefore not be freed by itself.
    lex_script_t *script = (lex_script_t *)BotMemAllocCleared(sizeof(lex_script_t) + length + 1);
    if (!script)
        return nullptr;
    K_strncpyz(script->filename, name, sizeof script->filename);
    K_strncpyz(script->folder, scriptfolder, sizeof script->folder);
    script->buffer = (char *)script + sizeof(lex_script_t);
    script->buffer[length] = 0;
    script->length = length;
    script->script_p = script->buffer;
    script->lastscript_p = script->buffer;
    script->end_p = script->buffer + length;
    script->line = 1;
    script->lastline = 1;
    Lex_SetPunctuationTable(script, nullptr);
    return script;
}

lex_script_t *Lex_LoadFileInFolder(const char *folder, const char *filename)
{
    char path[MAX_SCRIPT_FILE_PATH];
    if (folder[0])
        Com_sprintf(path, sizeof path, "%s/%s", folder, filename);
    else
        K_strncpyz(path, filename, sizeof path);
    int handle = 0;
    int length = BotFileOpen(path, &handle, 0);
    if (!handle)
        return nullptr;
    if (length < 0)
        length = 0;
    lex_script_t *script = Lex_AllocateScript(filename, length);
    if (!script)
    {
        BotFileClose(handle);
        return nullptr;
    }
    // The allocator stored the global folder, which can differ from the one given here.
    K_strncpyz(script->folder, folder, sizeof script->folder);
    BotFileRead(script->buffer, length, handle);
    BotFileClose(handle);
    script->buffer[length] = 0; // a text holding a zero byte ends there
    // Squeezing can shorten the text, so length and end_p are taken again; the old end would lie
    // past the new terminator.
    script->length = Com_SqueezeText(script->buffer);
    script->end_p = script->buffer + script->length;
    return script;
}

lex_script_t *Lex_LoadFile(const char *filename)
{
    return Lex_LoadFileInFolder(scriptfolder, filename);
}

lex_script_t *Lex_LoadMemory(const char *text, int length, const char *name)
{
    lex_script_t *script = Lex_AllocateScript(name, length);
    if (script)
        memcpy(script->buffer, text, length);
    return script;
}

void Lex_Free(lex_script_t *script)
{
    // The punctuation table is a separate allocation, unlike the text.
    if (script->punctuationtable)
        BotMemFree(script->punctuationtable);
    BotMemFree(script);
}
