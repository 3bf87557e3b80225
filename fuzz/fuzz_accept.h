// The count every harness keeps of the inputs its target took past the first check. The seed
// check (a test) runs each harness once over its seed folder and fails it while the count stays
// at zero: a target that refuses every seed is fuzzed in name only.
#pragma once
#include <cstddef>
#include <cstdint>

// The harness entry point, defined by each harness.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

inline unsigned long fuzz_accepted;

// Counts the input when the target took it; hands back the same answer.
inline bool Fuzz_Accepted(bool taken)
{
    if (taken)
        fuzz_accepted++;
    return taken;
}
