// Test levels for the bot library inside a server (see nav_level.h).
#include "tests/engine/support/nav_level.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/core/checksum.h"
#include "tests/engine/platform/scratch_dir.h"
#include "tests/sample_compile.h"

// Compiles the room in a scratch folder, copies the compiled map's bytes into the home folder and
// puts their checksum in the builder. That has to happen before NavBuild writes the header, or the
// navigation file would not match the map. The builder is a copy, so the caller's checksum is
// untouched, and *log is filled on success too.
bool NavLevel_Place(const std::string &name, nav_builder_t builder, const std::string &entities, bool withNav,
                    std::string *log)
{
    namespace fs = std::filesystem;
    sample_compile_t compiled = CompileSampleMap(TestScratch_Path("navmap-" + name), {},
                                                 NavEnclosingMapSource(builder, "sample/wall", entities));
    *log = compiled.output;
    if (compiled.exitCode != 0)
        return false;
    std::ifstream in(compiled.bspPath, std::ios::binary);
    const std::string bsp((std::istreambuf_iterator<char>(in)), {});
    const std::string maps = TestScratch_Path("home") + "/kr3gv4/maps/";
    fs::create_directories(maps);
    std::ofstream(maps + name + ".bsp", std::ios::binary) << bsp;
    builder.checksum = (int32_t)Com_BlockChecksum(bsp.data(), (int)bsp.size()); // as the server sets it
    if (withNav)
        std::ofstream(maps + name + ".aas", std::ios::binary) << NavBuild(builder).bytes;
    return true;
}
