// The virtual machine for game modules: creation, calls, argument translation and release.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/platform/sys_public.h"
#include "engine/shared/vm_call.h"

constexpr int MAX_VM = 3; // kagame, cgame, ui
constexpr int MAX_VM_NAME = 64;
constexpr int VM_OPSTACK_SIZE = 1024; // operand-stack words of one interpreted call
// Largest data image and code section accepted from a file; keeps every size computation
// inside 32 bits (real modules use a few megabytes).
constexpr int64_t MAX_VM_IMAGE = 0x40000000;
constexpr int32_t MAX_VM_CODE_LENGTH = 0x4000000;
// Zero bytes behind the image, so that an unaligned 16- or 32-bit read at the last masked
// address stays inside the allocation.
constexpr int VM_IMAGE_GUARD = 4;

// Interpretation modes (the "vm_game", "vm_cgame" and "vm_ui" cvars).
enum
{
    VMI_NATIVE = 0,
    VMI_BYTECODE = 1,
    VMI_COMPILED = 2,
};

// The kvm header with its fields as host integers (see engine/shared/vm_call.h).
struct bytecode_header_t
{
    int32_t magic;
    int32_t instructionCount;
    int32_t codeOffset;
    int32_t codeLength;
    int32_t dataOffset;
    int32_t dataLength;
    int32_t literalLength;
    int32_t bssLength;
    int32_t jumpTargetLength; // 0 for VM_MAGIC
};

// One line of a symbol file (hunk).
struct vm_symbol_t
{
    vm_symbol_t *next;
    intptr_t codePosition;
    int profileCount;
    const char *name;
};

struct vm_t;
typedef void (*vm_release_t)(vm_t *vm);

// One module slot; a slot with an empty name is free.
struct vm_t
{
    int32_t programStack; // current stack top, an offset into the data image
    vm_syscall_t systemCall;
    char name[MAX_VM_NAME];

    void *dllHandle;             // native modules
    vm_native_main_t entryPoint; // native "vmMain"

    vm_release_t release; // runs before the slot is cleared (frees compiled code)
    bool running;         // bytecode is being executed
    bool compiled;

    uint8_t *codeBase;  // prepared words (interpreter) or machine code (compiled)
    int32_t codeLength; // bytes of the file's code section, or native bytes when compiled

    // Per instruction: its position in the prepared code, or its native address.
    intptr_t *instructionPointers;
    int32_t instructionPointersLength; // 4 x instruction count
    int32_t instructionCount;
    uint8_t *instructionStarts; // interpreter: 1 for each prepared position that starts an instruction
    // compiled: per code byte, the native address of the instruction starting there, or of
    // the fault for a return into the middle of one
    intptr_t *codePositions;
    int32_t bytecodeLength;  // compiled: bytes of the file's code section
    bool countsInstructions; // compiled with the instruction budget's count in the code

    uint8_t *dataBase;   // the data image, followed by VM_IMAGE_GUARD zero bytes
    int32_t dataMask;    // image size - 1; the size is a power of two
    int32_t stackBottom; // lowest program-stack offset

    int numSymbols;
    vm_symbol_t *symbols;

    int breakCount; // OP_DEBUGBREAK

    char fqpath[MAX_MODULE_PATH]; // native library file, filled by the platform

    int32_t *jumpTableTargets; // VM_MAGIC_VER2: instruction numbers
    int numJumpTableTargets;
};

// Registers "vm_cgame", "vm_game", "vm_ui", "vmprofile" and "vminfo"; clears the slots.
void VM_Setup();
// The module of that name, created from "%sx86_64.so" (mode 0, unless fs_restrict) or
// "vm/%s.kvm"; an existing slot of that name is returned as it is. Null when the file is
// missing; a bad file is fatal.
vm_t *VM_Create(const char *name, vm_syscall_t systemCalls, int mode);
// As VM_Create's bytecode path, from a kvm file already in memory (tests and fuzzing).
vm_t *VM_CreateFromBuffer(const char *name, vm_syscall_t systemCalls, int mode, const uint8_t *file,
                          int length);
// A native module is created again; a bytecode module gets its data image and jump
// targets back from its file. Drop error when the file is missing or no longer fits.
vm_t *VM_Restart(vm_t *vm);
// Runs the release routine, unloads a native library and frees the slot.
void VM_Release(vm_t *vm);
// VM_Release of every slot (hunk clear).
void VM_ReleaseAll();

// Enters the module with a call number and up to ten arguments; bytecode modules receive
// the first nine as 32-bit words. Fatal for a null or released VM.
intptr_t VM_Call(vm_t *vm, int callNumber, intptr_t a0 = 0, intptr_t a1 = 0, intptr_t a2 = 0, intptr_t a3 = 0,
                 intptr_t a4 = 0, intptr_t a5 = 0, intptr_t a6 = 0, intptr_t a7 = 0, intptr_t a8 = 0,
                 intptr_t a9 = 0);

// A module address of the current VM as an engine pointer: null for 0 or without a current
// VM, the value itself for a native module, else masked into the image.
void *VM_ResolveArg(intptr_t value);
// The same for the given VM.
void *VM_ResolveArgOf(vm_t *vm, intptr_t value);
// VM_ResolveArg of a buffer of length bytes that must lie wholly inside the image;
// drop error otherwise. Null for 0.
void *VM_ResolveArgRange(intptr_t value, intptr_t length);
// VM_ResolveArg of a string that must end inside the image; drop error otherwise.
const char *VM_ResolveString(intptr_t value);
// VM_ResolveArgRange and VM_ResolveString for callees that take no "no pointer" (the bot
// library): a bytecode address 0 is the image's first byte; only a native module's 0 is null.
void *VM_ResolveImageRange(intptr_t value, intptr_t length);
const char *VM_ResolveImageString(intptr_t value);

// A float result carried in a word's bits (syscall_args_t reads the arguments).
intptr_t VM_FloatResult(float f);
// At most count characters of source, the rest of count zero-filled, no terminator added
// when the source is longer; the two may overlap inside the module's image.
void VM_BoundedCopy(char *destination, const char *source, size_t count);

// The system-call entry handed to native modules: collects its arguments and calls the
// current VM's handler.
intptr_t VM_NativeSystemCall(intptr_t number, ...);
// Non-zero prints "VM_Call( %d )" on every call (reset by each interpreted run).
void VM_SetTraceLevel(int level);
// Most instructions one bytecode VM_Call may run before a drop error; 0 = no limit. Compiled
// code counts them only when a limit was set before the module was compiled.
void VM_SetInstructionBudget(int64_t instructions);

// The VM the innermost VM_Call entered, and the one last entered.
vm_t *VM_Current();
vm_t *VM_Last();

// Accumulates the hexadecimal digits of text, skipping any other character.
int VM_ParseHex(const char *text);

// Interpreter: builds the prepared code (hunk) and the instruction positions.
void VM_PrepareInterpreter(vm_t *vm, const bytecode_header_t *header, const uint8_t *code);
// Runs call args[0] with args[1..9]; returns the module's result.
int32_t VM_RunInterpreted(vm_t *vm, const int32_t *args);

// "vminfo" and "vmprofile".
void VM_Info_f();
void VM_Profile_f();
