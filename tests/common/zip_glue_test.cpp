// Archive readers from a path and from memory, checked against archives minizip's writer made.
#include "common/zip_glue.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <zlib.h>

namespace
{

// Writes name/data pairs; a member named with a leading '!' is stored raw with a wrong CRC.
std::string WriteArchive(const std::string &path,
                         const std::vector<std::pair<std::string, std::string>> &members)
{
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    EXPECT_NE(zip, nullptr);
    for (const auto &[rawName, data] : members)
    {
        bool bad = rawName[0] == '!';
        std::string name = bad ? rawName.substr(1) : rawName;
        zip_fileinfo info = {};
        zipOpenNewFileInZip2(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, bad ? 0 : Z_DEFLATED,
                             Z_DEFAULT_COMPRESSION, bad ? 1 : 0);
        zipWriteInFileInZip(zip, data.data(), (unsigned)data.size());
        if (bad)
            zipCloseFileInZipRaw(zip, data.size(), 0x12345678);
        else
            zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string ReadMember(unzFile zip, const char *name)
{
    if (unzLocateFile(zip, name, 1) != UNZ_OK)
        return "<missing>";
    size_t size = 0;
    unsigned char *data = Zip_ReadCurrentMember(zip, &size);
    if (!data)
        return "<failed>";
    std::string text((const char *)data, size);
    EXPECT_EQ(data[size], 0);
    free(data);
    return text;
}

const std::string kLong(100000, 'x');

TEST(ZipGlue, PathAndMemoryReadersAgree)
{
    std::string bytes =
        WriteArchive("glue.zip", {{"a.txt", "alpha"}, {"dir/long.bin", kLong}, {"!bad.txt", "corrupt"}});
    unzFile fromPath = Zip_OpenPath("glue.zip");
    unzFile fromMemory = Zip_OpenMemory(bytes.data(), bytes.size());
    ASSERT_NE(fromPath, nullptr);
    ASSERT_NE(fromMemory, nullptr);
    for (unzFile zip : {fromPath, fromMemory})
    {
        unz_global_info64 global;
        ASSERT_EQ(unzGetGlobalInfo64(zip, &global), UNZ_OK);
        EXPECT_EQ(global.number_entry, 3u);
        EXPECT_EQ(ReadMember(zip, "a.txt"), "alpha");
        EXPECT_EQ(ReadMember(zip, "dir/long.bin"), kLong);
        // The bytes arrive, but the CRC check on closing refuses them.
        EXPECT_EQ(ReadMember(zip, "bad.txt"), "<failed>");
    }
    Zip_Close(fromPath);
    Zip_Close(fromMemory);
}

TEST(ZipGlue, BrokenInputIsRefused)
{
    std::string bytes = WriteArchive("broken.zip", {{"a.txt", "alpha"}, {"b.txt", kLong}});
    EXPECT_EQ(Zip_OpenPath("no-such.zip"), nullptr);
    EXPECT_EQ(Zip_OpenPath(""), nullptr);
    EXPECT_EQ(Zip_OpenMemory(nullptr, 10), nullptr);
    std::string garbage(512, '\x50');
    EXPECT_EQ(Zip_OpenMemory(garbage.data(), garbage.size()), nullptr);
    // Without its end record the archive does not open.
    EXPECT_EQ(Zip_OpenMemory(bytes.data(), bytes.size() - 22), nullptr);
    Zip_Close(nullptr);
}

TEST(ZipGlue, TruncatedMemberDataFailsToRead)
{
    std::string bytes = WriteArchive("trunc.zip", {{"big.bin", kLong}});
    // Overwrite the middle of the compressed data: the member inflates to wrong bytes or fails.
    std::string damaged = bytes;
    for (size_t i = 60; i < 80 && i < damaged.size(); i++)
        damaged[i] ^= 0xff;
    unzFile zip = Zip_OpenMemory(damaged.data(), damaged.size());
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(ReadMember(zip, "big.bin"), "<failed>");
    Zip_Close(zip);
}

} // namespace
