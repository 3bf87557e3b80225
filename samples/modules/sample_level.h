// The bundled sample level for programs that run a server on it (tests, benchmarks, fuzz
// harnesses): compiling it with the build's kr3map, and the engine settings that find the
// compiled map in a home folder and the sample game module in the build's content folder.
#pragma once
#include <cstdlib>
#include <string>

// Compiles sample.map in folder (copied there first) into folder/sample.bsp, kr3map's output
// going to log; true when kr3map succeeded.
inline bool SampleLevel_Compile(const std::string &sourceDir, const std::string &binaryDir,
                                const std::string &folder, const std::string &log)
{
    std::string command = "cp '" + sourceDir + "/samples/maps/sample.map' '" + folder + "/' && '" +
                          binaryDir + "/bin/kr3map' -fs_basepath '" + sourceDir +
                          "/samples/base' -fs_game kr3gv4 '" + folder + "/sample.map' > '" + log + "' 2>&1";
    return system(command.c_str()) == 0;
}

// "+set" settings for an engine whose home folder holds kr3gv4/maps/sample.bsp.
inline std::string SampleLevel_EngineSettings(const std::string &sourceDir, const std::string &binaryDir,
                                              const std::string &home)
{
    return "+set fs_basepath " + sourceDir + "/samples/base +set fs_homepath " + home + " +set fs_cdpath " +
           binaryDir + "/content +set vm_game 0 +set sv_pure 0 ";
}
