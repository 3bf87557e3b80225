// Drop errors raised while a native module's code is on the stack, in a process with client
// and server: the unwind passes the module's frames before anything unloads the module, the
// error is printed, the process lives and the next level starts.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/client/client_local.h"
#include "engine/core/cmd.h"
#include "engine/app/app.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "tests/engine/platform/scratch_dir.h"
#include "tests/engine/platform/test_host.h"
#include "tests/engine/support/client_test_env.h"
#include "tests/engine/support/server_process.h"

namespace
{

namespace fs = std::filesystem;

class ModuleErrorRecovery : public ClientTest
{
  protected:
    void SetUp() override {} // each test starts the engine with its own modules

    // The client on the fake renderer; extra is appended to the command line.
    void StartClient(const std::string &extra)
    {
        fakeRenderer_log.clear();
        cl_rendererFactory = FakeRenderer_Factory;
        withClient = true;
        StartEngine(extra);
    }

    // Runs frames of 50 ms until done() holds (at most limit frames); with a server in
    // another process each frame also waits a few real milliseconds for its answers.
    template <typename F> bool RunUntil(F done, int limit = 200)
    {
        for (int i = 0; i < limit && !done(); i++)
        {
            test_host.now += 50;
            Com_RunFrame();
            if (remoteServer)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

    // A level on the local server that the local client enters.
    void EnterLocalLevel()
    {
        Cbuf_AddText("map sample\n");
        ASSERT_TRUE(RunUntil([] { return cls.state == CLS_ACTIVE; })) << "state " << cls.state << "\n"
                                                                      << TakeConsole();
        ASSERT_EQ(sv.state, SERVER_RUNNING);
    }

    bool remoteServer = false;
};

TEST_F(ModuleErrorRecovery, DropErrorFromTheGameModuleEndsOnlyTheLevel)
{
    // the failing game module beside the sample cgame and ui
    const std::string modules = TestScratch_Path("drop_modules") + "/kr3gv4/";
    fs::create_directories(modules);
    fs::copy_file(KR_BINARY_DIR "/modules/drop/kagamex86_64.so", modules + "kagamex86_64.so",
                  fs::copy_options::overwrite_existing);
    for (const char *name : {"cgamex86_64.so", "uix86_64.so"})
        fs::copy_file(std::string(KR_BINARY_DIR "/content/kr3gv4/") + name, modules + name,
                      fs::copy_options::overwrite_existing);
    StartClient("+set fs_cdpath " + TestScratch_Path("drop_modules"));
    EnterLocalLevel();
    TakeConsole();

    Cbuf_AddText("dropnow\n");
    ASSERT_TRUE(RunUntil([] { return sv.state != SERVER_RUNNING; }, 5));
    const std::string console = TakeConsole();
    EXPECT_NE(console.find("ERROR: the test module gives up\n"), std::string::npos) << console;
    EXPECT_NE(console.find("Server Shutdown (Server crashed: the test module gives up)"), std::string::npos)
        << console;
    EXPECT_LT(cls.state, CLS_CONNECTED);

    EnterLocalLevel();
}

// A dedicated server in its own process kicks this client: the "disconnect" reaches the
// client while its cgame reads the server's commands.
TEST_F(ModuleErrorRecovery, KickedClientOutlivesItsCgame)
{
    StartClient("");
    int clientPort = OpenUdp();
    ASSERT_NE(clientPort, 0);
    server_process_t server;
    server.Start(ServerProcess_DedicatedSample(TestScratch_Path("kick_home"), "127.0.0.1", clientPort + 1));
    ASSERT_TRUE(server.WaitFor("kagame: level ready")) << server.text;
    const int serverPort = ServerProcess_BoundPort(server.text);
    ASSERT_NE(serverPort, 0) << server.text;
    remoteServer = true;

    Cbuf_AddText(("connect 127.0.0.1:" + std::to_string(serverPort) + "\n").c_str());
    ASSERT_TRUE(RunUntil([] { return cls.state == CLS_ACTIVE; })) << "state " << cls.state << "\n"
                                                                  << TakeConsole() << server.text;
    TakeConsole();
    server.Type("clientkick 0\n");
    ASSERT_TRUE(RunUntil([] { return cls.state < CLS_CONNECTED; })) << TakeConsole();
    EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "Server Disconnected - was kicked");
    server.Type("quit\n");
    server.Finish();
    remoteServer = false;

    EnterLocalLevel();
}

} // namespace
