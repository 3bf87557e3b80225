// Pure-server state: the server's pak lists, pak references, the published checksum and
// name lists, missing paks and the reordering of the search path.
#include <cstdlib>
#include <cstring>

#include "engine/core/checksum.h"
#include "engine/core/error.h"
#include "engine/core/fs_local.h"
#include "common/byte_order.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"
#include "engine/shared/k_string.h"

// Holds the pak lists received from a server and produces the lists this side publishes about its
// own paks. The server's checksums decide which paks may be used and in what order they are
// searched; its referenced list, with names, is compared with the loaded paks to report what is
// missing. The published texts come from walking fs_searchPath, and a substitute entry stands in
// when no pak0 is loaded. The checksum feed must be set before paks are loaded, because their pure
// checksums are computed from it at that time.
constexpr int PAK0_SUBSTITUTE_BLOCK = 13432;             // bytes of the substitute pure block
constexpr int32_t PAK0_SUBSTITUTE_CHECKSUM = 0x2c6e1a5b; // published for a missing pak0
constexpr int PURE_LIST_COPY = 65536;                    // room for 4096 numbers or names of a server list

static int fs_serverPaks[MAX_PURE_PAKS];
static int fs_serverPakCount; // 0: no pure list active
static char *fs_serverPakNames[MAX_PURE_PAKS];
static int fs_serverPakNameCount;
// Parallel to fs_serverRefNames: entry i of both describes the same pak, for i below
// fs_serverRefCount.
static int fs_serverRefPaks[MAX_PURE_PAKS];
static char *fs_serverRefNames[MAX_PURE_PAKS];
static int fs_serverRefCount;
// Set once FS_ReorderPurePaks has matched a pak. It tells FS_ApplyServerPakList that dropping the
// pure list requires a restart to get the normal order back.
static bool fs_reordered;
static int fs_checksumFeed;
static int32_t fs_substitutePure;

bool FS_PureListActive()
{
    return fs_serverPakCount > 0;
}

int FS_ChecksumFeed()
{
    return fs_checksumFeed;
}

// The engine's own substitute block: fixed bytes from a fixed generator.
static const uint8_t *FS_SubstituteBlock()
{
    static uint8_t block[PAK0_SUBSTITUTE_BLOCK];
    static bool built;
    if (!built)
    {
        uint32_t state = 0x6b72336eu;
        for (uint8_t &byte : block)
        {
            // Unsigned arithmetic wraps modulo 2^32, so the bytes come out the same on every
            // machine, as a checksum compared between machines needs.
            state = state * 1664525u + 1013904223u;
            byte = (uint8_t)(state >> 24);
        }
        built = true;
    }
    return block;
}

void FS_SetChecksumFeed(int feed)
{
    fs_checksumFeed = feed;
    uint8_t block[PAK0_SUBSTITUTE_BLOCK];
    // Works on a copy, because the feed overwrites the first four bytes and the shared block must
    // stay unchanged for the next feed. As in a real pak, the feed is the first word hashed.
    memcpy(block, FS_SubstituteBlock(), sizeof(block));
    LE_Write32(block, (uint32_t)feed);
    fs_substitutePure = (int32_t)Com_BlockChecksum(block, sizeof(block));
}

bool FS_PakAllowed(const pak_record_t *pak)
{
    for (int i = 0; i < fs_serverPakCount; i++)
    {
        if ((int)pak->checksum == fs_serverPaks[i])
            return true;
    }
    // With no list the loop does not run and every pak is allowed; with a list, reaching this line
    // means no match.
    return fs_serverPakCount == 0;
}

// Returns 1 or -1, not 0, so the result cannot be tested as a boolean. Directories on the search
// path are skipped, and pureChecksum is written only when a pak is found.
int FS_FindInPacks(const char *gamePath, int *pureChecksum)
{
    FS_RequireRunning();
    gamePath = FS_LookupPath(gamePath);
    if (!gamePath)
        return -1;
    for (search_node_t *node = fs_searchPath; node; node = node->next)
    {
        if (node->pak && FS_PakAllowed(node->pak) && Pk3_FindMember(node->pak, gamePath))
        {
            if (pureChecksum)
                *pureChecksum = (int)node->pak->pureChecksum;
            return 1;
        }
    }
    return -1;
}

// The buffer must hold PAK_LIST_TEXT bytes. The number is signed, so a checksum above 0x7fffffff
// is printed as negative, and FS_PakAllowed compares in the same signed form.
static void FS_AppendNumber(char *buffer, int value)
{
    char text[16];
    Com_sprintf(text, sizeof(text), "%i ", value);
    FS_AppendText(buffer, PAK_LIST_TEXT, text);
}

static bool FS_HavePak0()
{
    char pak0[8];
    Com_sprintf(pak0, sizeof(pak0), "pak%i", 0);
    for (search_node_t *node = fs_searchPath; node; node = node->next)
    {
        if (node->pak && !strcmp(node->pak->baseName, pak0))
            return true;
    }
    return false;
}

// "%i " of every pak's checksum (or pure checksum) in search-path order, and of the
// substitute when no pak is called pak0; or "%i " of the referenced paks' checksums only.
static void FS_ListChecksums(char *text, bool pure, bool referencedOnly)
{
    text[0] = 0;
    for (search_node_t *node = fs_searchPath; node; node = node->next)
    {
        if (node->pak && (!referencedOnly || node->pak->referenced))
            FS_AppendNumber(text, (int)(pure ? node->pak->pureChecksum : node->pak->checksum));
    }
    // The substitute comes last, which FS_ListLoadedPakNames matches by adding its pak0 at the
    // end, so names and checksums pair up by position.
    if (!referencedOnly && !FS_HavePak0())
        FS_AppendNumber(text, pure ? fs_substitutePure : PAK0_SUBSTITUTE_CHECKSUM);
}

const char *FS_ListLoadedPakSums()
{
    // The text is static: it stays valid until this function is called again. The other list
    // functions each keep their own buffer in the same way.
    static char text[PAK_LIST_TEXT];
    FS_ListChecksums(text, false, false);
    return text;
}

// The paks' names in search-path order, one space before each pak once the text is not
// empty: every base name, or "game/base" of the referenced paks only.
static void FS_ListPakNames(char *text, bool referencedOnly)
{
    text[0] = 0;
    for (search_node_t *node = fs_searchPath; node; node = node->next)
    {
        if (!node->pak)
            continue;
        if (text[0])
            FS_AppendText(text, PAK_LIST_TEXT, " ");
        if (!referencedOnly)
        {
            FS_AppendText(text, PAK_LIST_TEXT, node->pak->baseName);
        }
        else if (node->pak->referenced)
        {
            FS_AppendText(text, PAK_LIST_TEXT, node->pak->gameName);
            FS_AppendText(text, PAK_LIST_TEXT, "/");
            FS_AppendText(text, PAK_LIST_TEXT, node->pak->baseName);
        }
    }
}

const char *FS_ListLoadedPakNames()
{
    static char text[PAK_LIST_TEXT];
    FS_ListPakNames(text, false);
    if (!FS_HavePak0())
        FS_AppendText(text, sizeof(text), text[0] ? " pak0" : "pak0");
    return text;
}

const char *FS_ListLoadedPakPureSums()
{
    static char text[PAK_LIST_TEXT];
    FS_ListChecksums(text, true, false);
    return text;
}

const char *FS_ListReferencedPakSums()
{
    static char text[PAK_LIST_TEXT];
    FS_ListChecksums(text, false, true);
    return text;
}

// Lists the cgame pak, the ui pak, "@", the general paks and a closing number. With feed 5, no
// loose marker, and paks 100 (all three bits) and 12 (general), the text is "100 100 @ 100 12 111
// ": 5 ^ 100 ^ 12 is 109, and 109 ^ 2 paks is 111.
const char *FS_ListReferencedPakPureSums()
{
    static char text[PAK_LIST_TEXT];
    static const int order[] = {PAK_REF_CGAME, PAK_REF_UI, PAK_REF_GENERAL};
    text[0] = 0;
    int checksum = fs_checksumFeed;
    int count = 0;
    for (int bit : order)
    {
        if (bit == PAK_REF_GENERAL)
            FS_AppendText(text, sizeof(text), "@ ");
        for (search_node_t *node = fs_searchPath; node; node = node->next)
        {
            if (!node->pak || !(node->pak->referenced & bit))
                continue;
            FS_AppendNumber(text, (int)node->pak->pureChecksum);
            // The cgame and ui groups give at most one number, the first match in search order,
            // and do not enter the closing number.
            if (bit != PAK_REF_GENERAL)
                break;
            count++;
            checksum ^= (int)node->pak->pureChecksum;
        }
        // A nonzero marker is added after each of the three groups, but is neither counted nor
        // folded into the closing number.
        if (fs_looseMarker)
            FS_AppendNumber(text, fs_looseMarker);
    }
    FS_AppendNumber(text, checksum ^ count);
    return text;
}

const char *FS_ListReferencedPakNames()
{
    static char text[PAK_LIST_TEXT];
    FS_ListPakNames(text, true);
    return text;
}

void FS_UnmarkReferencedPaks(int bits)
{
    for (search_node_t *node = fs_searchPath; node; node = node->next)
    {
        // Zero bits means clear every mark; otherwise just the given bits are removed.
        if (node->pak)
            node->pak->referenced &= bits ? ~bits : 0;
    }
}

// Splits text at white space into at most max tokens written over copy; returns the count.
// (A private splitter, so that the command arguments of a running command stay intact.)
static int FS_SplitTokens(const char *text, char *copy, int copySize, char **tokens, int max)
{
    // A null text counts as empty, and text beyond copySize is cut. The tokens point into copy, so
    // they last only as long as it does.
    K_strncpyz(copy, text ? text : "", copySize);
    int count = 0;
    char *cursor = copy;
    while (count < max)
    {
        while (*cursor && (unsigned char)*cursor <= ' ')
            cursor++;
        if (!*cursor)
            break;
        tokens[count++] = cursor;
        while (*cursor && (unsigned char)*cursor > ' ')
            cursor++;
        // Ends the token and steps past the separator. At the end of the text the cursor stays on
        // the terminator, so the outer loop stops there.
        if (*cursor)
            *cursor++ = 0;
    }
    return count;
}

static int FS_ParseChecksums(const char *text, int *out)
{
    static char copy[PURE_LIST_COPY];
    static char *tokens[MAX_PURE_PAKS];
    int count = FS_SplitTokens(text, copy, sizeof(copy), tokens, MAX_PURE_PAKS);
    // A token that is not a number becomes 0 and still counts, which keeps later entries at their
    // positions.
    for (int i = 0; i < count; i++)
        out[i] = (int)strtol(tokens[i], nullptr, 10);
    return count;
}

static void FS_FreeNames(char **names, int count)
{
    for (int i = 0; i < count; i++)
    {
        if (names[i])
            Z_Free(names[i]);
        // Nulled so that freeing the same slots again does nothing; FS_ApplyServerReferencedList
        // relies on this when it clears the whole array.
        names[i] = nullptr;
    }
}

// Overwrites the slots without freeing them, so the callers run FS_FreeNames first. The names are
// zone copies, as the static token buffer is reused by the next call.
static int FS_StoreNames(const char *text, char **names, int max)
{
    static char copy[PURE_LIST_COPY];
    static char *tokens[MAX_PURE_PAKS];
    int count = FS_SplitTokens(text, copy, sizeof(copy), tokens, max);
    for (int i = 0; i < count; i++)
        names[i] = Z_DupString(tokens[i]);
    return count;
}

void FS_ApplyServerPakList(const char *checksums, const char *names)
{
    // An empty or null text gives count 0, which switches the pure list off.
    fs_serverPakCount = FS_ParseChecksums(checksums, fs_serverPaks);
    if (fs_serverPakCount)
    {
        Com_PrintDeveloperMessage("Connected to a pure server.\n");
    }
    else if (fs_reordered)
    {
        Com_PrintDeveloperMessage("FS search reorder is required\n");
        // Cleared first: the restart must not come back here and restart again.
        fs_reordered = false;
        FS_Reinitialize(fs_checksumFeed);
        return;
    }
    // Must come before the new count is stored, since the old count says how many names to free.
    FS_FreeNames(fs_serverPakNames, fs_serverPakNameCount);
    fs_serverPakNameCount = names && names[0] ? FS_StoreNames(names, fs_serverPakNames, MAX_PURE_PAKS) : 0;
}

void FS_ApplyServerReferencedList(const char *checksums, const char *names)
{
    int checksumCount = FS_ParseChecksums(checksums, fs_serverRefPaks);
    FS_FreeNames(fs_serverRefNames, MAX_PURE_PAKS);
    fs_serverRefCount = 0;
    // At most one name per checksum is kept. Since the count is that of the names, surplus
    // checksums are ignored, and without names the list is empty.
    if (names && names[0])
        fs_serverRefCount = FS_StoreNames(names, fs_serverRefNames, checksumCount);
}

bool FS_IsStockPak(const char *pakName, const char *game)
{
    // Covers pak0 to pak8 in the given game directory; pak9 is not a stock pak.
    for (int i = 0; i < 9; i++)
    {
        char stock[MAX_OSPATH];
        Com_sprintf(stock, sizeof(stock), "%s/pak%d", game, i);
        if (!FS_PathsDiffer(pakName, stock))
            return true;
    }
    return false;
}

// Goes by contents rather than name, so a renamed copy of the right pak counts as loaded.
static bool FS_PakChecksumLoaded(int checksum)
{
    for (search_node_t *node = fs_searchPath; node; node = node->next)
    {
        if (node->pak && (int)node->pak->checksum == checksum)
            return true;
    }
    return false;
}

int FS_ListMissingPaks(char *buffer, int size, bool downloadForm)
{
    // Returns before the buffer is touched, so callers must check the result before reading the
    // text.
    if (!fs_serverRefCount)
        return 0;
    FS_RequireRunning();
    buffer[0] = 0;
    for (int i = 0; i < fs_serverRefCount; i++)
    {
        const char *name = fs_serverRefNames[i];
        if (FS_IsStockPak(name, BASEGAME) || FS_IsStockPak(name, "rampart"))
            continue;
        // The name becomes a file under the home path: one that climbs or is absolute is refused.
        if (FS_PathClimbsUp(name) || FS_PathEscapes(name))
        {
            Com_PrintMessage("WARNING: Invalid download name %s\n", name);
            continue;
        }
        if (FS_PakChecksumLoaded(fs_serverRefPaks[i]) || !name[0])
            continue;

        char fileName[MAX_OSPATH];
        Com_sprintf(fileName, sizeof(fileName), "%s.pk3", name);
        bool exists = FS_SystemFileExists(fileName);
        if (downloadForm)
        {
            char entry[2 * MAX_OSPATH + 16];
            // Each entry is "@remote@local". For "game/map1" with checksum 0x1a2b and a file of
            // that name present, it is "@game/map1.pk3@game/map1.00001a2b.pk3", so the download
            // gets a different local name from the existing file.
            if (exists)
                Com_sprintf(entry, sizeof(entry), "@%s@%s.%08x.pk3", fileName, name,
                            (unsigned)fs_serverRefPaks[i]);
            else
                Com_sprintf(entry, sizeof(entry), "@%s@%s", fileName, fileName);
            size_t before = strlen(buffer);
            FS_AppendText(buffer, size, entry);
            // An entry that fills the buffer may have been cut, so it is removed whole and the
            // list ends with the last complete one.
            if ((int)strlen(buffer) >= size - 1)
            {
                buffer[before] = 0;
                break;
            }
        }
        else
        {
            FS_AppendText(buffer, size, fileName);
            if (exists)
                FS_AppendText(buffer, size, " (local file exists with wrong checksum)");
            FS_AppendText(buffer, size, "\n");
        }
    }
    return buffer[0] != 0;
}

// Moves the server's paks to the front in the server's order and leaves the rest as they were.
// From A, dir, B, C and the list C, A, the path becomes C, A, dir, B.
void FS_ReorderPurePaks()
{
    if (!fs_serverPakCount)
        return;
    fs_reordered = false;
    // The link where the next match goes; everything before it is already placed. Searching starts
    // here, so a checksum listed twice cannot pick the same pak again.
    search_node_t **insertAt = &fs_searchPath;
    for (int i = 0; i < fs_serverPakCount; i++)
    {
        for (search_node_t **link = insertAt; *link; link = &(*link)->next)
        {
            search_node_t *node = *link;
            // A checksum with no matching pak moves nothing and leaves insertAt where it is.
            if (!node->pak || (int)node->pak->checksum != fs_serverPaks[i])
                continue;
            if (link != insertAt)
            {
                *link = node->next;
                node->next = *insertAt;
                *insertAt = node;
            }
            insertAt = &node->next;
            // Set even when the pak was already in place and no link changed.
            fs_reordered = true;
            break;
        }
    }
}
