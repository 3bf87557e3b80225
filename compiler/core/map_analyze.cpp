// The "-analyze" mode: raw lump directory dump of any file with a guess at each lump's contents.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/byte_order.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/map_modes.h"
#include "compiler/core/output.h"

// Dumps a file as if it began with a 4-byte identity, a version and a directory of offset and
// length pairs. The whole file is loaded once, and the directory is walked until a lump reaches
// the end of the file, the directory itself would pass it, or the lump limit is met. Each lump
// with a positive length is shown as hex, integer, float and text, then matched against text
// patterns or a table of record sizes. Header and directory values are read through a helper that
// gives zeros outside the file, so damaged offsets still produce output.
constexpr int MAX_ANALYZE_LUMPS = 100;
constexpr int MAX_ANALYZE_STRING = 1024;

// A row fits when the lump length is a multiple of recordSize and holds at least minCount records.
// Several rows can fit: 96 bytes match planes, brushes, both brushside rows, leafs and
// drawindexes, and all six are printed.
struct lump_guess_t
{
    int recordSize;
    int minCount;
    const char *name;
};

static const lump_guess_t lumpGuesses[] = {
    {16, 6, "XBSP LUMP_PLANES"},
    {12, 1, "XBSP LUMP_BRUSHES"},
    {8, 6, "XBSP LUMP_BRUSHSIDES"},
    {12, 6, "YBSP LUMP_BRUSHSIDES"},
    {40, 1, "XBSP LUMP_MODELS"},
    {36, 2, "XBSP LUMP_NODES"},
    {48, 1, "XBSP LUMP_LEAFS"},
    {104, 3, "XBSP LUMP_DRAWSURFS"},
    {44, 3, "XBSP LUMP_DRAWVERTS"},
    {4, 6, "XBSP LUMP_DRAWINDEXES"},
    {49152, 1, "XBSP LUMP_LIGHTMAPS"},
    {196608, 1, "XBSP LUMP_LIGHTMAPS (256 x 256)"},
    {786432, 1, "XBSP LUMP_LIGHTMAPS (512 x 512)"},
};

// The file's bytes [offset, offset + count) copied out; bytes outside the file read as zero.
static void CopyFileBytes(const unsigned char *data, int size, int64_t offset, unsigned char *out, int count)
{
    for (int i = 0; i < count; i++)
    {
        // Added in 64 bits, so an offset near the 32-bit limit cannot wrap back into the file.
        int64_t at = offset + i;
        out[i] = (at >= 0 && at < size) ? data[at] : 0;
    }
}

static int32_t FileInt(const unsigned char *data, int size, int64_t offset)
{
    unsigned char b[4];
    CopyFileBytes(data, size, offset, b, 4);
    return (int32_t)LE_Read32(b);
}

static void PrintLumpContents(const unsigned char *data, int size, int offset, int length)
{
    int32_t first = FileInt(data, size, offset);
    float asFloat;
    // Reinterprets the same four bytes instead of converting the number: 3F800000 prints as
    // 1065353216 and as 1.000000.
    memcpy(&asFloat, &first, sizeof(asFloat));
    InfoPrintf("As hex:        %08X\n", (uint32_t)first);
    InfoPrintf("As int:        %d\n", first);
    InfoPrintf("As float:      %f\n", asFloat);

    // the text stops at the first zero, the 1024th byte or the end of the file
    char text[MAX_ANALYZE_STRING + 1];
    int n = 0;
    while (n < MAX_ANALYZE_STRING && offset >= 0 && (int64_t)offset + n < size && data[offset + n])
    {
        text[n] = (char)data[offset + n];
        n++;
    }
    text[n] = '\0';
    InfoPrintf("As string:     %s\n", text);

    // Entity text is recognised by an opening brace with a quote two characters later, as when one
    // line break stands between them. The text tests come first; sizes are compared only when both
    // fail.
    if (text[0] == '{' && n > 2 && text[2] == '"')
        InfoPrintf("Type guess:    XBSP LUMP_ENTITIES\n");
    else if (strstr(text, "textures/"))
        InfoPrintf("Type guess:    XBSP LUMP_SHADERS\n");
    else
        for (const lump_guess_t &guess : lumpGuesses)
            if (length % guess.recordSize == 0 && length / guess.recordSize >= guess.minCount)
                InfoPrintf("Type guess:    %s (%d x %d)\n", guess.name, length / guess.recordSize,
                           guess.recordSize);
}

int AnalyzeBSP(int argc, char **argv)
{
    if (argc < 2)
    {
        InfoPrintf("Usage: kr3map -analyze [-lumpswap] [-v] <mapname>\n");
        return 1;
    }
    bool lumpSwap = false;
    // The last argument is left out because it is the map name.
    for (int i = 1; i < argc - 1; i++)
        if (!strcmp(argv[i], "-lumpswap"))
        {
            InfoPrintf("Swapped lump structs enabled\n");
            lumpSwap = true;
        }

    char path[MAX_OS_PATH];
    snprintf(path, sizeof(path), "%s", MakeAbsolutePath(argv[argc - 1]));
    InfoPrintf("Loading %s\n", path);
    void *buffer = nullptr;
    // A file that cannot be opened gets size 0 and so takes the same exit as an empty one, with -1
    // returned.
    int size = CanOpenFile(path) ? LoadWholeFile(path, &buffer) : 0;
    if (size <= 0)
    {
        free(buffer);
        InfoPrintf("Unable to load %s.\n", path);
        return -1;
    }
    const unsigned char *data = static_cast<const unsigned char *>(buffer);

    char identity[5];
    CopyFileBytes(data, size, 0, reinterpret_cast<unsigned char *>(identity), 4);
    identity[4] = '\0';
    InfoPrintf("Identity:      %s\n", identity);
    InfoPrintf("Version:       %d\n", FileInt(data, size, 4));
    InfoPrintf("---------------------------------------\n");

    int shown = 0;
    for (int n = 0; n < MAX_ANALYZE_LUMPS; n++)
    {
        // The pairs start after the 8 bytes of identity and version, so lump 3 is described at
        // byte 32.
        int64_t pair = 8 + 8 * (int64_t)n;
        if (pair + 8 > size)
            break; // the directory cannot run past the file
        int32_t offset = FileInt(data, size, pair);
        int32_t length = FileInt(data, size, pair + 4);
        if (lumpSwap)
        {
            int32_t swap = offset;
            offset = length;
            length = swap;
        }
        InfoPrintf("Lump:          %d\n", n);
        InfoPrintf("Offset:        %d bytes\n", offset);
        InfoPrintf("Length:        %d bytes\n", length);
        if (length > 0)
            PrintLumpContents(data, size, offset, length);
        InfoPrintf("---------------------------------------\n");
        shown++;
        // The directory stores no count, so the first lump that reaches the end of the file is
        // taken as the last. In a 1000-byte file, offset 900 with length 100 stops the walk. That
        // lump is already in the count.
        if ((int64_t)offset + length >= size)
            break;
    }
    InfoPrintf("Lump count:    %d\n", shown);
    InfoPrintf("File size:     %d bytes\n", size);
    free(buffer);
    return 0;
}
