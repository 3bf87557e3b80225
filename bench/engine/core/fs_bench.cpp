// File-system speed: opening a search path of 20 pk3s with 2000 members each, and reading
// 10,000 files from it by name.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <minizip/zip.h>

#include "bench/engine/bench_core.h"
#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/fs.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"

namespace
{

// Measures opening a search path of generated pk3 files and reading members back by name. Install
// writes the files to a temporary folder on first use, and BringUp points the file system's path
// cvars at it before any FS_Startup. The opening benchmark starts and tears down the file system
// in each iteration, while the reading one keeps a single start open around its loop.
constexpr int PAK_COUNT = 20;
constexpr int MEMBERS_PER_PAK = 2000;
constexpr int READS_PER_PASS = 10000;

std::string MemberName(int pak, int member)
{
    char name[64];
    // The pak number is part of the path, so no name occurs in two paks. Pak 3, member 20 gives
    // dir03/sub03/file0020.txt, as 20 % 17 is 3.
    snprintf(name, sizeof(name), "dir%02d/sub%02d/file%04d.txt", pak, member % 17, member);
    return name;
}

std::string installBase;

void RemoveInstall()
{
    std::error_code ignored;
    std::filesystem::remove_all(installBase, ignored);
}

// Builds the install once per process, in a temporary folder removed at exit.
const std::string &Install()
{
    // A reference to the global, so the path set here is the one RemoveInstall deletes; a
    // non-empty path means the install is already built.
    std::string &base = installBase;
    if (!base.empty())
        return base;
    // The process id keeps runs at the same time out of each other's folder.
    base = (std::filesystem::temp_directory_path() / ("fs_bench_" + std::to_string(getpid()))).string();
    // Registered before anything is written, so an exit midway removes a partial install too. The
    // global string was constructed earlier and therefore outlives this handler.
    std::atexit(RemoveInstall);
    std::filesystem::create_directories(base + "/kr3gv4");
    FILE *config = fopen((base + "/kr3gv4/default.cfg").c_str(), "wb");
    fputs("// bench\n", config);
    fclose(config);
    for (int p = 0; p < PAK_COUNT; p++)
    {
        char path[512];
        snprintf(path, sizeof(path), "%s/kr3gv4/pak%02d.pk3", base.c_str(), p);
        zipFile zip = zipOpen64(path, APPEND_STATUS_CREATE);
        for (int m = 0; m < MEMBERS_PER_PAK; m++)
        {
            std::string name = MemberName(p, m);
            std::string data = "contents of " + name + "\n";
            zip_fileinfo info = {};
            // Members are deflated, so reading one includes inflating it.
            zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION);
            zipWriteInFileInZip(zip, data.data(), (unsigned)data.size());
            zipCloseFileInZip(zip);
        }
        zipClose(zip, nullptr);
    }
    return base;
}

void BringUp()
{
    static bool ready;
    if (ready)
        return;
    Bench_BringUpCore();
    // Both paths name the same folder; the second call just returns it.
    Cvar_ForceSet("fs_basepath", Install().c_str());
    Cvar_ForceSet("fs_homepath", Install().c_str());
    ready = true;
}

void BM_OpenSearchPath(benchmark::State &state)
{
    BringUp();
    for (auto _ : state)
    {
        // The teardown is timed along with the opening, and lets the next iteration start from a
        // closed file system.
        FS_Startup("kr3gv4");
        FS_Teardown();
    }
    state.counters["members"] = benchmark::Counter((double)state.iterations() * PAK_COUNT * MEMBERS_PER_PAK,
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenSearchPath)->Unit(benchmark::kMillisecond);

void BM_ReadFilesByName(benchmark::State &state)
{
    BringUp();
    FS_Startup("kr3gv4");
    std::vector<std::string> names;
    for (int i = 0; i < READS_PER_PASS; i++)
        names.push_back(MemberName((i * 7) % PAK_COUNT, (i * 7919) % MEMBERS_PER_PAK));
    int64_t bytes = 0;
    for (auto _ : state)
    {
        for (const std::string &name : names)
        {
            void *buffer = nullptr;
            int length = FS_ReadFile(name.c_str(), &buffer);
            if (length < 0)
            {
                state.SkipWithError("member not found");
                break;
            }
            bytes += length;
            // Each buffer goes back before the next read, so memory use does not grow with the
            // number of files.
            FS_FreeFile(buffer);
        }
    }
    FS_Teardown();
    state.counters["files"] =
        benchmark::Counter((double)state.iterations() * READS_PER_PASS, benchmark::Counter::kIsRate);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReadFilesByName)->Unit(benchmark::kMillisecond);

} // namespace
