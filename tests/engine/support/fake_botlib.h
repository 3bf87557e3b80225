// Test support: a bot library interface whose 134 slots record their calls; slot k (counted
// across the navigation, action, AI and top-level groups) returns FAKEBOT_RESULT_BASE + k.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/shared/botlib_api.h"

constexpr int FAKEBOT_RESULT_BASE = 1000;
// Where each group starts in the slot count.
constexpr int FAKEBOT_AAS = 0;
constexpr int FAKEBOT_EA = 22;
constexpr int FAKEBOT_AI = 46;
constexpr int FAKEBOT_TOP = 121;

struct fakebot_call_t
{
    int slot;
    std::vector<intptr_t> args; // as the slot received them (floats as their bits)
};

extern std::vector<fakebot_call_t> fakebot_calls;

botlib_interface_t *FakeBot_Interface();
