// Fuzz harness helper: the compiler reads its inputs from files, so each input is written to one
// file of the given name in a scratch folder of this process's own.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

inline std::string Fuzz_WriteInputFile(const char *name, const uint8_t *data, size_t size)
{
    static std::string folder = []
    {
        char pattern[] = "/tmp/kr3map_fuzz_XXXXXX";
        if (!mkdtemp(pattern))
            abort();
        return std::string(pattern);
    }();
    std::string path = folder + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);
    return path;
}
