// Fuzz harness: the bytes as a pk3 archive in the compiler's file system: indexed when its
// directory is searched, then every member the archive lists looked up and read by name.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/zip_glue.h"
#include "compiler/core/vfs.h"
#include "fuzz/compiler/core/feedback_reset.h"
#include "fuzz/compiler/core/input_file.h"
#include "fuzz/fuzz_accept.h"

// The names as the archive lists them (at most 64), read through a reader of our own.
static std::vector<std::string> MemberNames(const uint8_t *data, size_t size)
{
    std::vector<std::string> names;
    unzFile zip = Zip_OpenMemory(data, size);
    if (!zip)
        return names;
    for (int status = unzGoToFirstFile(zip); status == UNZ_OK && names.size() < 64;
         status = unzGoToNextFile(zip))
    {
        char name[MAX_PAK_ENTRY_NAME];
        if (unzGetCurrentFileInfo64(zip, nullptr, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        name[sizeof(name) - 1] = 0;
        names.push_back(name);
    }
    Zip_Close(zip);
    return names;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QuietCompilerOutput();
    std::string path = Fuzz_WriteInputFile("fuzz.pk3", data, size);
    std::string folder = path.substr(0, path.rfind('/'));
    AddSearchDirectory(folder.c_str());
    for (const std::string &name : MemberNames(data, size))
    {
        int matches = CountFileMatches(name.c_str());
        for (int i = 0; i < matches && i < 4; i++)
        {
            unsigned char *buffer = nullptr;
            int length = LoadFileByIndex(name.c_str(), &buffer, i);
            Fuzz_Accepted(length >= 0);
            if (length >= 0 && (!buffer || buffer[length] != 0))
                __builtin_trap(); // a loaded file ends with a zero after its data
            free(buffer);
        }
    }
    ShutdownVFS();
    ForgetFeedback();
    return 0;
}
