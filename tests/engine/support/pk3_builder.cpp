// pk3 fixture builder over minizip's zip writer.
#include "tests/engine/support/pk3_builder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <minizip/zip.h>
#include <zlib.h>

// Writes zip archives for tests, including ones whose recorded CRC is deliberately wrong.
// Pk3_Write does the archive work; Pk3_Bytes goes through it and reads the result back from a
// temporary file. Pk3_SmallMembers only prepares entries for either of them, and Pk3_WriteRaw
// bypasses the zip writer to put down arbitrary bytes.
uint32_t Pk3_Crc(const std::string &bytes)
{
    return (uint32_t)crc32(0L, (const Bytef *)bytes.data(), (uInt)bytes.size());
}

bool Pk3_Write(const std::string &path, const std::vector<pk3_entry_t> &entries)
{
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent);
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool ok = true;
    for (const pk3_entry_t &entry : entries)
    {
        zip_fileinfo info = {};
        // A wrong CRC needs raw mode, where the writer takes the bytes as they are and leaves size
        // and CRC to the caller. The data must then be stored, as nothing compresses it.
        int method = entry.stored || entry.badCrc ? 0 : Z_DEFLATED;
        int raw = entry.badCrc ? 1 : 0;
        if (zipOpenNewFileInZip2(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                 Z_DEFAULT_COMPRESSION, raw) != ZIP_OK)
        {
            ok = false;
            break;
        }
        if (!entry.data.empty() &&
            zipWriteInFileInZip(zip, entry.data.data(), (unsigned)entry.data.size()) != ZIP_OK)
            ok = false;
        // XOR with a nonzero constant guarantees a value different from the real CRC, while the
        // size stays correct.
        if (entry.badCrc)
            zipCloseFileInZipRaw(zip, entry.data.size(), Pk3_Crc(entry.data) ^ 0x5a5a5a5a);
        else
            zipCloseFileInZip(zip);
    }
    if (zipClose(zip, nullptr) != ZIP_OK)
        ok = false;
    return ok;
}

std::string Pk3_Bytes(const std::vector<pk3_entry_t> &entries)
{
    // The process id keeps test processes sharing a working directory from overwriting each
    // other's file.
    std::string path = "pk3_bytes_" + std::to_string(getpid()) + ".tmp";
    Pk3_Write(path, entries);
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    in.close();
    std::filesystem::remove(path);
    return bytes.str();
}

std::vector<pk3_entry_t> Pk3_SmallMembers(int count, const std::string &prefix)
{
    std::vector<pk3_entry_t> entries;
    entries.reserve((size_t)count);
    for (int i = 0; i < count; i++)
    {
        char name[64];
        // Zero padding keeps names in numeric order when sorted, up to 9999: number 7 becomes
        // 0007.txt after the prefix.
        snprintf(name, sizeof(name), "%04d.txt", i);
        pk3_entry_t entry;
        entry.name = prefix + name;
        entry.data = "member " + entry.name + "\n";
        entries.push_back(entry);
    }
    return entries;
}

void Pk3_WriteRaw(const std::string &path, const std::string &bytes)
{
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}
