// Test helper of both sides: compiles the bundled sample map, or a variant of its text, with the built
// kr3map in a child process. Header only, so the engine's tests use it without linking the compiler.
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct sample_compile_t
{
    int exitCode = -1;   // -1 when kr3map did not exit normally
    std::string output;  // what it printed (standard output and error)
    std::string bspPath; // the compiled map it was to write
};

// The bundled sample map's source text.
inline std::string SampleMapText()
{
    std::ifstream in(KR_SOURCE_DIR "/samples/maps/sample.map", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes text as <folder>/sample.map (the folder is made) and runs kr3map with the options on it,
// searching the sample's base folder; the output is kept in <folder>/kr3map.log as well.
inline sample_compile_t CompileSampleMap(const std::string &folder,
                                         const std::vector<std::string> &options = {},
                                         const std::string &text = SampleMapText())
{
    sample_compile_t result;
    std::filesystem::create_directories(folder);
    const std::string map = folder + "/sample.map", log = folder + "/kr3map.log";
    std::ofstream(map, std::ios::binary) << text;
    result.bspPath = folder + "/sample.bsp";

    std::vector<std::string> args = {KR_BINARY_DIR "/bin/kr3map"};
    args.insert(args.end(), options.begin(), options.end());
    for (const char *word : {"-fs_basepath", KR_SOURCE_DIR "/samples/base", "-fs_game", "kr3gv4"})
        args.push_back(word);
    args.push_back(map);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0)
    {
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0)
        {
            dup2(out, 1);
            dup2(out, 2);
            execv(argv[0], argv.data());
        }
        _exit(127);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    std::ifstream in(log, std::ios::binary);
    result.output.assign(std::istreambuf_iterator<char>(in), {});
    return result;
}
