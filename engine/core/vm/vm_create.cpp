// Module slots: creation from a native library or a kvm file, restart and release.
#include "engine/core/vm/vm_local.h"

#include <cstring>

#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/fs.h"
#include "engine/core/hunk.h"
#include "engine/core/vm/vm_compile.h"
#include "engine/core/print.h"
#include "engine/shared/k_string.h"

// Keeps the table of module slots, in which an empty name marks a free slot. Creation takes a
// slot, then either loads a native library, which ends the work, or loads bytecode, prepares its
// code, loads symbols and sets the stack limits, in that order. Until the last step succeeds a
// scope guard owns the slot and releases it on an error. A name already in the table gives back
// its slot unchanged, and release makes a slot free by zeroing it.
vm_t vm_slots[MAX_VM];

void VM_Setup()
{
    Cvar_Get("vm_cgame", "2", CVAR_ARCHIVE);
    Cvar_Get("vm_game", "2", CVAR_ARCHIVE);
    Cvar_Get("vm_ui", "2", CVAR_ARCHIVE);
    Cmd_AddCommand("vmprofile", VM_Profile_f);
    Cmd_AddCommand("vminfo", VM_Info_f);
    // This clears the slots without releasing them, so no module may be loaded when it runs.
    memset(vm_slots, 0, sizeof(vm_slots));
}

void VM_Release(vm_t *vm)
{
    if (!vm)
        return;
    // The release hook needs the slot's fields and the library handle must still be known, so both
    // steps come before the slot is zeroed.
    if (vm->release)
        vm->release(vm);
    if (vm->dllHandle)
        Sys_UnloadDll(vm->dllHandle);
    memset(vm, 0, sizeof(*vm));
    // Both pointers are cleared whichever slot is released, so neither can point at an emptied
    // one.
    vm_current = nullptr;
    vm_last = nullptr;
}

void VM_ReleaseAll()
{
    for (vm_t &vm : vm_slots)
        VM_Release(&vm);
}

// Releases a slot that an error leaves half built, unless the build completed.
struct vm_build_guard_t
{
    // Setting this to null disarms the guard and leaves the slot alive.
    vm_t *vm;
    ~vm_build_guard_t()
    {
        if (vm)
            VM_Release(vm);
    }
};

// Takes the slot of that name, or the first free one (fatal when none is free).
static vm_t *VM_TakeSlot(const char *name, vm_syscall_t systemCalls, bool *existing)
{
    // The whole table is searched for the name before a free slot is taken, otherwise a free slot
    // ahead of a match would give a second copy of the module.
    for (vm_t &vm : vm_slots)
    {
        if (vm.name[0] && !K_CompareNoCase(vm.name, name))
        {
            *existing = true;
            return &vm;
        }
    }
    *existing = false;
    for (vm_t &vm : vm_slots)
    {
        if (!vm.name[0])
        {
            K_strncpyz(vm.name, name, sizeof(vm.name));
            vm.systemCall = systemCalls;
            return &vm;
        }
    }
    Com_RaiseError(ERR_FATAL, "VM_Create: no free vm_t");
}

// Steps after the image is loaded: instruction positions, compiled or prepared code.
static void VM_PrepareCode(vm_t *vm, const bytecode_header_t *header, const uint8_t *file, int mode)
{
    vm->instructionCount = header->instructionCount;
    // The table must exist before VM_PrepareInterpreter runs, because that writes each
    // instruction's position into it.
    vm->instructionPointers =
        (intptr_t *)Hunk_Alloc(header->instructionCount * (int)sizeof(intptr_t), HUNK_PREF_HIGH);
    vm->instructionPointersLength = header->instructionCount * 4;
    vm->codeLength = header->codeLength;

    const uint8_t *code = file + header->codeOffset;
    if (mode > VMI_BYTECODE)
    {
        VM_CompileX86(vm, header, code);
        vm->compiled = true;
    }
    else
    {
        VM_PrepareInterpreter(vm, header, code);
    }
}

static void VM_FinishCreate(vm_t *vm, int hunkBefore)
{
    // The image size is known only once the image is loaded. The stack grows down from the image's
    // end: with a 1000000 byte image and a 60000 byte stack, programStack is 1000000 and
    // stackBottom 940000.
    int32_t imageSize = VM_ImageSize(vm);
    vm->programStack = imageSize;
    vm->stackBottom = imageSize - VM_PROGRAM_STACK_SIZE;
    Com_PrintMessage("%s loaded in %d bytes on the hunk\n", vm->name, hunkBefore - Hunk_FreeBytes());
}

vm_t *VM_Create(const char *name, vm_syscall_t systemCalls, int mode)
{
    if (!name || !name[0] || !systemCalls)
        Com_RaiseError(ERR_FATAL, "VM_Create: bad parms");
    int hunkBefore = Hunk_FreeBytes();
    bool existing;
    vm_t *vm = VM_TakeSlot(name, systemCalls, &existing);
    // An existing module is returned before the guard is armed, so leaving here doesn't release
    // it. The mode and system call passed in are ignored.
    if (existing)
        return vm;
    vm_build_guard_t guard{vm};

    if (mode == VMI_NATIVE)
    {
        if (!Cvar_IntValue("fs_restrict"))
        {
            Com_PrintMessage("Loading dll file %s.\n", vm->name);
            vm->dllHandle = Sys_LoadModuleDll(vm->name, vm->fqpath, &vm->entryPoint, VM_NativeSystemCall);
            if (vm->dllHandle)
            {
                guard.vm = nullptr;
                return vm;
            }
            Com_PrintMessage("Failed to load dll, looking for kvm.\n");
        }
        // Reached when fs_restrict forbids libraries or the library did not load; the bytecode is
        // then prepared in compiled mode.
        mode = VMI_COMPILED;
    }

    bytecode_header_t header;
    int length;
    uint8_t *file = VM_LoadBytecode(vm, true, &header, &length);
    if (!file)
    {
        guard.vm = nullptr; // already released
        return nullptr;
    }
    // Declared after the slot guard and so destroyed before it: on an error the file is freed
    // first, then the slot.
    struct file_guard_t
    {
        uint8_t *file;
        ~file_guard_t()
        {
            if (file)
                FS_FreeFile(file);
        }
    } fileGuard{file};
    VM_PrepareCode(vm, &header, file, mode);
    // Cleared before the explicit free so that the guard cannot free the file again.
    fileGuard.file = nullptr;
    FS_FreeFile(file);

    VM_LoadSymbols(vm);
    VM_FinishCreate(vm, hunkBefore);
    guard.vm = nullptr;
    return vm;
}

vm_t *VM_CreateFromBuffer(const char *name, vm_syscall_t systemCalls, int mode, const uint8_t *file,
                          int length)
{
    if (!name || !name[0] || !systemCalls || !file)
        Com_RaiseError(ERR_FATAL, "VM_Create: bad parms");
    int hunkBefore = Hunk_FreeBytes();
    bool existing;
    vm_t *vm = VM_TakeSlot(name, systemCalls, &existing);
    if (existing)
        return vm;
    vm_build_guard_t guard{vm};

    bytecode_header_t header;
    VM_LoadImage(vm, vm->name, file, length, true, &header);
    // A buffer holds no library, so native mode becomes compiled mode. The buffer stays the
    // caller's and isn't freed here.
    VM_PrepareCode(vm, &header, file, mode == VMI_NATIVE ? VMI_COMPILED : mode);
    if (FS_IsRunning())
        VM_LoadSymbols(vm);
    VM_FinishCreate(vm, hunkBefore);
    guard.vm = nullptr;
    return vm;
}

vm_t *VM_Restart(vm_t *vm)
{
    if (vm->dllHandle)
    {
        // The name and system call are copied out because VM_Release zeroes the slot that holds
        // them. The caller must go on with the returned pointer, which is null if neither library
        // nor bytecode loads.
        char name[MAX_VM_NAME];
        K_strncpyz(name, vm->name, sizeof(name));
        vm_syscall_t systemCalls = vm->systemCall;
        VM_Release(vm);
        return VM_Create(name, systemCalls, VMI_NATIVE);
    }

    Com_PrintMessage("VM_Restart()\n");
    bytecode_header_t header;
    int length;
    // The bytecode path keeps the slot and its prepared code; VM_PrepareCode is not run again.
    uint8_t *file = VM_LoadBytecode(vm, false, &header, &length);
    if (!file)
        Com_RaiseError(ERR_DROP, "VM_Restart failed.\n");
    FS_FreeFile(file);
    return vm;
}
