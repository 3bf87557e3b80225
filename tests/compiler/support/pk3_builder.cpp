// Test fixture: pk3 archives written with minizip's zip writer.
#include "tests/compiler/support/pk3_builder.h"

#include <minizip/zip.h>
#include <zlib.h>

// Writes in-memory members to a new zip archive, each deflated or stored as its flag says. After
// the first failure, ok skips the remaining member calls.
bool WritePk3(const std::string &path, const std::vector<pk3_member_t> &members)
{
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool ok = true;
    for (const pk3_member_t &m : members)
    {
        zip_fileinfo info = {};
        int method = m.deflate ? Z_DEFLATED : 0;
        ok = ok && zipOpenNewFileInZip64(zip, m.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                         Z_DEFAULT_COMPRESSION, 0) == ZIP_OK;
        ok = ok && zipWriteInFileInZip(zip, m.data.data(), (unsigned)m.data.size()) == ZIP_OK;
        ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
    // zipClose stands first so that the archive is closed even when a member failed.
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}
