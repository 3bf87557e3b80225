// Loading the shader scripts into one text and indexing its shader names.
#include "engine/renderer/front/shader_scripts.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/core/fs.h"
#include "engine/shared/k_string.h"
#include "engine/shared/script_text.h"

#include <cctype>
#include <cstring>

// Joins the shader scripts into one null-terminated hunk text and finds a shader's body in it by
// name. Loading reads and checks the files, packs them into r_shaderText, then walks that text
// twice to build r_shaderTextHash, whose buckets point back into it. A lookup tries its bucket
// first and then walks the text; before a load, or after a clear, it returns null.
static char *r_shaderText;
static const char **r_shaderTextHash[SHADER_TEXT_HASH_SIZE];

void R_ClearShaderScripts()
{
    r_shaderText = nullptr;
    memset(r_shaderTextHash, 0, sizeof(r_shaderTextHash));
}

// Case and slash direction don't matter, and hashing stops at the first '.', so "a/b" and
// "A\B.tga" agree. Characters are XORed in at shifts 0, 8, 16, 24 and round again: "a/b" gives
// 0x61 ^ 0x2f00 ^ 0x620000 = 0x622f61.
int R_ShaderNameHash(const char *name)
{
    int hash = 0, shift = 0;
    for (int i = 0; name[i] && name[i] != '.'; i++)
    {
        signed char c = (signed char)tolower((unsigned char)name[i]);
        if (c == '\\')
            c = '/';
        hash ^= (int)((unsigned)c << (shift & 31));
        shift += 8;
        // The shift runs from 0 to 256 and then restarts, so the 33rd and 34th characters both
        // land at shift 0. Changing this changes the hash of long names.
        if (shift > 256)
            shift = 0;
    }
    return hash;
}

// True when the text is a run of "name { ... }" entries.
static bool R_ShaderFileSyntaxOk(const char *text)
{
    const char *cursor = text;
    for (;;)
    {
        char *token = Com_ReadTokenAnyLine(&cursor);
        if (!token[0])
            return true;
        // The next read only peeks at the brace; going back to here lets Com_SkipBlock meet the
        // '{' itself.
        const char *block = cursor;
        token = Com_ReadTokenAnyLine(&cursor);
        if (strlen(token) > 1 && token[0] != '{')
            return false;
        cursor = block;
        Com_SkipBlock(&cursor);
        if (!cursor)
            return true;
    }
}

// Calls visit with the start of every shader name in the text, in text order.
template <typename F> static void R_VisitShaderNames(F visit)
{
    const char *cursor = r_shaderText;
    while (cursor)
    {
        // Taken before the name is read, so it may point at blanks ahead of the name. Users of the
        // index read the token again from here.
        const char *start = cursor;
        char *name = Com_ReadTokenAnyLine(&cursor);
        if (!name[0])
            break;
        visit(start, name);
        Com_SkipBlock(&cursor);
    }
}

void R_LoadShaderScripts()
{
    // Cleared first, so the early return below leaves an empty text rather than the previous one.
    R_ClearShaderScripts();
    int count = 0;
    char **list = re_services.FS_ListFiles("scripts", ".shader", &count);
    if (!list || count == 0)
    {
        if (list)
            re_services.FS_FreeFileList(list);
        re_services.Printf(PRINT_WARNING, "WARNING: no shader files found\n");
        return;
    }
    if (count > MAX_SHADER_FILES)
        count = MAX_SHADER_FILES;
    static char *buffers[MAX_SHADER_FILES];
    int total = 0;
    for (int i = 0; i < count; i++)
    {
        char path[64];
        snprintf(path, sizeof(path), "scripts/%s", list[i]);
        re_services.Printf(PRINT_DEVELOPER, "...loading '%s'\n", path);
        void *buffer = nullptr;
        int length = re_services.FS_ReadFile(path, &buffer);
        if (!buffer || length < 0)
        {
            // The list is released before Error, which must not return: the code below uses the
            // buffer without a null test.
            re_services.FS_FreeFileList(list);
            re_services.Error(1, "Couldn't load %s", path);
        }
        buffers[i] = static_cast<char *>(buffer);
        if (!R_ShaderFileSyntaxOk(buffers[i]))
        {
            re_services.Printf(PRINT_WARNING, "WARNING: Bad shader file %s has incorrect syntax.\n", path);
            re_services.FS_FreeFile(buffers[i]);
            // Null marks the slot for the packing loop to pass over.
            buffers[i] = nullptr;
            continue;
        }
        total += (int)strlen(buffers[i]);
    }
    // An upper bound from the unsqueezed lengths. Files of 10 and 20 bytes get 30 + 4 + 1 = 35
    // bytes and need at most 33: the text, a newline each and the terminator.
    r_shaderText = static_cast<char *>(re_services.Hunk_Alloc(total + 2 * count + 1, 1));
    r_shaderText[0] = '\0';
    char *end = r_shaderText;
    // Last listed first: with names taken in text order, a later file's shader wins.
    for (int i = count - 1; i >= 0; i--)
    {
        if (!buffers[i])
            continue;
        size_t length = strlen(buffers[i]);
        memcpy(end, buffers[i], length + 1);
        re_services.FS_FreeFile(buffers[i]);
        buffers[i] = nullptr;
        // Squeezing works in place and its result is the new length. The newline added after it
        // keeps the last word of one file apart from the first word of the next.
        end += Com_SqueezeText(end);
        *end++ = '\n';
        *end = '\0';
    }
    re_services.FS_FreeFileList(list);

    int counts[SHADER_TEXT_HASH_SIZE] = {};
    int names = 0;
    R_VisitShaderNames(
        [&](const char *, const char *name)
        {
            counts[FS_PathHash(name, SHADER_TEXT_HASH_SIZE)]++;
            names++;
        });
    // One pointer per name plus one null per bucket to end its run. With counts 2, 0, 1 the first
    // three buckets start at slots 0, 3 and 4.
    const char **slots = static_cast<const char **>(
        re_services.Hunk_Alloc((names + SHADER_TEXT_HASH_SIZE) * sizeof(char *), 1));
    memset(slots, 0, (names + SHADER_TEXT_HASH_SIZE) * sizeof(char *));
    for (int i = 0; i < SHADER_TEXT_HASH_SIZE; i++)
    {
        r_shaderTextHash[i] = slots;
        slots += counts[i] + 1;
        // From here on the count is the bucket's fill position for the second walk, which must
        // meet the same names as the first.
        counts[i] = 0;
    }
    R_VisitShaderNames(
        [&](const char *start, const char *name)
        {
            int hash = FS_PathHash(name, SHADER_TEXT_HASH_SIZE);
            r_shaderTextHash[hash][counts[hash]++] = start;
        });
}

const char *R_FindShaderText(const char *name)
{
    if (!r_shaderText)
        return nullptr;
    for (const char **entry = r_shaderTextHash[FS_PathHash(name, SHADER_TEXT_HASH_SIZE)]; entry && *entry;
         entry++)
    {
        const char *cursor = *entry;
        if (!K_CompareNoCase(Com_ReadTokenAnyLine(&cursor), name))
            return cursor;
    }
    // Reached when the bucket has no match, so an unknown name costs a walk over the whole text.
    const char *cursor = r_shaderText;
    while (cursor)
    {
        char *token = Com_ReadTokenAnyLine(&cursor);
        if (!token[0])
            return nullptr;
        if (!K_CompareNoCase(token, name))
            return cursor;
        Com_SkipBlock(&cursor);
    }
    return nullptr;
}
