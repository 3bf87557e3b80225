// Precompiler source handles: the table of open sources the modules read through.
#include "engine/botlib/script/bl_source_handles.h"

#include <cstring>

#include "engine/botlib/botlib_local.h"
#include "engine/botlib/script/bl_precompiler.h"
#include "engine/shared/k_string.h"

// Lets callers hold a small number in place of a pointer to an open precompiler source. Acquiring
// takes the lowest free slot, and releasing closes the source and empties the slot for reuse. Slot
// 0 stays unused because 0 is the failure result, and a handle out of range or not open is
// answered with 0.
static pc_source_t *sourcefiles[MAX_SOURCEFILES];

static pc_source_t *PC_SourceOfHandle(int handle)
{
    return handle >= 1 && handle < MAX_SOURCEFILES ? sourcefiles[handle] : nullptr;
}

int PC_AcquireSourceHandle(const char *filename)
{
    int handle;
    for (handle = 1; handle < MAX_SOURCEFILES; handle++)
        if (!sourcefiles[handle])
            break;
    if (handle >= MAX_SOURCEFILES)
        return 0;
    PC_SetScriptFolder("");
    // A failed open stores null, so the slot stays free.
    sourcefiles[handle] = PC_OpenSource(filename);
    return sourcefiles[handle] ? handle : 0;
}

int PC_ReleaseSourceHandle(int handle)
{
    pc_source_t *source = PC_SourceOfHandle(handle);
    if (!source)
        return 0;
    PC_CloseSource(source);
    // Without this the handle would still lead to the closed source.
    sourcefiles[handle] = nullptr;
    return 1;
}

int PC_TokenFromHandle(int handle, pc_handle_token_t *out)
{
    pc_source_t *source = PC_SourceOfHandle(handle);
    if (!source)
        return 0;
    lex_token_t token;
    // The fields are copied out even when the read fails, so they need defined values.
    memset(&token, 0, sizeof token);
    int ok = PC_NextToken(source, &token);
    static_assert(sizeof out->text == sizeof token.string);
    memcpy(out->text, token.string, sizeof out->text); // a text may hold a zero byte from an escape
    out->type = token.type;
    out->subtype = token.subtype;
    out->intValue = (int32_t)token.intvalue;
    out->floatValue = (float)token.floatvalue;
    // The subtype of a string is its length with both quotes: "ab" has 4, so two characters move
    // down and the zero goes to index 2. The upper limit keeps the move inside the text.
    if (out->type == TT_STRING && out->subtype >= 2 && out->subtype < (int)sizeof out->text)
    {
        // by its length: the text may hold zero bytes from escapes
        memmove(out->text, out->text + 1, out->subtype - 2);
        out->text[out->subtype - 2] = 0;
    }
    else if (out->type == TT_STRING)
        Lex_UnquoteString(out->text);
    return ok;
}

int PC_PositionOfHandle(int handle, char *filename, int *line)
{
    pc_source_t *source = PC_SourceOfHandle(handle);
    if (!source)
        return 0;
    K_strncpyz(filename, source->filename, MAX_PC_FILENAME);
    *line = source->scriptstack ? source->scriptstack->line : 0;
    return 1;
}

void PC_ReportOpenHandles()
{
    for (int i = 1; i < MAX_SOURCEFILES; i++)
        if (sourcefiles[i])
            BotPrint(PRT_ERROR, "file %s still open in precompiler\n", sourcefiles[i]->filename);
}
