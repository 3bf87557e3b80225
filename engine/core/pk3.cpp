// Loading pk3 archives: the member index, hash chains and the pak checksums.
#include "engine/core/pk3.h"

#include <cstring>

#include "engine/core/checksum.h"
#include "common/byte_order.h"
#include "engine/core/zone.h"
#include "engine/shared/k_string.h"

// Turns an opened archive into a pak record by walking its directory twice: once to size the
// memory, once to fill in names, positions, hash chains and CRCs. The CRCs then give two
// checksums, one of them seeded with the checksum feed. Lookups hash a path into the chains, and
// the position stored for the member found lets a reader jump straight to it. The record owns the
// archive and the member block until Pk3_Close.
static int pk3_totalMembers; // members of every pak loaded since the process started

int Pk3_TotalMembersLoaded()
{
    return pk3_totalMembers;
}

// Doubles from 1 until the size exceeds count or reaches the cap: 0 gives 1, 5 gives 8, 8 gives
// 16, 5000 gives 2048. The result is at least 1, so the table has a bucket even for an empty pak.
int Pk3_HashSizeFor(int count)
{
    int size = 1;
    while (size <= count && size <= MAX_PAK_HASH_SIZE / 2)
        size <<= 1;
    return size;
}

// Reads the current member's information and its name, always terminated.
static bool Pk3_CurrentInfo(unzFile archive, unz_file_info64 *info, char name[MAX_ZPATH])
{
    // Cleared and then filled one byte short, because unzip does not terminate a name that fills
    // its buffer; the last byte stays 0.
    memset(name, 0, MAX_ZPATH);
    return unzGetCurrentFileInfo64(archive, info, name, MAX_ZPATH - 1, nullptr, 0, nullptr, 0) == UNZ_OK;
}

pak_record_t *Pk3_LoadFromArchive(unzFile archive, const char *osName, const char *baseName, int checksumFeed)
{
    unz_global_info64 global;
    if (!archive || unzGetGlobalInfo64(archive, &global) != UNZ_OK)
    {
        Zip_Close(archive);
        return nullptr;
    }
    // Adds the count the directory claims, not the readable count found below. Closing a pak does
    // not lower the total.
    pk3_totalMembers += (int)global.number_entry;

    // First pass: how many members can be read and how much room their names take. The
    // directory may claim more members than it holds, so the readable count sizes the blocks.
    char name[MAX_ZPATH];
    unz_file_info64 info;
    int readable = 0;
    size_t namesLength = 0;
    if (global.number_entry > 0 && unzGoToFirstFile(archive) == UNZ_OK)
    {
        for (ZPOS64_T i = 0; i < global.number_entry; i++)
        {
            if (!Pk3_CurrentInfo(archive, &info, name))
                break;
            namesLength += strlen(name) + 1;
            readable++;
            if (unzGoToNextFile(archive) != UNZ_OK)
                break;
        }
    }

    size_t memberBytes = (size_t)readable * sizeof(pak_member_t) + namesLength;
    pak_member_t *members = (pak_member_t *)Z_TagMalloc((int)(memberBytes ? memberBytes : 1), TAG_GENERAL);
    char *names = (char *)(members + readable);
    // Word 0 is the checksum feed; the words after it take one CRC for each member with data, so
    // readable + 1 words are enough.
    uint8_t *words = (uint8_t *)Z_TagMalloc((readable + 1) * 4, TAG_GENERAL);
    LE_Write32(words, (uint32_t)checksumFeed);

    int hashSize = Pk3_HashSizeFor(readable);
    // Record and hash table share one cleared block, so the chains start empty and one Z_Free
    // releases both.
    pak_record_t *pak =
        (pak_record_t *)Z_AllocCleared((int)(sizeof(pak_record_t) + hashSize * sizeof(pak_member_t *)));
    pak->hashSize = hashSize;
    pak->hashTable = (pak_member_t **)(pak + 1);
    pak->archive = archive;
    pak->members = members;
    K_strncpyz(pak->osName, osName, sizeof(pak->osName));
    K_strncpyz(pak->baseName, baseName, sizeof(pak->baseName));
    int baseLength = (int)strlen(pak->baseName);
    // "pak0.pk3" becomes "pak0"; a name that is just ".pk3" is kept, as nothing would remain.
    if (baseLength > 4 && !K_CompareNoCase(pak->baseName + baseLength - 4, ".pk3"))
        pak->baseName[baseLength - 4] = 0;

    // Second pass: names, positions and the CRCs of the members that hold data.
    int stored = 0;
    int crcCount = 0;
    size_t nameUsed = 0;
    if (readable > 0 && unzGoToFirstFile(archive) == UNZ_OK)
    {
        while (stored < readable)
        {
            if (!Pk3_CurrentInfo(archive, &info, name))
                break;
            size_t length = strlen(name) + 1;
            // Keeps the name copies inside the block sized by the first pass, even if the second
            // pass reads differently.
            if (nameUsed + length > namesLength)
                break;
            if (info.uncompressed_size > 0)
                LE_Write32(words + 4 * (1 + crcCount++), (uint32_t)info.crc);
            pak_member_t *member = &members[stored++];
            member->name = names + nameUsed;
            memcpy(member->name, name, length);
            K_ToLower(member->name);
            nameUsed += length;
            member->position = unzGetOffset64(archive);
            int hash = FS_PathHash(member->name, hashSize);
            // New members go to the front of their chain, so of two members with the same name the
            // later one in the directory is found.
            member->next = pak->hashTable[hash];
            pak->hashTable[hash] = member;
            if (unzGoToNextFile(archive) != UNZ_OK)
                break;
        }
    }
    pak->memberCount = stored;

    // Skips the feed word, so this value depends on the contents alone, while pureChecksum changes
    // with the feed. With 3 CRCs they cover 12 and 16 bytes.
    pak->checksum = Com_BlockChecksum(words + 4, crcCount * 4);
    pak->pureChecksum = Com_BlockChecksum(words, (crcCount + 1) * 4);
    Z_Free(words);
    return pak;
}

pak_record_t *FS_LoadPak(const char *osName, const char *baseName)
{
    unzFile archive = Zip_OpenPath(osName);
    if (!archive)
        return nullptr;
    return Pk3_LoadFromArchive(archive, osName, baseName, FS_ChecksumFeed());
}

void Pk3_Close(pak_record_t *pak)
{
    if (!pak)
        return;
    Zip_Close(pak->archive);
    // The names lie in the same block as the records, so member pointers and names got from this
    // pak end here.
    Z_Free(pak->members);
    Z_Free(pak);
}

const pak_member_t *Pk3_FindMember(const pak_record_t *pak, const char *path)
{
    const pak_member_t *member = pak->hashTable[FS_PathHash(path, pak->hashSize)];
    for (; member; member = member->next)
    {
        if (!FS_PathsDiffer(member->name, path))
            return member;
    }
    return nullptr;
}

// The reader must be open on the same archive the member was indexed from, since position is an
// offset in that file's directory.
bool Pk3_OpenMember(unzFile reader, const pak_member_t *member)
{
    return unzSetOffset64(reader, member->position) == UNZ_OK && unzOpenCurrentFile(reader) == UNZ_OK;
}
