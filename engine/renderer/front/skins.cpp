// The skin registry: ".skin" files read with a comma-aware word reader, single-shader
// skins, and the skinlist command.
#include <cstring>

#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/skins.h"
#include "engine/renderer/front/world_local.h"
#include "engine/shared/k_string.h"

// Keeps the registered skins in r_skins, where a skin's handle is its index and 0 stands for both
// the default skin and failure. Registering a name claims a slot, then either maps one shader to
// the empty surface name or parses a ".skin" file into surface and shader pairs. R_StartSkins has
// to run first, since R_SkinForHandle falls back on slot 0.
skin_registry_t r_skins;

// The zero fill matters: a new skin must start with numSurfaces at 0.
static void *R_SkinAlloc(int size)
{
    void *block = re_services.Hunk_Alloc(size, REF_HUNK_LOW);
    memset(block, 0, (size_t)size);
    return block;
}

// Does not check for a full skin. The other callers add to a fresh one, and R_ParseSkinText tests
// MAX_SKIN_SURFACES before calling.
static skin_part_t *R_AddSkinSurface(skin_def_t *skin, const char *name, render_shader_t *shader)
{
    skin_part_t *part = (skin_part_t *)R_SkinAlloc(sizeof(skin_part_t));
    K_strncpyz(part->name, name, sizeof(part->name));
    K_ToLower(part->name);
    part->shader = shader;
    skin->surfaces[skin->numSurfaces++] = part;
    return part;
}

// Needs r_shaders.defaultShader to be set already. Setting the count to 1 drops the earlier skins,
// whose old pointers are then out of reach of handles and searches.
void R_StartSkins()
{
    r_skins.numSkins = 1;
    skin_def_t *skin = (skin_def_t *)R_SkinAlloc(sizeof(skin_def_t));
    K_strncpyz(skin->name, "<default skin>", sizeof(skin->name));
    R_AddSkinSurface(skin, "", r_shaders.defaultShader);
    r_skins.skins[0] = skin;
}

skin_def_t *R_SkinForHandle(int handle)
{
    if (handle > 0 && handle < r_skins.numSkins)
        return r_skins.skins[handle];
    return r_skins.skins[0];
}

// Blanks, line ends and both kinds of comment; false at the end of the text.
static bool R_SkipSkinSpace(const char **cursor)
{
    // Works on a copy, so at the end of the text the caller's cursor stays put and further reads
    // give "" again.
    const char *at = *cursor;
    for (;;)
    {
        while (*at && (unsigned char)*at < '!')
            at++;
        if (!*at)
            return false;
        if (at[0] == '/' && at[1] == '/')
        {
            while (*at && *at != '\n')
                at++;
        }
        else if (at[0] == '/' && at[1] == '*')
        {
            at += 2;
            while (*at && !(at[0] == '*' && at[1] == '/'))
                at++;
            // An unclosed comment runs to the terminator, which must not be stepped over.
            if (*at)
                at += 2;
        }
        else
            break;
    }
    *cursor = at;
    return true;
}

// The result lives in one static buffer that the next call overwrites. Comments are recognised
// only before a word, so "a//b" is read whole.
const char *R_ReadSkinToken(const char **cursor)
{
    static char token[SKIN_TOKEN_LENGTH];
    token[0] = 0;
    if (!*cursor || !R_SkipSkinSpace(cursor))
        return token;
    const char *at = *cursor;
    int length = 0;
    bool tooLong = false;
    if (*at == '"')
    {
        at++;
        while (*at && *at != '"')
        {
            if (length < SKIN_TOKEN_LENGTH - 1)
                token[length++] = *at;
            else
                tooLong = true;
            at++;
        }
        if (*at == '"')
            at++;
    }
    else
    {
        while ((unsigned char)*at >= '!' && *at != ',')
        {
            if (length < SKIN_TOKEN_LENGTH - 1)
                token[length++] = *at;
            else
                tooLong = true;
            at++;
        }
    }
    // A word of more than 1023 characters comes back as "" instead of being cut, though the cursor
    // still moves past it.
    token[tooLong ? 0 : length] = 0;
    *cursor = at;
    return token;
}

static bool R_EndsWithSkin(const char *name)
{
    // The length test keeps the pointer from landing before the start of a short name. The
    // comparison is case-sensitive, so other spellings are taken as shader names.
    size_t length = strlen(name);
    return length >= 5 && !strcmp(name + length - 5, ".skin");
}

// The entries of a skin file: surface name, optional ',', shader name.
static void R_ParseSkinText(skin_def_t *skin, const char *text)
{
    const char *cursor = text;
    bool warned = false;
    for (;;)
    {
        char surfaceName[SKIN_NAME_LENGTH];
        const char *word = R_ReadSkinToken(&cursor);
        if (!word[0])
            break;
        // Copied because reading the shader name below reuses the token buffer.
        K_strncpyz(surfaceName, word, sizeof(surfaceName));
        K_ToLower(surfaceName);
        // The comma counts only when it directly follows the word.
        if (cursor && *cursor == ',')
            cursor++;
        // Tag entries carry no shader: after "tag_head," the next word already begins a new entry.
        if (strstr(surfaceName, "tag_"))
            continue;
        const char *shaderName = R_ReadSkinToken(&cursor);
        // Tested after the shader name is read, so that surplus entries are consumed in pairs and
        // the next word is again a surface name.
        if (skin->numSurfaces >= MAX_SKIN_SURFACES)
        {
            if (!warned)
                re_services.Printf(PRINT_WARNING, "WARNING: RE_RegisterSkin( '%s' ) more than %i surfaces\n",
                                   skin->name, MAX_SKIN_SURFACES);
            warned = true;
            continue;
        }
        R_AddSkinSurface(skin, surfaceName, R_LookupOrCreateShader(shaderName, LIGHTMAP_NONE, true));
    }
}

int RE_RegisterSkin(const char *name)
{
    if (!name || !name[0])
    {
        re_services.Printf(PRINT_ALL, "Empty name passed to RE_RegisterSkin\n");
        return 0;
    }
    if (strlen(name) >= SKIN_NAME_LENGTH)
    {
        re_services.Printf(PRINT_ALL, "Skin name exceeds MAX_KPATH\n");
        return 0;
    }
    // A name that failed before is found here with no surfaces and gives 0 at once, without
    // reading its file again. Slot 0 is left out of the search.
    for (int i = 1; i < r_skins.numSkins; i++)
        if (!K_CompareNoCase(r_skins.skins[i]->name, name))
            return r_skins.skins[i]->numSurfaces ? i : 0;
    if (r_skins.numSkins >= MAX_SKINS)
    {
        re_services.Printf(PRINT_WARNING, "WARNING: RE_RegisterSkin( '%s' ) MAX_SKINS hit\n", name);
        return 0;
    }
    // The slot is claimed before loading and kept on failure, which is how failed names are
    // remembered. They use up MAX_SKINS too.
    int handle = r_skins.numSkins++;
    skin_def_t *skin = (skin_def_t *)R_SkinAlloc(sizeof(skin_def_t));
    r_skins.skins[handle] = skin;
    K_strncpyz(skin->name, name, sizeof(skin->name));
    R_SyncBackEnd();
    if (!R_EndsWithSkin(name))
    {
        R_AddSkinSurface(skin, "", R_LookupOrCreateShader(name, LIGHTMAP_NONE, true));
        return handle;
    }
    void *text = nullptr;
    re_services.FS_ReadFile(name, &text);
    if (!text)
        return 0;
    R_ParseSkinText(skin, (const char *)text);
    // The skin holds copies of its surface names, so nothing in it points into the file text.
    re_services.FS_FreeFile(text);
    return skin->numSurfaces ? handle : 0;
}

// Names whose load failed appear here without surface lines.
void R_SkinList_f()
{
    re_services.Printf(PRINT_ALL, "------------------\n");
    for (int i = 0; i < r_skins.numSkins; i++)
    {
        const skin_def_t *skin = r_skins.skins[i];
        re_services.Printf(PRINT_ALL, "%3i:%s\n", i, skin->name);
        for (int j = 0; j < skin->numSurfaces; j++)
            re_services.Printf(PRINT_ALL, "       %s = %s\n", skin->surfaces[j]->name,
                               skin->surfaces[j]->shader->name);
    }
    re_services.Printf(PRINT_ALL, "------------------\n");
}
