// The recording fake of the bot library's engine services.
#include "tests/engine/botlib/botlib_test_env.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "engine/botlib/bl_libvar.h"
#include "engine/botlib/botlib_local.h"
#include "engine/botlib/script/bl_precompiler.h"
#include "engine/core/cm/cm.h"
#include "engine/core/error.h"
#include "tests/engine/platform/scratch_dir.h"

// Stands in for the engine behind the bot library: the service routines record what the library
// does in botfake or answer from it, so a test can read back prints, commands, lines and memory
// use. Hooks set in botfake replace the default answers, such as an unobstructed trace or empty
// contents. BotFake_Reset has to run before the file services are used, because it sets the
// scratch folder their paths start from. BotLibTest does this in SetUp, then binds the library to
// the table, and its TearDown checks for leaked zone blocks before resetting again.
botlib_fake_t botfake;

// Slot 0 stays unused because handle 0 means no file, so at most 63 files can be open at once.
constexpr int MAX_FAKE_FILES = 64;
static FILE *fakefiles[MAX_FAKE_FILES];

static void FakePrint(int level, const char *format, ...)
{
    char text[4096];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // Recorded before the error is raised, so a test can still find the text that ended the run.
    // Text beyond 4095 characters is cut.
    botfake.prints.push_back({level, text});
    if (level == PRT_EXIT) // as the server's print service: the running game ends
        Com_RaiseError(ERR_DROP, "^1Exit: %s", text);
}

static void FakeTrace(bot_trace_result_t *result, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                      const vec3_t end, int pass, int mask)
{
    memset(result, 0, sizeof *result);
    result->fraction = 1;
    memcpy(result->endPos, end, sizeof(vec3_t));
    // The result already describes a free path to end, so a hook only fills in what differs. It
    // cannot report entity 0: a hit at fraction 0.5 that leaves entityNum at 0 comes out as 1022.
    if (botfake.trace)
        botfake.trace(result, start, mins, maxs, end, pass, mask);
    // Fakes that name no entity hit the world or nothing, which the server marks 1022 and 1023.
    if (result->entityNum == 0)
        result->entityNum = result->fraction < 1 ? 1022 : 1023;
}

// Unlike FakeTrace, this leaves entityNum as the hook set it, or 0 without a hook.
static void FakeEntityTrace(bot_trace_result_t *result, const vec3_t start, const vec3_t mins,
                            const vec3_t maxs, const vec3_t end, int entnum, int mask)
{
    memset(result, 0, sizeof *result);
    result->fraction = 1;
    memcpy(result->endPos, end, sizeof(vec3_t));
    if (botfake.entityTrace)
        botfake.entityTrace(result, start, mins, maxs, end, entnum, mask);
}

static int FakeContents(const vec3_t point)
{
    return botfake.contents ? botfake.contents(point) : 0;
}

static int FakeInPVS(const vec3_t, const vec3_t)
{
    return 1;
}

// The pointer leads into botfake.entityText and holds only until that string is changed or reset.
static const char *FakeEntityText()
{
    return botfake.entityText.c_str();
}

static void FakeModelBounds(int model, const vec3_t, vec3_t mins, vec3_t maxs, vec3_t origin)
{
    if (botfake.modelBounds)
    {
        // The hook writes to locals, so it need not check for the null outputs a caller may pass,
        // but it has to fill all six values.
        vec3_t lo, hi;
        botfake.modelBounds(model, lo, hi);
        for (int i = 0; i < 3; i++)
        {
            if (mins)
                mins[i] = lo[i];
            if (maxs)
                maxs[i] = hi[i];
            if (origin)
                origin[i] = 0;
        }
        return;
    }
    for (int i = 0; i < 3; i++)
    {
        if (mins)
            mins[i] = -8;
        if (maxs)
            maxs[i] = 8;
        if (origin)
            origin[i] = 0;
    }
}

static void FakeClientCommand(int client, const char *command)
{
    botfake.commands.push_back({client, command});
}

// A refused request returns null and leaves no record; a granted block is zeroed and stays in
// zoneBlocks until FakeFree takes it out.
static void *FakeAlloc(int size)
{
    if (botfake.refuseAlloc && botfake.refuseAlloc(size))
        return nullptr;
    void *block = calloc(1, size);
    botfake.zoneBlocks.insert(block);
    return block;
}

static void FakeFree(void *block)
{
    botfake.zoneFrees++;
    // erase returns how many entries it removed, so a block freed twice or one taken from the hunk
    // gives 0 and fails the test.
    EXPECT_TRUE(botfake.zoneBlocks.erase(block)) << "freed a block the zone never gave";
    free(block);
}

static int FakeAvailable()
{
    return botfake.freeBytes;
}

// Hunk blocks have no free service. They are listed apart from zone blocks so that the leak check
// in TearDown passes over them, and BotFake_Reset frees them.
static void *FakeHunkAlloc(int size)
{
    void *block = calloc(1, size);
    botfake.hunkBlocks.push_back(block);
    return block;
}

// Returns the file's length, or -1 with the handle left at 0. Mode 1 creates or empties the file
// and so returns 0; other modes read.
static int FakeOpen(const char *path, int *handle, int mode)
{
    *handle = 0;
    std::string full = botfake.base + "/" + path;
    // fopen creates the file but not the folders above it.
    if (mode == 1)
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    FILE *f = fopen(full.c_str(), mode == 1 ? "wb" : "rb");
    if (!f)
        return -1;
    for (int i = 1; i < MAX_FAKE_FILES; i++)
        if (!fakefiles[i])
        {
            fakefiles[i] = f;
            *handle = i;
            // Going to the end gives the length; going back lets the first read start at byte 0.
            fseek(f, 0, SEEK_END);
            long length = ftell(f);
            fseek(f, 0, SEEK_SET);
            return (int)length;
        }
    // The table is full, so the file is closed here, as no handle leads to it.
    fclose(f);
    return -1;
}

static int FakeRead(void *buffer, int length, int handle)
{
    return (int)fread(buffer, 1, length, fakefiles[handle]);
}

static int FakeWrite(const void *buffer, int length, int handle)
{
    // Models a disk that fills up. With shortWriteAfter at 10, a write of 6 passes and leaves 4,
    // the next write of 8 stores only 4, and later ones store 0.
    if (botfake.shortWriteAfter >= 0)
    {
        if (length > botfake.shortWriteAfter)
            length = botfake.shortWriteAfter;
        botfake.shortWriteAfter -= length;
    }
    return (int)fwrite(buffer, 1, length, fakefiles[handle]);
}

static void FakeClose(int handle)
{
    EXPECT_TRUE(handle > 0 && handle < MAX_FAKE_FILES && fakefiles[handle]) << "closed a handle not open";
    if (handle > 0 && handle < MAX_FAKE_FILES && fakefiles[handle])
    {
        fclose(fakefiles[handle]);
        fakefiles[handle] = nullptr;
    }
    botfake.closes++;
}

static int FakeSeek(int handle, long offset, int origin)
{
    // Each failing seek uses up one count and leaves the file position as it was.
    if (botfake.failSeeks > 0)
    {
        botfake.failSeeks--;
        return -1;
    }
    static const int origins[] = {SEEK_CUR, SEEK_END, SEEK_SET}; // 2 is from the start
    return fseek(fakefiles[handle], offset, origins[origin % 3]) ? -1 : 0;
}

static int FakeLineCreate()
{
    return botfake.nextLineId++;
}

// Recorded lines stay in botfake.lines after a delete, so a test can still inspect them.
static void FakeLineDelete(int) {}

// Showing one id twice adds two records; the earlier one is not updated.
static void FakeLineShow(int id, const vec3_t start, const vec3_t end, int color)
{
    botlib_fake_line_t line;
    line.id = id;
    memcpy(line.start, start, sizeof(vec3_t));
    memcpy(line.end, end, sizeof(vec3_t));
    line.color = color;
    botfake.lines.push_back(line);
}

static int FakePolygonCreate(int, int, const vec3_t *)
{
    return 0;
}

static void FakePolygonDelete(int) {}

botlib_services_t BotFake_Services()
{
    botlib_services_t s;
    s.Print = FakePrint;
    s.Trace = FakeTrace;
    s.EntityTrace = FakeEntityTrace;
    s.PointContents = FakeContents;
    s.InPVS = FakeInPVS;
    s.BSPEntityData = FakeEntityText;
    s.BSPModelMinsMaxsOrigin = FakeModelBounds;
    s.BotClientCommand = FakeClientCommand;
    s.GetMemory = FakeAlloc;
    s.FreeMemory = FakeFree;
    s.AvailableMemory = FakeAvailable;
    s.HunkAlloc = FakeHunkAlloc;
    s.FS_FOpenFile = FakeOpen;
    s.FS_Read = FakeRead;
    s.FS_Write = FakeWrite;
    s.FS_FCloseFile = FakeClose;
    s.FS_Seek = FakeSeek;
    s.DebugLineCreate = FakeLineCreate;
    s.DebugLineDelete = FakeLineDelete;
    s.DebugLineShow = FakeLineShow;
    s.DebugPolygonCreate = FakePolygonCreate;
    s.DebugPolygonDelete = FakePolygonDelete;
    return s;
}

// Blocks and files are released first, because replacing botfake drops the lists that hold the
// block pointers.
void BotFake_Reset(const std::string &scratchName)
{
    for (void *block : botfake.zoneBlocks)
        free(block);
    for (void *block : botfake.hunkBlocks)
        free(block);
    for (FILE *&f : fakefiles)
        if (f)
        {
            fclose(f);
            f = nullptr;
        }
    // This also drops the hooks, restarts line ids at 1 and lifts the seek and write limits.
    botfake = botlib_fake_t();
    botfake.base = TestScratch_Path(scratchName);
    // Files left by an earlier run under the same name would otherwise be found by this one.
    std::filesystem::remove_all(botfake.base);
    std::filesystem::create_directories(botfake.base);
    // The library does not start without its weapon and item configurations.
    BotFake_PutSampleBotFile("weapons.c");
    BotFake_PutSampleBotFile("items.c");
}

std::string BotFake_PrintText()
{
    std::string all;
    for (const auto &p : botfake.prints)
        all += p.text;
    return all;
}

bool BotFake_Printed(const std::string &text)
{
    // The search runs over the joined text, so a match may span two prints: "ab" followed by "cd"
    // contains "bc".
    return BotFake_PrintText().find(text) != std::string::npos;
}

void BotFake_PutFile(const std::string &relative, const std::string &bytes)
{
    std::filesystem::path full = std::filesystem::path(botfake.base) / relative;
    std::filesystem::create_directories(full.parent_path());
    // The temporary stream closes at the end of the statement, so the file can be read back at
    // once.
    std::ofstream(full, std::ios::binary) << bytes;
}

bool BotFake_PutSampleBotFile(const std::string &name)
{
    std::ifstream in(std::string(KR_SOURCE_DIR "/samples/base/kr3gv4/botfiles/") + name, std::ios::binary);
    if (!in)
        return false;
    BotFake_PutFile("botfiles/" + name, std::string(std::istreambuf_iterator<char>(in), {}));
    return true;
}

std::string BotFake_GetFile(const std::string &relative)
{
    std::ifstream in(std::filesystem::path(botfake.base) / relative, std::ios::binary);
    // The marker tells a missing file from an empty one, which returns an empty string.
    if (!in)
        return "<missing>";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void BotLibTest::SetUp()
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite and test name together give each test its own scratch folder.
    BotFake_Reset(std::string(info->test_suite_name()) + "." + info->name());
    botlib_services_t services = BotFake_Services();
    bl = BotLibGetInterface(BOTLIB_API_VERSION, &services);
    ASSERT_NE(bl, nullptr);
}

void BotLibTest::TearDown()
{
    // Shutdown comes before the cleanup below, and everything that frees zone memory comes before
    // the leak check. The reset has to be last, since it empties zoneBlocks and would hide a leak.
    if (started)
        bl->BotLibShutdown();
    for (int handle = 1; handle < 64; handle++)
        bl->PC_ReleaseSourceHandle(handle);
    BotLibSetMilliseconds(-1);
    LibVarFreeAll(); // what a test set without starting, or after its shutdown
    PC_DiscardGlobalDefines();
    // What the library still holds after shutdown is a leak (hunk blocks go with the level).
    EXPECT_TRUE(botfake.zoneBlocks.empty()) << botfake.zoneBlocks.size() << " zone blocks left";
    BotFake_Reset("done"); // the hunk goes, as at the engine's next level
}

void BotLibTest::Start(const std::map<std::string, std::string> &settings)
{
    // Variables are assigned first so that startup already finds them.
    for (const auto &[name, value] : settings)
        bl->BotLibAssignVariable(name.c_str(), value.c_str());
    // A failed startup returns from here with started still false, so TearDown skips the shutdown.
    // It leaves only this method; the test body goes on.
    ASSERT_EQ(bl->BotLibStartup(), 0);
    started = true;
}

// The world trace converted into the library's record, as the server does.
static void CollisionModelTrace(bot_trace_result_t *r, const float *start, const float *mins,
                                const float *maxs, const float *end, int, int mask)
{
    trace_result_t tr;
    // The collision model takes end before mins and maxs, unlike the service. Model 0 is the
    // world, so the entity to pass over has no effect.
    CM_TraceBoxAgainstModel(&tr, start, end, mins, maxs, 0, mask, false);
    memset(r, 0, sizeof *r);
    r->allSolid = tr.allSolid;
    r->startSolid = tr.startSolid;
    r->fraction = tr.fraction;
    memcpy(r->endPos, tr.endPos, sizeof(vec3_t));
    memcpy(r->plane.normal, tr.plane.normal, sizeof(vec3_t));
    r->plane.dist = tr.plane.dist;
    r->surface.flags = tr.surfaceFlags;
    r->surface.value = tr.surfaceFlags;
    r->contents = tr.contents;
    r->entityNum = tr.fraction == 1.0f ? 1023 : 1022; // none or the world, as the server marks them
}

void BotFake_UseCollisionModel()
{
    botfake.trace = CollisionModelTrace;
    botfake.contents = [](const float *p) { return CM_ContentsAtPoint(p, 0); };
    // The text is copied now, so the map has to be loaded before this call, and another map needs
    // a new call.
    botfake.entityText = CM_GetEntityText();
}
