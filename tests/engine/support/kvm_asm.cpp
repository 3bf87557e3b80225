// Test support: the kvm assembler, written from the file layout and the instruction set.
#include "tests/engine/support/kvm_asm.h"

#include <bit>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "common/byte_order.h"

namespace
{
// The instruction set as the file format defines it: mnemonic, opcode, operand bytes.
struct asm_op_t
{
    // Upper case and without the OP_ prefix, which is the form FindOp reduces a source word to
    // before comparing.
    const char *name;
    int code;
    // Zero means the mnemonic stands alone. Any other value means exactly one operand, stored in
    // this many bytes after the opcode.
    int operandBytes;
};

// Lookup is by name and the code is stored in each row, so the order of the rows does not matter
// to the assembler.
const asm_op_t asm_ops[] = {
    {"INVALID", 0, 0}, {"NOP", 1, 0},      {"DEBUGBREAK", 2, 0}, {"FRAME", 3, 4},   {"LEAVE", 4, 4},
    {"CALL", 5, 0},    {"RESERVE", 6, 0},  {"DROP", 7, 0},       {"PUSHC", 8, 4},   {"LOCALADDR", 9, 4},
    {"GOTO", 10, 0},   {"IFEQ", 11, 4},    {"IFNE", 12, 4},      {"IFLT", 13, 4},   {"IFLE", 14, 4},
    {"IFGT", 15, 4},   {"IFGE", 16, 4},    {"IFLTU", 17, 4},     {"IFLEU", 18, 4},  {"IFGTU", 19, 4},
    {"IFGEU", 20, 4},  {"IFEQF", 21, 4},   {"IFNEF", 22, 4},     {"IFLTF", 23, 4},  {"IFLEF", 24, 4},
    {"IFGTF", 25, 4},  {"IFGEF", 26, 4},   {"READ8", 27, 0},     {"READ16", 28, 0}, {"READ32", 29, 0},
    {"WRITE8", 30, 0}, {"WRITE16", 31, 0}, {"WRITE32", 32, 0},   {"PARAM", 33, 1},  {"BLOCK_COPY", 34, 4},
    {"EXT8", 35, 0},   {"EXT16", 36, 0},   {"INEG", 37, 0},      {"IADD", 38, 0},   {"ISUB", 39, 0},
    {"IDIV", 40, 0},   {"UDIV", 41, 0},    {"IREM", 42, 0},      {"UREM", 43, 0},   {"IMUL", 44, 0},
    {"UMUL", 45, 0},   {"AND", 46, 0},     {"OR", 47, 0},        {"XOR", 48, 0},    {"NOT", 49, 0},
    {"SHL", 50, 0},    {"SAR", 51, 0},     {"SHR", 52, 0},       {"FNEG", 53, 0},   {"FADD", 54, 0},
    {"FSUB", 55, 0},   {"FDIV", 56, 0},    {"FMUL", 57, 0},      {"ITOF", 58, 0},   {"FTOI", 59, 0},
};

// Takes its argument by value because it normalises the copy in place: "op_pushc" becomes
// "OP_PUSHC", then "PUSHC". Returns null for an unknown mnemonic.
const asm_op_t *FindOp(std::string name)
{
    for (char &c : name)
        c = (char)toupper((unsigned char)c);
    // This test has to follow the upper-casing, or a lower-case prefix would stay on the name and
    // the search would miss.
    if (name.rfind("OP_", 0) == 0)
        name = name.substr(3);
    for (const asm_op_t &op : asm_ops)
        if (name == op.name)
            return &op;
    return nullptr;
}

// Appends one little-endian word. The position is kept as an index because resize may move the
// storage.
void PutWord(std::vector<uint8_t> &out, int32_t value)
{
    size_t at = out.size();
    out.resize(at + 4);
    LE_Write32(&out[at], (uint32_t)value);
}

// An operand whose value is not known yet. The first pass reserves zero bytes for it and the
// second fills them in, which is what lets an operand name a label defined further down.
struct pending_t
{
    // Points at one of the section vectors local to KvmAsm_Assemble, so an entry must not outlive
    // that call. The place inside is an offset, since the section keeps growing.
    std::vector<uint8_t> *section;
    size_t at; // where the word or byte goes
    // 4 for instruction words and .data, 1 for PARAM and .lit. Only the low bytes of the value are
    // stored, so 300 in one byte becomes 44.
    int bytes;
    std::string operand;
    // Put back into lineNumber by the second pass, so a bad operand is reported at its own source
    // line.
    int line;
};

// Splits a line into tokens; a quoted string stays one token with its quotes.
std::vector<std::string> Tokens(const std::string &line)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size())
    {
        // Commas only separate, like blanks, so "1,2" and "1 2" give the same tokens.
        if (isspace((unsigned char)line[i]) || line[i] == ',')
        {
            i++;
            continue;
        }
        // Reached only outside quotes, because the string branch below consumes its text whole. A
        // semicolon inside a string is therefore kept.
        if (line[i] == ';')
            break;
        size_t start = i;
        if (line[i] == '"')
        {
            i++;
            while (i < line.size() && line[i] != '"')
                i++;
            // The increment steps over the closing quote, so the token holds both quotes and the
            // scan resumes after it.
            out.push_back(line.substr(start, ++i - start));
            continue;
        }
        while (i < line.size() && !isspace((unsigned char)line[i]) && line[i] != ',' && line[i] != ';')
            i++;
        out.push_back(line.substr(start, i - start));
    }
    return out;
}
} // namespace

// Shifting out the bytes gives little-endian order on any host. No bounds check is made: offset +
// 4 must not exceed the file size.
void KvmAsm_SetField(std::vector<uint8_t> &file, int offset, int32_t value)
{
    for (int i = 0; i < 4; i++)
        file[(size_t)offset + i] = (uint8_t)((uint32_t)value >> (8 * i));
}

// The inverse of KvmAsm_SetField, with the same bounds rule. The bytes are gathered unsigned and
// the sign comes back in the final cast.
int32_t KvmAsm_Field(const std::vector<uint8_t> &file, int offset)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v |= (uint32_t)file[(size_t)offset + i] << (8 * i);
    return (int32_t)v;
}

// Works in two passes: the first emits opcodes and data with gaps for operands, the second
// resolves labels and fills the gaps. An error does not stop it, so a file comes back even then
// and callers must check error first.
kvm_program_t KvmAsm_Assemble(const std::string &source)
{
    kvm_program_t out;
    std::vector<uint8_t> code, data, lit;
    int64_t bss = 0;
    bool ver2 = false;
    std::vector<std::string> jumpTargets;
    std::vector<pending_t> pending;
    std::map<std::string, int> codeLabels, dataLabels, litLabels;
    std::istringstream in(source);
    std::string line;
    int lineNumber = 0;
    // Keeps the first message reported. Errors of the first pass thus win over operand errors,
    // even those on earlier lines.
    auto fail = [&](const std::string &what)
    {
        if (out.error.empty())
            out.error = "line " + std::to_string(lineNumber) + ": " + what;
    };

    while (std::getline(in, line))
    {
        lineNumber++;
        std::vector<std::string> t = Tokens(line);
        if (t.empty())
            continue;
        if (t[0].back() == ':' && t[0].size() > 1)
        {
            // The value counts instructions, not bytes: after one PUSHC and one IADD a label is 2,
            // though the code is already 6 bytes long. A repeated label takes its last position.
            codeLabels[t[0].substr(0, t[0].size() - 1)] = out.instructionCount;
            t.erase(t.begin());
            if (t.empty())
                continue;
        }
        if (t[0] == ".data" || t[0] == ".lit")
        {
            bool isData = t[0] == ".data";
            std::vector<uint8_t> &section = isData ? data : lit;
            if (t.size() < 2)
            {
                fail("a section directive needs a name");
                continue;
            }
            (isData ? dataLabels : litLabels)[t[1]] = (int)section.size();
            // Strings and numbers can be mixed in either section and are packed in order without
            // padding.
            for (size_t i = 2; i < t.size(); i++)
            {
                if (t[i][0] == '"')
                {
                    std::string text = t[i].substr(1, t[i].size() - 2);
                    section.insert(section.end(), text.begin(), text.end());
                    section.push_back(0);
                    continue;
                }
                int bytes = isData ? 4 : 1;
                pending.push_back({&section, section.size(), bytes, t[i], lineNumber});
                section.resize(section.size() + bytes);
            }
            continue;
        }
        if (t[0] == ".bss")
        {
            // Several directives add up, and one without a number adds nothing. Base 0 lets the
            // size be written in hex too.
            bss += t.size() > 1 ? strtoll(t[1].c_str(), nullptr, 0) : 0;
            continue;
        }
        if (t[0] == ".ver2")
        {
            ver2 = true;
            // The labels are kept as text because they may be defined later. With no labels the
            // file still gets the longer header, with an empty table.
            jumpTargets.insert(jumpTargets.end(), t.begin() + 1, t.end());
            continue;
        }
        const asm_op_t *op = FindOp(t[0]);
        if (!op)
        {
            fail("unknown instruction " + t[0]);
            continue;
        }
        // Rejects an operand on an instruction that takes none, a missing one, and more than one:
        // "IADD 1" and a bare "PUSHC" both fail.
        if ((op->operandBytes != 0) != (t.size() > 1) || t.size() > 2)
        {
            fail(std::string("wrong operands for ") + op->name);
            continue;
        }
        code.push_back((uint8_t)op->code);
        if (op->operandBytes)
        {
            pending.push_back({&code, code.size(), op->operandBytes, t[1], lineNumber});
            code.resize(code.size() + op->operandBytes);
        }
        out.instructionCount++;
    }

    // labels are known now: data offsets come first in the image, literals follow
    for (auto &[name, offset] : dataLabels)
        out.labels[name] = offset;
    // Literals follow the data in the image, so their offsets move up by its size: with 8 data
    // bytes, a literal at 4 gets the label value 12. Code labels are stored last and win over a
    // data label of the same name.
    for (auto &[name, offset] : litLabels)
        out.labels[name] = (int)data.size() + offset;
    for (auto &[name, number] : codeLabels)
        out.labels[name] = number;

    for (const pending_t &p : pending)
    {
        lineNumber = p.line;
        const std::string &s = p.operand;
        int64_t value = 0;
        // The order of these tests matters. System calls come first as negative numbers, so sys:0
        // is -1 and sys:3 is -4. Labels come before numbers, and hex is kept out of the float case
        // because 0xff also ends in f.
        if (s.rfind("sys:", 0) == 0)
            value = -strtoll(s.c_str() + 4, nullptr, 0) - 1;
        else if (out.labels.count(s))
            value = out.labels[s];
        else if (s.size() > 1 && s.back() == 'f' && s.rfind("0x", 0) != 0)
            value = std::bit_cast<uint32_t>(strtof(s.c_str(), nullptr));
        else
        {
            char *end = nullptr;
            value = strtoll(s.c_str(), &end, 0);
            if (!end || *end)
                fail("bad operand " + s);
        }
        // Negative values are written as two's complement, so sys:0 fills a four-byte operand with
        // FF bytes.
        for (int i = 0; i < p.bytes; i++)
            (*p.section)[p.at + i] = (uint8_t)((uint64_t)value >> (8 * i));
    }

    // Eight header words, or nine when the jump table's byte length is added.
    int headerSize = ver2 ? 36 : 32;
    std::vector<uint8_t> &f = out.file;
    PutWord(f, ver2 ? 0x12721445 : 0x12721444);
    PutWord(f, out.instructionCount);
    PutWord(f, headerSize);
    PutWord(f, (int32_t)code.size());
    PutWord(f, headerSize + (int32_t)code.size());
    PutWord(f, (int32_t)data.size());
    PutWord(f, (int32_t)lit.size());
    PutWord(f, (int32_t)bss);
    if (ver2)
        PutWord(f, (int32_t)jumpTargets.size() * 4);
    // This order must match the header: data starts where the code ends, and the literals have no
    // offset of their own because they follow the data. Bss is only a count and adds no bytes.
    f.insert(f.end(), code.begin(), code.end());
    f.insert(f.end(), data.begin(), data.end());
    f.insert(f.end(), lit.begin(), lit.end());
    // The table closes the file, one instruction number per target. Only code labels count here,
    // and an unknown one writes 0 so that the table keeps the length given in the header.
    for (const std::string &target : jumpTargets)
    {
        if (!codeLabels.count(target))
            fail("unknown jump target " + target);
        PutWord(f, codeLabels.count(target) ? codeLabels[target] : 0);
    }
    out.codeLength = (int)code.size();
    return out;
}
