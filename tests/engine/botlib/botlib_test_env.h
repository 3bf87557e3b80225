// A recording fake of the engine's services for the bot library, and a fixture that binds
// the library through BotLibGetInterface with it.
#pragma once
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/shared/botlib_api.h"

struct botlib_fake_print_t
{
    int level;
    std::string text;
};

struct botlib_fake_line_t
{
    int id;
    vec3_t start, end;
    int color;
};

// The fake's state: one per process, reset by BotFake_Reset.
struct botlib_fake_t
{
    std::vector<botlib_fake_print_t> prints;
    std::vector<std::pair<int, std::string>> commands; // client, text
    std::string entityText;
    std::string base; // scratch folder the file services work in
    int freeBytes = 1 << 24;
    int zoneFrees = 0;
    std::set<void *> zoneBlocks;
    std::vector<void *> hunkBlocks;
    int failSeeks = 0;        // seeks that fail from now on
    int shortWriteAfter = -1; // bytes the file may still take; -1 unlimited
    int closes = 0;
    std::vector<botlib_fake_line_t> lines;
    int nextLineId = 1;
    // Optional world behind slots 1-3 and 6; default: empty space.
    std::function<void(bot_trace_result_t *, const float *, const float *, const float *, const float *, int,
                       int)>
        trace;
    std::function<void(bot_trace_result_t *, const float *, const float *, const float *, const float *, int,
                       int)>
        entityTrace;
    std::function<int(const float *)> contents;
    // Optional: slot 6's bounds of an inline model (mins, maxs; origin 0); default ±8.
    std::function<void(int, float *, float *)> modelBounds;
    // Optional: zone requests of the sizes it accepts come back null.
    std::function<bool(int)> refuseAlloc;
};

extern botlib_fake_t botfake;

// A services table whose routines record into botfake; a level-5 print raises the drop error.
botlib_services_t BotFake_Services();
// Frees every block still held, empties the records and makes a fresh scratch base.
void BotFake_Reset(const std::string &scratchName);
// Every recorded print joined, in order.
std::string BotFake_PrintText();
// True when some print contains the text.
bool BotFake_Printed(const std::string &text);
// Writes a file below the scratch base, creating its folders.
void BotFake_PutFile(const std::string &relative, const std::string &bytes);
std::string BotFake_GetFile(const std::string &relative);
// Copies a shipped bot file (samples/base/kr3gv4/botfiles/NAME) to botfiles/NAME; false when missing.
bool BotFake_PutSampleBotFile(const std::string &name);
// Slots 1, 3 and 5 answer from the collision model's loaded map (world model, entity text).
void BotFake_UseCollisionModel();

class BotLibTest : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;
    // Assigns the settings, then starts the library (expects success).
    void Start(const std::map<std::string, std::string> &settings = {});

    botlib_interface_t *bl = nullptr;
    bool started = false;
};
