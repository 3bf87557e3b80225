// The compiler's model library hooks: models and remap files come through the search paths, and the
// library's message levels land on the compiler's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "compiler/bsp/model_hooks.h"
#include "compiler/core/output.h"
#include "compiler/core/vfs.h"
#include "tests/compiler/models/model_fixtures.h"

// Real files are written below a temporary base directory, which becomes a search directory before
// the model is loaded by its relative name. The remap file shares the model's base name and is
// found without being asked for.
TEST(ModelHooks, ModelsAndRemapFilesLoadThroughTheSearchPaths)
{
    namespace fs = std::filesystem;
    fs::path base = fs::current_path() / "model_hooks_base";
    fs::create_directories(base / "models");
    Bytes md3 = Md3Quad();
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before it is read.
    std::ofstream(base / "models/rock.md3", std::ios::binary)
        .write(reinterpret_cast<const char *>(md3.data()), static_cast<std::streamsize>(md3.size()));
    std::ofstream(base / "models/rock.remap") << "materials { models/quad/skin => textures/rock }\n";
    ShutdownVFS();
    AddSearchDirectory(base.string().c_str());
    InstallModelLibraryHooks();

    vemo_model_t *model = VemoLoadModel("models/rock.md3", 0);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(ModelTriangleCount(model), 2);
    EXPECT_STREQ(VemoNameOf(VemoModelShaderAt(model, 0)), "textures/rock");
    VemoFreeModel(model);
    unsigned char *buffer = nullptr;
    int size = 0;
    EXPECT_EQ(ModelLibraryLoadFile("models/none.obj", &buffer, &size), -1);
    // A failed load reports -1 through the size as well as the return value.
    EXPECT_EQ(size, -1);
    ShutdownVFS();
    VemoResetHooks();
}

TEST(ModelHooks, MessageLevelsMapOntoTheCompilersOutput)
{
    struct
    {
        vemo_print_level_t level;
        int verboseOn;
        const char *printed;
    } cases[] = {
        {VEMO_PRINT_NORMAL, 0, "text\n"},       {VEMO_PRINT_VERBOSE, 0, ""},
        {VEMO_PRINT_VERBOSE, 1, "text\n"},      {VEMO_PRINT_WARNING, 0, "WARNING: text\n"},
        {VEMO_PRINT_ERROR, 0, "ERROR: text\n"},
    };
    int wasVerbose = verbose;
    for (const auto &c : cases)
    {
        // The verbose level depends on this global, so each case sets it before printing.
        verbose = c.verboseOn;
        testing::internal::CaptureStdout();
        ModelLibraryPrint(c.level, "text");
        // A null message prints nothing: the comparison below covers the output of both calls
        // together.
        ModelLibraryPrint(c.level, nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.level;
    }
    verbose = wasVerbose;
    SetFatalErrorDelay(0);
    // The fatal level ends the process with code 1. EXPECT_EXIT runs the call in a child process,
    // so the test program survives it.
    EXPECT_EXIT(ModelLibraryPrint(VEMO_PRINT_FATAL, "gone"), testing::ExitedWithCode(1), "");
}
