// Model library hooks: memory, file loading and messages.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/models/vemo.h"

// Routes the library's memory, file reads and messages through replaceable hooks, with malloc and
// free as the defaults. The hooks are static pointers shared by all callers. A block is released
// by whichever free hook is installed at that moment, so change the allocation pair together and
// while no blocks are outstanding. Without a load hook every file read reports size -1, and
// without a print hook messages are dropped.
static void *DefaultAlloc(size_t size)
{
    return malloc(size);
}

static void DefaultFree(void *block)
{
    free(block);
}

static vemo_alloc_hook_t allocHook = DefaultAlloc;
static vemo_free_hook_t freeHook = DefaultFree;
static vemo_load_file_hook_t loadFileHook;
static vemo_free_file_hook_t freeFileHook;
static vemo_print_hook_t printHook;

int VemoLibraryInit()
{
    return 1;
}

// Each hook ignores a null routine and keeps the previous one.
template <typename Hook> static void Install(Hook *slot, Hook hook)
{
    if (hook)
        *slot = hook;
}

void VemoHookAlloc(vemo_alloc_hook_t hook)
{
    Install(&allocHook, hook);
}

void VemoHookFree(vemo_free_hook_t hook)
{
    Install(&freeHook, hook);
}

void VemoHookLoadFile(vemo_load_file_hook_t hook)
{
    Install(&loadFileHook, hook);
}

void VemoHookFreeFile(vemo_free_file_hook_t hook)
{
    Install(&freeFileHook, hook);
}

void VemoHookPrint(vemo_print_hook_t hook)
{
    Install(&printHook, hook);
}

// Since the installers ignore null, this is the way to remove a file or print hook.
void VemoResetHooks()
{
    allocHook = DefaultAlloc;
    freeHook = DefaultFree;
    loadFileHook = nullptr;
    freeFileHook = nullptr;
    printHook = nullptr;
}

void *VemoAlloc(size_t size)
{
    if (size == 0)
        return nullptr;
    void *block = allocHook(size);
    // Cleared here so that a hook need not do it; new records rely on their counts and pointers
    // starting at zero.
    if (block)
        memset(block, 0, size);
    return block;
}

void *VemoAllocArray(size_t count, size_t size)
{
    // Dividing avoids a wrapped product: with a 32-bit size_t, 0x40000001 elements of 4 bytes
    // would come out as 4 bytes.
    if (count == 0 || size == 0 || count > SIZE_MAX / size)
        return nullptr;
    return VemoAlloc(count * size);
}

char *VemoCopyString(const char *text)
{
    if (!text)
        return nullptr;
    size_t length = strlen(text);
    char *copy = static_cast<char *>(VemoAlloc(length + 1));
    if (copy)
        memcpy(copy, text, length + 1);
    return copy;
}

void VemoFree(void *block)
{
    if (block)
        freeHook(block);
}

void *VemoRealloc(void **block, size_t oldSize, size_t newSize)
{
    if (!block)
        return nullptr;
    if (newSize < oldSize)
        return *block;
    // Growth moves the data to a new block, with zeros past oldSize. On failure the old block
    // stays valid and in place.
    void *grown = VemoAlloc(newSize);
    if (!grown)
        return nullptr;
    if (*block && oldSize)
        memcpy(grown, *block, oldSize);
    VemoFree(*block);
    *block = grown;
    return grown;
}

void VemoLoadFile(const char *name, unsigned char **buffer, int *size)
{
    if (!buffer || !size)
        return;
    *buffer = nullptr;
    *size = -1;
    if (!name || !loadFileHook)
        return;
    loadFileHook(name, buffer, size);
}

void VemoFreeFile(void *buffer)
{
    if (!buffer)
        return;
    // The fallback is plain free, not the memory hook, so a load hook installed alone must return
    // malloc memory.
    if (freeFileHook)
        freeFileHook(buffer);
    else
        free(buffer);
}

void VemoPrintf(vemo_print_level_t level, const char *format, ...)
{
    if (!printHook || !format)
        return;
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    size_t length = strlen(text);
    // One closing newline is dropped, so messages arrive alike with or without it.
    if (length && text[length - 1] == '\n')
        text[length - 1] = 0;
    printHook(level, text);
}
