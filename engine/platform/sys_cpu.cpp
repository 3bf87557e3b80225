// Processor identification and the CPU type table behind "sys_cpustring" and "sys_cpuid".
#include "engine/platform/sys_public.h"
#include "engine/shared/k_string.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define SYS_X86 1
#else
#define SYS_X86 0
#endif

// Classifies the processor as one of the CPUID_ types, and uses one table to turn a type into a
// description and a forcing string into a type. Detection reads feature bits with the cpuid
// instruction and tests them in a fixed order, stopping at the first that decides. Builds for
// other processors keep the same functions but report RISC.
struct cpu_type_row_t
{
    int type;
    const char *description;
    const char *forcedBy; // the sys_cpustring value that selects it, null: detection only
};

static const cpu_type_row_t sys_cpuTypes[] = {
    {CPUID_GENERIC, "generic", "generic"},
    {CPUID_RISC, "RISC (non-x86)", "risc"},
    {CPUID_X86_PRE586, "x86 (pre-586)", nullptr},
    {CPUID_X86_X87, "x86 (586/686, non-MMX)", "x87"},
    {CPUID_X86_MMX, "x86 (586/686, MMX)", "mmx"},
    {CPUID_X86_SSE, "x86 with SSE", "sse"},
    {CPUID_X86_VEC3D, "x86 with 3D vector extension", "vec3d"},
};

const char *Sys_CpuTypeDescription(int type)
{
    for (const cpu_type_row_t &row : sys_cpuTypes)
        if (row.type == type)
            return row.description;
    return nullptr;
}

// Rows with a null forcedBy are skipped, so the pre-586 type can't be forced; -1 means no row
// matched.
int Sys_CpuTypeForString(const char *value)
{
    for (const cpu_type_row_t &row : sys_cpuTypes)
        if (row.forcedBy && !K_CompareNoCase(value, row.forcedBy))
            return row.type;
    return -1;
}

// The processor identification instruction; false when unavailable.
static bool Sys_CpuidQuery(unsigned function, unsigned out[4])
{
#if SYS_X86
    // The top bit selects the range: 0x80000001 is checked against the highest extended function,
    // 1 against the highest basic one.
    unsigned highest = __get_cpuid_max(function & 0x80000000u, nullptr);
    if (highest == 0 || function > highest)
        return false;
    __cpuid(function, out[0], out[1], out[2], out[3]);
    return true;
#else
    (void)function;
    out[0] = out[1] = out[2] = out[3] = 0;
    return false;
#endif
}

static bool Sys_HasCpuid()
{
    // The identification instruction always exists on x86-64; 32-bit builds test for it.
#if SYS_X86
    return __get_cpuid_max(0, nullptr) != 0;
#else
    return false;
#endif
}

static unsigned Sys_StandardFeatures()
{
    unsigned regs[4];
    // regs[3] is EDX, where function 1 returns the MMX bit (23) and the SSE bit (25).
    return Sys_CpuidQuery(1, regs) ? regs[3] : 0;
}

static bool Sys_HasMMX()
{
    return (Sys_StandardFeatures() >> 23) & 1;
}

static bool Sys_HasSSE()
{
    return (Sys_StandardFeatures() >> 25) & 1;
}

static bool Sys_HasVec3DExt()
{
    unsigned regs[4];
    // Function 0x80000000 returns the highest extended function in EAX, so this confirms
    // 0x80000001 exists before its bits are read.
    if (!Sys_CpuidQuery(0x80000000u, regs) || regs[0] < 0x80000001u)
        return false;
    if (!Sys_CpuidQuery(0x80000001u, regs))
        return false;
    return (regs[3] >> 31) & 1;
}

int Sys_DetectCpuType()
{
    if (!SYS_X86)
        return CPUID_RISC;
    if (!Sys_HasCpuid())
        return CPUID_X86_PRE586;
    if (!Sys_HasMMX())
        return CPUID_X86_X87;
    // Tested before SSE, so a processor with both is reported as the 3D vector type.
    if (Sys_HasVec3DExt())
        return CPUID_X86_VEC3D;
    if (Sys_HasSSE())
        return CPUID_X86_SSE;
    return CPUID_X86_MMX;
}
