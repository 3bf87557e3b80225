// Executable pages for the bytecode compiler's machine code.
#include "engine/platform/os/sys_os.h"

#include <sys/mman.h>

// Maps pages that the caller fills while they are writable and then switches to executable, with a
// one-shot request that makes a chosen step fail.
static int sys_failNextCodePagesCall;

void Sys_FailNextCodePagesCall(int call)
{
    sys_failNextCodePagesCall = call;
}

// True once for the call a test asked to fail.
static bool Sys_TakeCodePagesFailure(int call)
{
    if (sys_failNextCodePagesCall != call)
        return false;
    // Cleared on use; a call of the other kind leaves the request waiting.
    sys_failNextCodePagesCall = 0;
    return true;
}

void *Sys_AllocCodePages(intptr_t size)
{
    if (Sys_TakeCodePagesFailure(SYS_CODE_PAGES_ALLOC))
        return nullptr;
    void *pages = mmap(nullptr, (size_t)size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not null.
    return pages == MAP_FAILED ? nullptr : pages;
}

bool Sys_MakeCodeExecutable(void *pages, intptr_t size)
{
    if (Sys_TakeCodePagesFailure(SYS_CODE_PAGES_PROTECT))
        return false;
    // Write access ends here, so the code must be complete.
    return mprotect(pages, (size_t)size, PROT_READ | PROT_EXEC) == 0;
}

void Sys_FreeCodePages(void *pages, intptr_t size)
{
    if (pages)
        munmap(pages, (size_t)size);
}
