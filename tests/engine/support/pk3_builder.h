// Test fixture builder: pk3 (zip) archives written with minizip's zip writer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct pk3_entry_t
{
    std::string name;    // member name as stored ("maps/a.bsp", "maps/" for a directory)
    std::string data;    // uncompressed bytes
    bool stored = false; // no compression
    bool badCrc = false; // stored raw with a CRC-32 that does not match the bytes
};

// Writes the archive; false when minizip refused anything.
bool Pk3_Write(const std::string &path, const std::vector<pk3_entry_t> &entries);
// The archive's bytes (written through a temporary file next to path).
std::string Pk3_Bytes(const std::vector<pk3_entry_t> &entries);
// count small members "<prefix>NNNN.txt" whose contents name them.
std::vector<pk3_entry_t> Pk3_SmallMembers(int count, const std::string &prefix);
// CRC-32 of bytes as zlib computes it.
uint32_t Pk3_Crc(const std::string &bytes);
// Writes bytes to a file, creating its directories.
void Pk3_WriteRaw(const std::string &path, const std::string &bytes);
