// A scripted platform host for tests: a clock the test moves, recorded sleeps and console
// text, typed lines and clipboard text the test supplies.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct sys_host_t;

struct test_host_state_t
{
    uint32_t now = 1000;      // host milliseconds
    uint32_t autoAdvance = 0; // added after every clock reading
    std::vector<int> sleeps;
    int pumps = 0;
    int inputPolls = 0;
    bool minimised = false;
    std::string console; // everything written to the console
    std::deque<std::string> typedLines;
    std::string clipboard; // "" means none
    uint64_t memory = 8ull << 30;
    std::string userName = "tester";
    bool confirmAnswer = false;
    int confirms = 0;
};

extern test_host_state_t test_host;

// Installs the test host with a fresh state and restarts the platform clock.
const sys_host_t *TestHost_Install();
// Puts the headless host back.
void TestHost_Remove();
