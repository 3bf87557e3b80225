// Bytecode speed: a sieve of primes, a 64 x 64 float matrix multiply and a string hash over
// 1 MB, each written once as bytecode and once in C++, run interpreted, compiled and native.
// After the runs the ratios compiled/native and interpreted/compiled are printed.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/core/cvar.h"
#include "engine/core/hunk.h"
#include "engine/core/print.h"
#include "engine/core/vm/vm.h"
#include "engine/core/zone.h"
#include "tests/engine/support/kvm_asm.h"

namespace
{

// Runs three algorithms in three ways and compares their times. RunBytecode assembles a bytecode
// source, loads it into a virtual machine in interpreted or compiled mode and calls it once per
// iteration, while the native functions follow the same algorithm in C++. Both sides take the same
// limits and input values, so the result counters of an algorithm's three rows can be compared.
// The reporter collects the time per iteration under each run's name and turns the times into
// ratios at the end.
constexpr int SIEVE_LIMIT = 100000;
// matrix_code has this size written out, as loop bounds of 64 and as a shift by 8 for a row of 64
// * 4 = 256 bytes. Changing it here alone would leave the bytecode walking the old layout.
constexpr int MATRIX = 64;
constexpr int HASH_BYTES = 1 << 20;

// i local 4, j local 8, count local 0; the limit is the first argument
const char *const sieve_source =
    ".data sieve 0\n.bss 0x100000\n"
    "FRAME 16\nPUSHC 0\nPARAM 0\nPUSHC 0\nPARAM 4\n"
    "clr: LOCALADDR 4\nREAD32\nLOCALADDR 28\nREAD32\nIFGEU cleared\n"
    "LOCALADDR 4\nREAD32\nPUSHC sieve\nIADD\nPUSHC 0\nWRITE8\n"
    "LOCALADDR 4\nLOCALADDR 4\nREAD32\nPUSHC 1\nIADD\nWRITE32\nPUSHC clr\nGOTO\n"
    "cleared: PUSHC 2\nPARAM 4\n"
    "outer: LOCALADDR 4\nREAD32\nLOCALADDR 28\nREAD32\nIFGEU done\n"
    "LOCALADDR 4\nREAD32\nPUSHC sieve\nIADD\nREAD8\nPUSHC 0\nIFNE next\n"
    "LOCALADDR 0\nLOCALADDR 0\nREAD32\nPUSHC 1\nIADD\nWRITE32\n"
    "LOCALADDR 4\nREAD32\nLOCALADDR 4\nREAD32\nIADD\nPARAM 8\n"
    "inner: LOCALADDR 8\nREAD32\nLOCALADDR 28\nREAD32\nIFGEU next\n"
    "LOCALADDR 8\nREAD32\nPUSHC sieve\nIADD\nPUSHC 1\nWRITE8\n"
    "LOCALADDR 8\nLOCALADDR 8\nREAD32\nLOCALADDR 4\nREAD32\nIADD\nWRITE32\n"
    "PUSHC inner\nGOTO\n"
    "next: LOCALADDR 4\nLOCALADDR 4\nREAD32\nPUSHC 1\nIADD\nWRITE32\nPUSHC outer\nGOTO\n"
    "done: LOCALADDR 0\nREAD32\nLEAVE 16\n";

// i local 0, j local 4, k local 8, sum local 12; c = a x b, returns the bits of c[0]
const char *const matrix_code =
    "FRAME 24\nPUSHC 0\nPARAM 0\n"
    "li: LOCALADDR 0\nREAD32\nPUSHC 64\nIFGE mdone\nPUSHC 0\nPARAM 4\n"
    "lj: LOCALADDR 4\nREAD32\nPUSHC 64\nIFGE nexti\nPUSHC 0\nPARAM 12\nPUSHC 0\nPARAM 8\n"
    "lk: LOCALADDR 8\nREAD32\nPUSHC 64\nIFGE storec\n"
    "LOCALADDR 12\nLOCALADDR 12\nREAD32\n"
    "LOCALADDR 0\nREAD32\nPUSHC 8\nSHL\nLOCALADDR 8\nREAD32\nPUSHC 2\nSHL\nIADD\n"
    "PUSHC ma\nIADD\nREAD32\n"
    "LOCALADDR 8\nREAD32\nPUSHC 8\nSHL\nLOCALADDR 4\nREAD32\nPUSHC 2\nSHL\nIADD\n"
    "PUSHC mb\nIADD\nREAD32\n"
    "FMUL\nFADD\nWRITE32\n"
    "LOCALADDR 8\nLOCALADDR 8\nREAD32\nPUSHC 1\nIADD\nWRITE32\nPUSHC lk\nGOTO\n"
    "storec: LOCALADDR 0\nREAD32\nPUSHC 8\nSHL\nLOCALADDR 4\nREAD32\nPUSHC 2\nSHL\nIADD\n"
    "PUSHC mc\nIADD\nLOCALADDR 12\nREAD32\nWRITE32\n"
    "LOCALADDR 4\nLOCALADDR 4\nREAD32\nPUSHC 1\nIADD\nWRITE32\nPUSHC lj\nGOTO\n"
    "nexti: LOCALADDR 0\nLOCALADDR 0\nREAD32\nPUSHC 1\nIADD\nWRITE32\nPUSHC li\nGOTO\n"
    "mdone: PUSHC mc\nREAD32\nLEAVE 24\n";

// h local 0, p local 4, end local 8; hashes the first argument's count of bytes of buf
const char *const hash_source =
    ".data buf 0\n.bss 0x100000\n"
    "FRAME 16\nPUSHC 5381\nPARAM 0\nPUSHC buf\nPARAM 4\n"
    "LOCALADDR 28\nREAD32\nPUSHC buf\nIADD\nPARAM 8\n"
    "loop: LOCALADDR 4\nREAD32\nLOCALADDR 8\nREAD32\nIFGEU hdone\n"
    "LOCALADDR 0\nLOCALADDR 0\nREAD32\nPUSHC 33\nIMUL\nLOCALADDR 4\nREAD32\nREAD8\nXOR\nWRITE32\n"
    "LOCALADDR 4\nLOCALADDR 4\nREAD32\nPUSHC 1\nIADD\nWRITE32\nPUSHC loop\nGOTO\n"
    "hdone: LOCALADDR 0\nREAD32\nLEAVE 16\n";

// Quarter steps from -2 to 2: which 1 and index 1 give 20 % 17 = 3, hence -1.25. Products are
// multiples of 1/16 and a sum of 64 of them stays within 256, so a float holds each step exactly
// and rounding cannot make the bytecode and native results differ.
float MatrixValue(int which, int index)
{
    return (float)((index * 7 + which * 13) % 17) * 0.25f - 2.0f;
}

// Puts the two inputs and a zeroed output in front of the code, each as a .data line of 4096
// words. A float is written as the decimal value of its bits (1.0f would be 1065353216), so that
// READ32 loads it ready for FMUL.
std::string MatrixSource()
{
    std::string source;
    // matrix_code addresses the arrays by these labels.
    const char *names[] = {"ma", "mb", "mc"};
    for (int m = 0; m < 3; m++)
    {
        source += std::string(".data ") + names[m];
        for (int i = 0; i < MATRIX * MATRIX; i++)
            source.append(" ").append(std::to_string(m < 2 ? std::bit_cast<int32_t>(MatrixValue(m, i)) : 0));
        source += "\n";
    }
    return source + matrix_code;
}

// The unsigned constant makes the product wrap modulo 2^32 instead of overflowing an int; bits 13
// to 20 of it become the byte. Index 0 gives 0 and index 1 gives 187.
uint8_t HashByte(int i)
{
    return (uint8_t)((i * 2654435761u) >> 13);
}

// Fills the handler parameter of VM_CreateFromBuffer; none of the three programs makes a system
// call.
intptr_t NoSystemCalls(intptr_t *)
{
    return 0;
}

void DiscardPrint(const char *) {}

// Sets the engine up once per process; later calls return at the flag.
void BringUp()
{
    static bool ready = false;
    if (ready)
        return;
    ready = true;
    // Static because the capture is not ended here, so the buffer has to outlive this call.
    static char capture[4096];
    Com_StartPrintCapture(capture, sizeof(capture), DiscardPrint);
    Z_SetupSmallZone();
    Cvar_Setup();
    Z_SetupMainZone();
    // Both cvars are created ahead of Hunk_Setup, so they already have these values when the hunk
    // is set up.
    Cvar_Get("dedicated", "1", 0);
    Cvar_Get("com_hunkMegs", "128", 0);
    Hunk_Setup();
    VM_Setup();
}

// Loads the module in the mode, fills its image with the hash input, runs it per iteration.
void RunBytecode(benchmark::State &state, const std::string &source, int mode, intptr_t argument)
{
    BringUp();
    // The library may call a benchmark function several times while it looks for an iteration
    // count, so each call starts from a cleared hunk.
    Hunk_Clear();
    kvm_program_t program = KvmAsm_Assemble(source);
    if (!program.error.empty())
    {
        state.SkipWithError(program.error.c_str());
        return;
    }
    vm_t *vm =
        VM_CreateFromBuffer("bench", NoSystemCalls, mode, program.file.data(), (int)program.file.size());
    // Only hash_source defines buf. The bytes can be written only once the module's image exists,
    // and one filling serves all iterations because the program just reads them.
    if (program.labels.count("buf"))
        for (int i = 0; i < HASH_BYTES; i++)
            vm->dataBase[program.labels["buf"] + i] = HashByte(i);
    intptr_t result = 0;
    // The argument is what the sieve and hash programs read at LOCALADDR 28; matrix_code does not
    // read it.
    for (auto _ : state)
        benchmark::DoNotOptimize(result = VM_Call(vm, 0, argument));
    // Going through uint32_t keeps a result with its top bit set from showing as negative, and a
    // double holds every 32-bit value exactly.
    state.counters["result"] = (double)(uint32_t)result;
    VM_Release(vm);
}

// Counts the primes below limit: 10 gives 4 (2, 3, 5, 7) and SIEVE_LIMIT gives 9592.
int NativeSieve(int limit)
{
    // Static, so that only the first call pays for the allocation; limit must not exceed its
    // 1,048,576 entries.
    static std::vector<uint8_t> sieve(0x100000);
    // Cleared on each call because sieve_source does the same, which keeps the work comparable.
    for (int i = 0; i < limit; i++)
        sieve[i] = 0;
    int count = 0;
    for (int i = 2; i < limit; i++)
    {
        if (sieve[i])
            continue;
        count++;
        // Starts at 2 * i like the bytecode's inner loop; starting at i * i would give the same
        // count with fewer writes.
        for (int j = i + i; j < limit; j += i)
            sieve[j] = 1;
    }
    return count;
}

float NativeMatrix()
{
    static float a[MATRIX * MATRIX], b[MATRIX * MATRIX], c[MATRIX * MATRIX];
    for (int i = 0; i < MATRIX * MATRIX; i++)
    {
        a[i] = MatrixValue(0, i);
        b[i] = MatrixValue(1, i);
    }
    benchmark::ClobberMemory();
    for (int i = 0; i < MATRIX; i++)
        for (int j = 0; j < MATRIX; j++)
        {
            float sum = 0;
            // Walks along row i of a and down column j of b, so the index into b moves by 64
            // floats a step.
            for (int k = 0; k < MATRIX; k++)
                sum += a[i * MATRIX + k] * b[k * MATRIX + j];
            c[i * MATRIX + j] = sum;
        }
    return c[0];
}

// h wraps modulo 2^32. With a first byte of 0 the first step gives 5381 * 33 = 177573.
uint32_t NativeHash(const uint8_t *bytes, int length)
{
    uint32_t h = 5381;
    for (int i = 0; i < length; i++)
        h = (h * 33) ^ bytes[i];
    return h;
}

void Sieve(benchmark::State &state, int mode)
{
    RunBytecode(state, sieve_source, mode, SIEVE_LIMIT);
}

// The source text is built once per call, before the timed loop.
void Matrix(benchmark::State &state, int mode)
{
    RunBytecode(state, MatrixSource(), mode, 0);
}

void Hash(benchmark::State &state, int mode)
{
    RunBytecode(state, hash_source, mode, HASH_BYTES);
}

void SieveNative(benchmark::State &state)
{
    int result = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(result = NativeSieve(SIEVE_LIMIT));
    state.counters["result"] = result;
}

void MatrixNative(benchmark::State &state)
{
    float result = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(result = NativeMatrix());
    // matrix_code returns the bits of c[0], so the native float is shown as its bits too.
    state.counters["result"] = (double)std::bit_cast<uint32_t>(result);
}

void HashNative(benchmark::State &state)
{
    std::vector<uint8_t> bytes(HASH_BYTES);
    for (int i = 0; i < HASH_BYTES; i++)
        bytes[i] = HashByte(i);
    uint32_t result = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(result = NativeHash(bytes.data(), HASH_BYTES));
    state.counters["result"] = (double)result;
}

// The names given to these rows are the keys that ratio_reporter_t::Finalize looks up; renaming
// one loses the ratio line of its algorithm.
BENCHMARK_CAPTURE(Sieve, interpreted, VMI_BYTECODE)->Name("sieve/interpreted")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Sieve, compiled, VMI_COMPILED)->Name("sieve/compiled")->Unit(benchmark::kMillisecond);
BENCHMARK(SieveNative)->Name("sieve/native")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Matrix, interpreted, VMI_BYTECODE)
    ->Name("matrix/interpreted")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Matrix, compiled, VMI_COMPILED)->Name("matrix/compiled")->Unit(benchmark::kMillisecond);
BENCHMARK(MatrixNative)->Name("matrix/native")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Hash, interpreted, VMI_BYTECODE)->Name("hash/interpreted")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Hash, compiled, VMI_COMPILED)->Name("hash/compiled")->Unit(benchmark::kMillisecond);
BENCHMARK(HashNative)->Name("hash/native")->Unit(benchmark::kMillisecond);

// The console output, plus the ratios of the three modes once every run is in.
struct ratio_reporter_t : benchmark::ConsoleReporter
{
    std::map<std::string, double> seconds; // per run name, per iteration

    // Single runs, or with repetitions their mean (the only runs reported with
    // --benchmark_report_aggregates_only).
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
        {
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            // A run without iterations is left out, which also avoids a division by zero. With
            // repetitions each run overwrites the one before, and the mean, reported after them,
            // is what stays.
            if (run.iterations && (!aggregate || run.aggregate_name == "mean"))
                seconds[run.run_name.str()] = run.real_accumulated_time / (double)run.iterations;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const char *algorithm : {"sieve", "matrix", "hash"})
        {
            std::string name = algorithm;
            double interpreted = seconds[name + "/interpreted"], compiled = seconds[name + "/compiled"],
                   native = seconds[name + "/native"];
            // Looking up a missing name yields 0, so an algorithm with a row filtered out prints
            // no line. Times of 30, 6 and 2 ms would print 3.00 and 5.00.
            if (interpreted > 0 && compiled > 0 && native > 0)
                printf("%-7s compiled/native %6.2f   interpreted/compiled %6.2f\n", algorithm,
                       compiled / native, interpreted / compiled);
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // Handed to the run in place of the library's default console reporter, which is why main is
    // written out here.
    ratio_reporter_t reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
