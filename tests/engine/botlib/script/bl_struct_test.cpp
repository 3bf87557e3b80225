// The structure reader, driven directly on precompiler sources from the fake file system.
#include <cstddef>
#include <cstring>

#include "engine/botlib/script/bl_lexer.h"
#include "engine/botlib/script/bl_struct.h"
#include "tests/engine/botlib/botlib_test_env.h"

namespace
{

// Target of the "sub" field. Offsets in inner_fields count from the start of this struct, not from
// record_t, so the reader has to add them to the address of sub.
struct inner_t
{
    int32_t a;
    float b;
};

// One member for each kind of field in record_fields. uc and ui are signed members filled through
// FT_UNSIGNED entries: the flag decides which input is accepted, not how the member is declared.
struct record_t
{
    char c;
    char uc;
    int32_t i;
    int32_t ui;
    int32_t bounded;
    float f;
    float bf;
    char s[MAX_STRINGFIELD];
    int32_t arr[3];
    inner_t sub;
};

// The row with the null name ends the table, and inner_def gives no count, so new fields go before
// it.
const struct_field_t inner_fields[] = {
    {"a", offsetof(inner_t, a), FT_INT, 0, 0, 0, nullptr},
    {"b", offsetof(inner_t, b), FT_FLOAT, 0, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
const struct_def_t inner_def = {sizeof(inner_t), inner_fields};

// Each row gives name, offset, type flags, array length, lower bound, upper bound and nested
// definition. The fractional bounds of "bounded" are deliberate input: for an integer field they
// lose their fraction, so -5.7 and 10.9 are reported as [-5, 10] in the Errors test.
const struct_field_t record_fields[] = {
    {"c", offsetof(record_t, c), FT_CHAR, 0, 0, 0, nullptr},
    {"uc", offsetof(record_t, uc), FT_CHAR | FT_UNSIGNED, 0, 0, 0, nullptr},
    {"i", offsetof(record_t, i), FT_INT, 0, 0, 0, nullptr},
    {"ui", offsetof(record_t, ui), FT_INT | FT_UNSIGNED, 0, 0, 0, nullptr},
    {"bounded", offsetof(record_t, bounded), FT_INT | FT_BOUNDED, 0, -5.7f, 10.9f, nullptr},
    {"f", offsetof(record_t, f), FT_FLOAT, 0, 0, 0, nullptr},
    {"bf", offsetof(record_t, bf), FT_FLOAT | FT_BOUNDED, 0, 0, 1, nullptr},
    {"s", offsetof(record_t, s), FT_STRING, 0, 0, 0, nullptr},
    {"arr", offsetof(record_t, arr), FT_INT | FT_ARRAY, 3, 0, 0, nullptr},
    {"sub", offsetof(record_t, sub), FT_STRUCT, 0, 0, 0, &inner_def},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
const struct_def_t record_def = {sizeof(record_t), record_fields};

} // namespace

class BotStructTest : public BotLibTest
{
  protected:
    // Reads text as one structure into a record preset to 0x11 bytes; the result of Struct_Read.
    int Read(const std::string &text, record_t *out, std::string *after = nullptr)
    {
        // The text is stored under botfiles while the source is opened by its bare name, so the
        // folder has to be set before PC_OpenSource.
        BotFake_PutFile("botfiles/items.c", text);
        Lex_SetFolder("botfiles");
        pc_source_t *source = PC_OpenSource("items.c");
        EXPECT_NE(source, nullptr);
        // The fill makes untouched members recognizable: an int32_t that the reader never wrote
        // still reads 0x11111111.
        memset(out, 0x11, sizeof *out);
        int ok = Struct_Read(source, &record_def, (char *)out);
        lex_token_t token;
        // The next token shows where Struct_Read stopped. It has to be fetched before the source
        // is closed.
        if (after)
            *after = PC_NextToken(source, &token) ? token.string : "";
        PC_CloseSource(source);
        Lex_SetFolder("");
        return ok;
    }
};

TEST_F(BotStructTest, FieldsOfEveryType)
{
    record_t r;
    // -32768 and 65535 sit at the ends of the 16-bit ranges, which apply although i and ui are 32
    // bits wide. arr gets two of its three elements, so the last one must keep the fill.
    ASSERT_EQ(
        Read("{ c 'A' uc 200 i -32768 ui 65535 bounded 10 f 2 bf 0.5 s \"name\" arr { 1, 2 } sub { a 3 b "
             "-1.5 } }",
             &r),
        1)
        << BotFake_PrintText();
    EXPECT_EQ(r.c, 65);
    // Where char is signed, 200 is stored as -56, so the value is compared as an unsigned byte.
    EXPECT_EQ((uint8_t)r.uc, 200);
    EXPECT_EQ(r.i, -32768);
    EXPECT_EQ(r.ui, 65535);
    EXPECT_EQ(r.bounded, 10);
    EXPECT_FLOAT_EQ(r.f, 2.0f); // an integer into a float field
    EXPECT_FLOAT_EQ(r.bf, 0.5f);
    EXPECT_STREQ(r.s, "name");
    EXPECT_EQ(r.arr[0], 1);
    EXPECT_EQ(r.arr[1], 2);
    EXPECT_EQ(r.arr[2], 0x11111111); // left as it was
    EXPECT_EQ(r.sub.a, 3);
    EXPECT_FLOAT_EQ(r.sub.b, -1.5f);
    // A number is as good as a character literal for a char field, and an empty list writes no
    // element.
    ASSERT_EQ(Read("{ c 65 arr { } }", &r), 1);
    EXPECT_EQ(r.c, 65);
    EXPECT_EQ(r.arr[0], 0x11111111);
}

TEST_F(BotStructTest, AFullArrayEndsAtItsCommaAndItsBraceEndsTheStructure)
{
    record_t r;
    std::string after;
    // The third element fills arr, so the comma behind it closes the list. The only closing brace
    // then ends the structure, and "next" is still unread.
    ASSERT_EQ(Read("{ arr { 1, 2, 3, } next", &r, &after), 1);
    EXPECT_EQ(r.arr[2], 3);
    EXPECT_EQ(after, "next");
}

TEST_F(BotStructTest, Errors)
{
    // In the first case the comma after 3 has already closed the full array, so 4 is looked up as
    // a field name. In the "ui" case the minus is a token of its own, which is why the message
    // names "-" and not -1.
    const struct
    {
        const char *text;
        const char *message;
    } cases[] = {
        {"{ arr { 1, 2, 3, 4 } }", "unknown structure field 4"},
        {"{ i 40000 }", "value 40000 out of range [-32768, 32767]"},
        {"{ c 128 }", "value 128 out of range [-128, 127]"},
        {"{ bounded 11 }", "value 11 out of range [-5, 10]"},
        {"{ ui -1 }", "expected unsigned value, found -"},
        {"{ i 2.5 }", "unexpected float"},
        {"{ bf 1.5 }", "float out of range [0.000000, 1.000000]"},
        {"{ i + 1 }", "unexpected punctuation +"},
        {"{ i x }", "expected number, found x"},
        {"{ I 1 }", "unknown structure field I"}, // case matters
        {"{ arr { 1 2 } }", "expected a comma, found 2"},
        {"{ s 5 }", "expected a string, found 5"},
        {"[ i 1 }", "expected {, found ["},
    };
    for (const auto &c : cases)
    {
        // Without this, a message printed for an earlier case could satisfy the check of a later
        // one.
        botfake.prints.clear();
        record_t r;
        EXPECT_EQ(Read(c.text, &r), 0) << c.text;
        EXPECT_TRUE(BotFake_Printed(std::string("file items.c, line 1: ") + c.message))
            << c.text << "\n"
            << BotFake_PrintText();
    }
}

TEST_F(BotStructTest, LineNumbersSurviveSqueezingAndAnOpenConditionalIsReported)
{
    record_t r;
    botfake.prints.clear();
    EXPECT_EQ(Read("// comment\n/* two\nlines */\n#ifdef X\n#endif\n#if 1\n{ i x }\n", &r), 0);
    EXPECT_TRUE(BotFake_Printed("file items.c, line 7: expected number, found x")) << BotFake_PrintText();
    std::string after;
    EXPECT_EQ(Read("#if 1\n{ i 1 }\n/* a comment\n   squeezed away */\n", &r, &after), 1);
    EXPECT_EQ(after, "");
    EXPECT_TRUE(BotFake_Printed("missing #endif"));
}

TEST_F(BotStructTest, ASourceIncludesFromTheFolderItWasOpenedWith)
{
    // Both folders hold a part.c with different content, so the token read back tells which one
    // was included.
    BotFake_PutFile("botfiles/main.c", "#include \"part.c\"\n");
    BotFake_PutFile("botfiles/part.c", "inbotfiles");
    BotFake_PutFile("part.c", "attheroot");
    Lex_SetFolder("botfiles");
    pc_source_t *source = PC_OpenSource("main.c");
    ASSERT_NE(source, nullptr);
    // The folder changes between opening the source and asking for its first token; the include
    // must still resolve against botfiles.
    Lex_SetFolder(""); // as a module acquiring a handle meanwhile would
    lex_token_t token;
    ASSERT_EQ(PC_NextToken(source, &token), 1) << BotFake_PrintText();
    EXPECT_STREQ(token.string, "inbotfiles");
    PC_CloseSource(source);
}
