// Test support: recording ui and cgame modules at the VM's native entry, so that what the
// client asks of its modules can be read back without loading one.
#pragma once
#include <cstdint>
#include <string>

struct fake_modules_t
{
    // One line per module call: "<module> <call number> <first argument> <second argument>",
    // e.g. "ui 3 27 1" for the ui's key event of a pressed escape.
    std::string log;
    intptr_t result = 0; // what every call returns
};

extern fake_modules_t fake_modules;

// A fresh record, and uivm and cgvm pointing at the recording modules.
void FakeModules_Install();
// uivm and cgvm back to null: no module runs.
void FakeModules_Remove();
