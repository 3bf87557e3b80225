// Hunk memory: level data stacked from both ends, temporary blocks on the opposite end.
#pragma once
#include <cstdint>

constexpr int MIN_HUNK_MEGS = 512;
constexpr int MIN_DEDICATED_HUNK_MEGS = 128;
constexpr uint32_t HUNK_TEMP_MAGIC = 0x89537892;
constexpr uint32_t HUNK_TEMP_FREED = 0x89537893;
constexpr int HUNK_ALIGN = 32;      // permanent blocks and the base
constexpr int HUNK_TEMP_ALIGN = 16; // temporary blocks and their header

// Allocation preference of Hunk_Alloc.
enum
{
    HUNK_PREF_HIGH = 0,
    HUNK_PREF_LOW = 1,
    HUNK_PREF_EITHER = 2,
};

// Byte counts measured from one end of the hunk.
struct hunk_end_t
{
    int32_t mark;
    int32_t permanent;
    int32_t temp;
    int32_t tempHighwater;
};

// In front of every temporary block; padded to 16 bytes so the payload stays aligned.
struct alignas(16) temp_header_t
{
    uint32_t magic; // HUNK_TEMP_MAGIC, HUNK_TEMP_FREED once freed
    int32_t size;   // whole block including this header
};

// Fatal when the file system still holds a temporary file; size from "com_hunkMegs".
void Hunk_Setup();
// Stops the modules and cinematics, empties both ends and releases every VM.
void Hunk_Clear();
// Zero-filled, 32-byte aligned; drop error when the hunk is full.
void *Hunk_Alloc(int size, int preference);
// Not zero-filled; a general zone block before Hunk_Setup.
void *Hunk_AllocateTempMemory(int size);
// Only the most recent temporary block returns its space at once.
void Hunk_FreeTempMemory(void *block);
void Hunk_ResetTemp();
void Hunk_RecordMarks();
void Hunk_RewindToMarks();
bool Hunk_HasMarks();
int Hunk_FreeBytes();
// True once Hunk_Setup has run.
bool Hunk_IsSetUp();
// Frees the hunk memory (process end and tests); Hunk_Setup may run again.
void Hunk_Release();

// "meminfo": the zone and hunk report.
void Mem_Report_f();

// Read-only views for the memory report.
struct hunk_view_t
{
    int total;
    const hunk_end_t *low;
    const hunk_end_t *high;
};
hunk_view_t Hunk_View();
