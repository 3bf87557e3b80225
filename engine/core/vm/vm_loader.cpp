// The kvm loader: header checks, the data image and the jump-target list.
#include "engine/core/vm/vm_local.h"

#include <cstring>

#include "engine/core/error.h"
#include "engine/core/fs.h"
#include "engine/core/hunk.h"
#include "common/byte_order.h"
#include "engine/core/print.h"
#include "engine/shared/k_string.h"

// Outcome of reading a kvm header.
enum vm_header_result_t
{
    VM_HEADER_OK,
    VM_HEADER_BAD,       // "%s has bad header"
    VM_HEADER_BAD_MAGIC, // "%s does not have a recognisable magic number in its header"
};

static int32_t VM_FileWord(const uint8_t *file, int offset)
{
    return (int32_t)LE_Read32(file + offset);
}

// Reads the kvm header and checks every length and offset against the file's length, the
// instruction count against the code length, and the image size against MAX_VM_IMAGE. The file
// stores offsets and lengths as signed words; every range must lie in the file.
static vm_header_result_t VM_ReadHeader(const uint8_t *file, int length, bytecode_header_t *header)
{
    *header = {};
    if (length < 4)
        return VM_HEADER_BAD_MAGIC;
    header->magic = VM_FileWord(file, VM_HEADER_MAGIC);
    if (header->magic != VM_MAGIC && header->magic != VM_MAGIC_VER2)
        return VM_HEADER_BAD_MAGIC;
    bool ver2 = header->magic == VM_MAGIC_VER2;
    if (length < (ver2 ? VM_HEADER_SIZE_VER2 : VM_HEADER_SIZE))
        return VM_HEADER_BAD;

    header->instructionCount = VM_FileWord(file, VM_HEADER_INSTRUCTION_COUNT);
    header->codeOffset = VM_FileWord(file, VM_HEADER_CODE_OFFSET);
    header->codeLength = VM_FileWord(file, VM_HEADER_CODE_LENGTH);
    header->dataOffset = VM_FileWord(file, VM_HEADER_DATA_OFFSET);
    header->dataLength = VM_FileWord(file, VM_HEADER_DATA_LENGTH);
    header->literalLength = VM_FileWord(file, VM_HEADER_LITERAL_LENGTH);
    header->bssLength = VM_FileWord(file, VM_HEADER_BSS_LENGTH);
    header->jumpTargetLength = ver2 ? VM_FileWord(file, VM_HEADER_JUMP_TARGET_LENGTH) : 0;

    const bytecode_header_t &h = *header;
    if (h.jumpTargetLength < 0 || h.bssLength < 0 || h.dataLength < 0 || h.literalLength < 0 ||
        h.codeLength < 1)
        return VM_HEADER_BAD;
    // every instruction takes at least its opcode byte
    if (h.codeLength > MAX_VM_CODE_LENGTH || h.instructionCount < 1 || h.instructionCount > h.codeLength)
        return VM_HEADER_BAD;
    if (h.codeOffset < 0 || (int64_t)h.codeOffset + h.codeLength > length)
        return VM_HEADER_BAD;
    if (h.dataOffset < 0 ||
        (int64_t)h.dataOffset + h.dataLength + h.literalLength + h.jumpTargetLength > length)
        return VM_HEADER_BAD;
    if ((int64_t)h.dataLength + h.literalLength + h.bssLength > MAX_VM_IMAGE)
        return VM_HEADER_BAD;
    return VM_HEADER_OK;
}

// Size of the data image a header asks for: a power of two, never below the program stack, so
// that the stack bottom stays inside the image.
static int64_t VM_ImageSizeFor(const bytecode_header_t *header)
{
    int64_t wanted = (int64_t)header->dataLength + header->literalLength + header->bssLength;
    int64_t size = VM_PROGRAM_STACK_SIZE;
    while (size < wanted)
        size <<= 1;
    return size;
}

void VM_LoadImage(vm_t *vm, const char *path, const uint8_t *file, int length, bool allocate,
                  bytecode_header_t *header)
{
    char name[MAX_OSPATH];
    K_strncpyz(name, path, sizeof(name)); // path may live in the slot being released

    if (length >= 4 && VM_FileWord(file, VM_HEADER_MAGIC) == VM_MAGIC_VER2)
        Com_PrintMessage("...which has vmMagic VM_MAGIC_VER2\n");
    vm_header_result_t result = VM_ReadHeader(file, length, header);
    if (result == VM_HEADER_BAD_MAGIC)
    {
        VM_Release(vm);
        Com_RaiseError(ERR_FATAL, "%s does not have a recognisable magic number in its header", name);
    }
    if (result != VM_HEADER_OK)
    {
        VM_Release(vm);
        Com_RaiseError(ERR_FATAL, "%s has bad header", name);
    }

    int32_t imageSize = (int32_t)VM_ImageSizeFor(header);
    int jumpTargets = header->jumpTargetLength / 4;
    if (allocate)
    {
        vm->dataBase = (uint8_t *)Hunk_Alloc(imageSize + VM_IMAGE_GUARD, HUNK_PREF_HIGH);
        vm->dataMask = imageSize - 1;
    }
    else
    {
        // the image and the list are reused: a file that has grown cannot go into them
        if (imageSize > VM_ImageSize(vm) || jumpTargets > vm->numJumpTableTargets)
            Com_RaiseError(ERR_DROP, "VM_Restart: %s no longer fits the memory of %s", name, vm->name);
        memset(vm->dataBase, 0, (size_t)VM_ImageSize(vm) + VM_IMAGE_GUARD);
    }
    memcpy(vm->dataBase, file + header->dataOffset, (size_t)header->dataLength + header->literalLength);

    if (header->magic == VM_MAGIC_VER2)
    {
        Com_PrintMessage("Loading %d jump table targets\n", jumpTargets);
        if (allocate)
            vm->jumpTableTargets = (int32_t *)Hunk_Alloc(jumpTargets * 4, HUNK_PREF_HIGH);
        else
            memset(vm->jumpTableTargets, 0, (size_t)vm->numJumpTableTargets * 4);
        int listOffset = header->dataOffset + header->dataLength + header->literalLength;
        for (int i = 0; i < jumpTargets; i++)
            vm->jumpTableTargets[i] = VM_FileWord(file, listOffset + 4 * i);
        vm->numJumpTableTargets = jumpTargets;
    }
}

uint8_t *VM_LoadBytecode(vm_t *vm, bool allocate, bytecode_header_t *header, int *length)
{
    char path[MAX_VM_NAME];
    Com_sprintf(path, sizeof(path), "vm/%s.kvm", vm->name);
    Com_PrintMessage("Loading vm file %s...\n", path);
    void *file = nullptr;
    *length = FS_ReadFile(path, &file);
    if (!file)
    {
        Com_PrintMessage("Failed.\n");
        VM_Release(vm);
        return nullptr;
    }
    // the file goes back to the hunk before an error leaves
    struct file_guard_t
    {
        void *file;
        ~file_guard_t()
        {
            if (file)
                FS_FreeFile(file);
        }
    } guard{file};
    VM_LoadImage(vm, path, (const uint8_t *)file, *length, allocate, header);
    guard.file = nullptr;
    return (uint8_t *)file;
}
