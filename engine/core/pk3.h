// Opened pk3 archives: the pak record, its member hash and the member readers.
#pragma once
#include <cstdint>

#include "common/zip_glue.h"
#include "engine/core/fs.h"

// One member of a pak.
struct pak_member_t
{
    char *name;         // lower-cased game path
    uint64_t position;  // the member's position in the central directory
    pak_member_t *next; // hash chain
};

// One opened pk3: a general zone block followed by its hash table.
struct pak_record_t
{
    char osName[MAX_OSPATH];   // file name on disk
    char baseName[MAX_OSPATH]; // the file name without ".pk3"
    char gameName[MAX_OSPATH]; // the game directory it was found in
    unzFile archive;           // reader shared by handles opened without their own
    int sharedUser;            // handle reading through archive, 0 when it is free
    uint32_t checksum;
    uint32_t pureChecksum;
    int memberCount;
    int referenced; // PAK_REF_ bits
    int hashSize;
    pak_member_t **hashTable;
    pak_member_t *members; // zone block: the records, then their names
};

// Hash chains for a pak of count members: the smallest power of two above it, at most 2048.
int Pk3_HashSizeFor(int count);
// Indexes an opened archive (taking it over) under the checksum feed; null when its global
// information cannot be read (the archive is then closed).
pak_record_t *Pk3_LoadFromArchive(unzFile archive, const char *osName, const char *baseName,
                                  int checksumFeed);
// Closes the archive and frees the record and its members.
void Pk3_Close(pak_record_t *pak);
// The member named path (compared with FS_PathsDiffer), or null.
const pak_member_t *Pk3_FindMember(const pak_record_t *pak, const char *path);
// Positions reader at the member and opens it for reading; false on failure.
bool Pk3_OpenMember(unzFile reader, const pak_member_t *member);
// Members of every pak loaded since the process started.
int Pk3_TotalMembersLoaded();
