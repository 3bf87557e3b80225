// Runs a harness once over every file of its seed folder (argument 1) and fails unless its target
// took at least one of them past its first check (fuzz_accept.h). Built with the harness in the
// test build, where no fuzzer drives it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_accept.h"

extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

int main(int argc, char **argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: %s SEED_FOLDER\n", argv[0]);
        return 2;
    }
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::filesystem::path> seeds;
    std::error_code error;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(argv[1], error))
        if (entry.is_regular_file())
            seeds.push_back(entry.path());
    std::sort(seeds.begin(), seeds.end()); // the same order on every machine
    size_t taken = 0;
    for (const auto &path : seeds)
    {
        unsigned long before = fuzz_accepted;
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        // A copy of exactly the seed's size, so reads past its end are caught as under the fuzzer.
        uint8_t *copy = new uint8_t[bytes.empty() ? 1 : bytes.size()];
        std::copy(bytes.begin(), bytes.end(), copy);
        LLVMFuzzerTestOneInput(copy, bytes.size());
        delete[] copy;
        taken += fuzz_accepted > before;
    }
    fprintf(stderr, "%s: %zu of %zu seeds accepted\n", argv[1], taken,
            seeds.size()); // harnesses may close stdout
    return taken > 0 ? 0 : 1;
}
