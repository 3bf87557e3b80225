// Executable pages for the bytecode compiler's machine code.
#include "engine/platform/sys_public.h"

#include <sys/mman.h>

// Maps pages writable for the caller to fill, then switches them to read and execute, so they are
// never writable and executable at once.
void *Sys_AllocCodePages(intptr_t size)
{
    void *pages = mmap(nullptr, (size_t)size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, not null.
    return pages == MAP_FAILED ? nullptr : pages;
}

bool Sys_MakeCodeExecutable(void *pages, intptr_t size)
{
    return mprotect(pages, (size_t)size, PROT_READ | PROT_EXEC) == 0;
}

void Sys_FreeCodePages(void *pages, intptr_t size)
{
    if (pages)
        munmap(pages, (size_t)size);
}
