// Recording ui and cgame modules: each is a VM slot whose native entry logs the call.
#include "tests/engine/support/fake_modules.h"

#include <cstdarg>
#include <cstring>

#include "engine/client/cl_cgame.h"
#include "engine/client/cl_ui.h"

// Puts two static VM slots in the place of the ui and cgame modules. Installing points uivm and
// cgvm at them, and a call to either slot's native entry appends one line to a shared log and
// returns a shared result the test can choose. Both variadic entries pass their argument list to
// one recorder, which keeps them apart by the module word.
fake_modules_t fake_modules;

static vm_t fake_ui, fake_cgame;

static intptr_t FakeModules_Record(const char *module, intptr_t command, va_list args)
{
    // Two arguments are read whatever the command, so a call must pass at least two of intptr_t
    // width.
    intptr_t first = va_arg(args, intptr_t);
    intptr_t second = va_arg(args, intptr_t);
    fake_modules.log += std::string(module) + " " + std::to_string(command) + " " + std::to_string(first) +
                        " " + std::to_string(second) + "\n";
    return fake_modules.result;
}

static intptr_t FakeModules_UiMain(intptr_t command, ...)
{
    va_list args;
    va_start(args, command);
    intptr_t result = FakeModules_Record("ui", command, args);
    va_end(args);
    return result;
}

static intptr_t FakeModules_CgameMain(intptr_t command, ...)
{
    va_list args;
    va_start(args, command);
    intptr_t result = FakeModules_Record("cgame", command, args);
    va_end(args);
    return result;
}

static vm_t *FakeModules_Slot(vm_t *vm, const char *name, vm_native_main_t entry)
{
    memset(vm, 0, sizeof(*vm));
    strcpy(vm->name, name);
    vm->entryPoint = entry;
    return vm;
}

void FakeModules_Install()
{
    // Clears the log and puts result back to 0, so a test sets its own result after installing.
    fake_modules = fake_modules_t{};
    uivm = FakeModules_Slot(&fake_ui, "ui", FakeModules_UiMain);
    cgvm = FakeModules_Slot(&fake_cgame, "cgame", FakeModules_CgameMain);
}

void FakeModules_Remove()
{
    uivm = nullptr;
    cgvm = nullptr;
}
