// The engine settings for programs that run a server on the compiled sample level (tests,
// benchmarks, fuzz harnesses): the compiled map in a home folder, the sample game and cgame
// modules in the build's content folder.
#pragma once
#include <string>

// "+set" settings for an engine whose home folder holds kr3gv4/maps/sample.bsp.
inline std::string SampleLevel_EngineSettings(const std::string &sourceDir, const std::string &binaryDir,
                                              const std::string &home)
{
    return "+set fs_basepath " + sourceDir + "/samples/base +set fs_homepath " + home + " +set fs_cdpath " +
           binaryDir + "/content +set vm_game 0 +set vm_cgame 0 +set vm_ui 0 +set sv_pure 0 ";
}
