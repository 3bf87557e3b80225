// Shader script test fixture: scratch search directory and parse helpers.
#include "tests/compiler/support/shader_fixture.h"

#include <cstring>
#include <fstream>

#include "compiler/core/game_profile.h"
#include "compiler/core/images.h"
#include "compiler/core/output.h"
#include "compiler/core/vfs.h"
#include "tests/compiler/support/scratch_folder.h"

namespace fs = std::filesystem;

// Gives each shader test a scratch "base" folder as search directory and resets the compiler's
// global shader, image and file system state before and after it. Put writes files there, Parse
// stores a script and runs the parser on it by its relative path, and Find looks up the resulting
// record in shaderInfo.
void ShaderScriptTest::SetUp()
{
    ShutdownVFS();
    ShutdownShaders();
    ImagesShutdown();
    game = GetGameProfile("kravo3");
    lightmapCustomSize = 128;
    useCustomInfoParms = false;
    verbose = 0;
    root = FreshTestFolder("shaders_");
    fs::create_directories(root / "base");
    AddSearchDirectory((root / "base").string().c_str());
}

void ShaderScriptTest::TearDown()
{
    ShutdownShaders();
    ImagesShutdown();
    ShutdownVFS();
    verbose = 0;
    game = GetGameProfile("kravo3");
    fs::remove_all(root);
}

void ShaderScriptTest::Put(const std::string &name, const std::string &text)
{
    fs::path path = root / "base" / name;
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before
    // Parse reads it.
    std::ofstream(path, std::ios::binary) << text;
}

std::string ShaderScriptTest::Parse(const std::string &text, const std::string &file)
{
    Put("scripts/" + file, text);
    testing::internal::CaptureStdout();
    ParseShaderFile(("scripts/" + file).c_str());
    return testing::internal::GetCapturedStdout();
}

shader_info_t *ShaderScriptTest::Find(const char *name)
{
    for (int i = 0; i < numShaderInfo; i++)
        if (!strcmp(shaderInfo[i].shader, name))
            return &shaderInfo[i];
    ADD_FAILURE() << "no shader " << name;
    // ADD_FAILURE lets the test go on, so callers get a zeroed record to read, cleared again on
    // each miss.
    static shader_info_t none;
    memset(&none, 0, sizeof(none));
    return &none;
}
