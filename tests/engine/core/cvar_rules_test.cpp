// Cvar registration and set rules, cvar_restart, module copies, secrets, commands, limits.
#include "engine/core/cvar.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "engine/core/cmd.h"
#include "engine/core/cmdline.h"
#include "tests/engine/core/cvar_test_env.h"

class CvarTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        CoreTest_ResetCommandsAndCvars();
    }
};

static std::string Latched(const cvar_record_t *var)
{
    return var->latchedString ? var->latchedString : "<none>";
}

TEST_F(CvarTest, SetRulesByFlag)
{
    // Each row gives the flags, whether cheats are on and whether the set is forced, then the
    // expected result. Force overrides all the flags listed. The last row shows that read only is
    // tested before latched: the set is refused and nothing is latched.
    struct
    {
        unsigned flags;
        bool cheats;
        bool force;
        const char *string; // after setting "new"
        const char *latched;
        const char *message;
    } cases[] = {
        {0, false, false, "new", "<none>", ""},
        {CVAR_ROM, false, false, "old", "<none>", "t_var is read only.\n"},
        {CVAR_ROM, false, true, "new", "<none>", ""},
        {CVAR_INIT, false, false, "old", "<none>", "t_var is write protected.\n"},
        {CVAR_INIT, false, true, "new", "<none>", ""},
        {CVAR_LATCH, false, false, "old", "new", "t_var will be changed upon restarting.\n"},
        {CVAR_LATCH, false, true, "new", "<none>", ""},
        {CVAR_CHEAT, false, false, "old", "<none>", "t_var is cheat protected.\n"},
        {CVAR_CHEAT, true, false, "new", "<none>", ""},
        {CVAR_CHEAT, false, true, "new", "<none>", ""},
        {CVAR_ROM | CVAR_LATCH, false, false, "old", "<none>", "t_var is read only.\n"},
    };
    for (const auto &c : cases)
    {
        // Each row needs a new t_var, since registering an existing record again would keep state
        // from the row before.
        CoreTest_ResetCommandsAndCvars();
        // sv_cheats is read only itself, so it has to be forced.
        Cvar_ForceSet("sv_cheats", c.cheats ? "1" : "0");
        cvar_record_t *var = Cvar_Get("t_var", "old", c.flags);
        // Registration marks the flags too; they are cleared so that the last check sees the set
        // alone.
        cvar_changedFlags = 0;
        print_capture_t capture;
        Cvar_Assign("t_var", "new", c.force);
        EXPECT_EQ(capture.Text(), c.message) << c.flags << c.force;
        EXPECT_STREQ(var->string, c.string) << c.flags << c.force;
        EXPECT_EQ(Latched(var), c.latched) << c.flags << c.force;
        EXPECT_EQ(cvar_changedFlags, c.flags); // even a refused set marks the flags
    }
}

TEST_F(CvarTest, LatchedValuesWaitForRegistration)
{
    cvar_record_t *var = Cvar_Get("t_latch", "1", CVAR_LATCH);
    print_capture_t capture;
    Cvar_SetAsUser("t_latch", "2");
    Cvar_SetAsUser("t_latch", "3");
    EXPECT_EQ(Latched(var), "3");
    // Creation counts as 1 and each of the two latched sets adds 1, although the current string is
    // still "1".
    EXPECT_EQ(var->modificationCount, 3);
    Cvar_SetAsUser("t_latch", "1"); // back to the current value: stored as the latched one
    EXPECT_EQ(Latched(var), "1");
    Cvar_SetAsUser("t_latch", "4");
    EXPECT_STREQ(var->string, "1");

    // Registering again is what moves the latched "4" into the string and its numbers and clears
    // the latch. The default passed here does not replace it.
    EXPECT_EQ(Cvar_Get("t_latch", "1", CVAR_LATCH), var); // the owner restarts
    EXPECT_STREQ(var->string, "4");
    EXPECT_EQ(var->value, 4.0f);
    EXPECT_EQ(Latched(var), "<none>");
}

TEST_F(CvarTest, SetBeforeRegistrationAndDefaults)
{
    Cvar_SetAsUser("t_early", "5");
    // Found under another case, as names are compared without regard to case.
    cvar_record_t *var = Cvar_FindRecord("T_EARLY");
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(var->flags, (unsigned)CVAR_USER_CREATED);
    cvar_changedFlags = 0;
    // The owner takes over the user's record: the value "5" stays, the default becomes "1" and
    // CVAR_USER_CREATED is dropped. The pointer is the same, so earlier holders stay valid.
    EXPECT_EQ(Cvar_Get("t_early", "1", CVAR_ARCHIVE), var);
    EXPECT_STREQ(var->string, "5");
    EXPECT_STREQ(var->defaultString, "1");
    EXPECT_EQ(var->flags, (unsigned)CVAR_ARCHIVE);
    EXPECT_EQ(cvar_changedFlags, (unsigned)CVAR_ARCHIVE);

    Cvar_ForceSet("developer", "1");
    print_capture_t capture;
    // A second registration with another default warns, and the first default stays.
    Cvar_Get("t_early", "2", 0);
    EXPECT_EQ(capture.Text(), "Warning: cvar \"t_early\" given initial values: \"1\" and \"2\"\n");
    EXPECT_STREQ(var->defaultString, "1");

    print_capture_t bad;
    // A bad name gives a usable record called BADNAME instead of null, so the caller can still
    // read through the pointer.
    cvar_record_t *badName = Cvar_Get("a;b", "x", 0);
    EXPECT_EQ(bad.Text(), "invalid cvar name string: a;b\n");
    EXPECT_STREQ(badName->name, "BADNAME");

    EXPECT_EQ(CoreTest_ErrorText(ERR_FATAL, [] { Cvar_Get(nullptr, "x", 0); }), "Cvar_Get: NULL parameter");
    EXPECT_EQ(CoreTest_ErrorText(ERR_FATAL, [] { Cvar_Get("x", nullptr, 0); }), "Cvar_Get: NULL parameter");
}

TEST_F(CvarTest, LookupsAndNumbers)
{
    // The first letter's code is multiplied by 119 and masked to 8 bits: 97 * 119 = 11543, which
    // gives bucket 23.
    EXPECT_EQ(Cvar_HashName("a"), (97 * 119) & 255);
    EXPECT_EQ(Cvar_HashName("AbC"), Cvar_HashName("abc"));
    EXPECT_EQ(Cvar_FloatValue("t_none"), 0.0f);
    EXPECT_EQ(Cvar_IntValue("t_none"), 0);
    EXPECT_STREQ(Cvar_StringValue("t_none"), "");
    // A missing cvar gives -1, because 0 is a valid set of flags.
    EXPECT_EQ(Cvar_FlagsOf("t_none"), -1);
    EXPECT_EQ(Cvar_Assign("t_none", nullptr, false), nullptr);

    // readings in the "C" locale, whatever the process locale says about the decimal point
    const char *previous = setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because a later setlocale call may overwrite the string that was returned.
    std::string saved = previous ? previous : "C";
    // This locale writes the decimal point as a comma, so a reading that followed it would stop at
    // the point in "1.5". If it isn't installed, the call returns null and the cases run in the
    // current locale.
    bool switched = setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    // The integer is read from the text, not converted from the float: " -2.25e1" is -22.5 but its
    // integer stops at the point and is -2. Likewise "1e40" overflows the float to 0 while the
    // integer is 1. Integers out of range stop at the limits of int.
    struct
    {
        const char *text;
        float value;
        int integer;
    } cases[] = {
        {"1.5", 1.5f, 1},
        {" -2.25e1", -22.5f, -2},
        {"+3", 3.0f, 3},
        {"12abc", 12.0f, 12},
        {"abc", 0.0f, 0},
        {"0x10", 0.0f, 0},
        {"inf", 0.0f, 0},
        {"nan", 0.0f, 0},
        {"1e40", 0.0f, 1},
        {".5", 0.5f, 0},
        {"--1", 0.0f, 0},
        {"99999999999", 99999999999.0f, 2147483647},
        {"-99999999999", -99999999999.0f, -2147483647 - 1},
    };
    for (const auto &c : cases)
    {
        cvar_record_t *var = Cvar_ForceSet("t_num", c.text);
        EXPECT_EQ(var->value, c.value) << c.text;
        EXPECT_EQ(var->integer, c.integer) << c.text;
    }
    if (switched)
        setlocale(LC_NUMERIC, saved.c_str());

    // A whole number is written without decimals, another one with six.
    Cvar_SetNumber("t_num", 3.0f);
    EXPECT_STREQ(Cvar_StringValue("t_num"), "3");
    Cvar_SetNumber("t_num", 2.5f);
    EXPECT_STREQ(Cvar_StringValue("t_num"), "2.500000");
}

// The world's settings replace the default as well, so that a reset keeps the map's value.
TEST_F(CvarTest, SetNumberAsDefaultMovesTheDefault)
{
    Cvar_Get("t_fog", "0.25", 0);
    Cvar_SetNumberAsDefault("t_fog", 0.5f);
    // Moves the value away from the new default, so the reset has something to undo; it must give
    // 0.5 and not the 0.25 from registration.
    Cvar_ForceSet("t_fog", "1");
    Cvar_RestoreDefault("t_fog");
    EXPECT_STREQ(Cvar_StringValue("t_fog"), "0.500000");
    Cvar_SetNumberAsDefault("t_missing_fog", 2.0f); // created by the set, default follows
    EXPECT_STREQ(Cvar_FindRecord("t_missing_fog")->defaultString, "2");
}

// Two names in the same hash bucket.
static void CollidingNames(std::string *a, std::string *b)
{
    *a = "t_hash0";
    // The loop ends only at a match. It relies on there being just 256 buckets, so that a
    // collision turns up after a modest number of names.
    for (int i = 1;; i++)
    {
        *b = "t_hash" + std::to_string(i);
        if (Cvar_HashName(b->c_str()) == Cvar_HashName(a->c_str()))
            return;
    }
}

TEST_F(CvarTest, RestartKeepsHeldRecordsAndUnlinksRemovedOnes)
{
    std::string older, newer;
    CollidingNames(&older, &newer);

    // command-line "set" lines for cvars that their owners register afterwards
    static char commandLine[] = "+set fs_debug 1 +set net_socksServer proxy +set t_user 1";
    // The split lines point into this buffer, which is static so that they stay valid after the
    // test returns.
    Com_SplitCommandLine(commandLine);
    Com_ApplyStartupSets(nullptr);
    cvar_record_t *fsDebug = Cvar_Get("fs_debug", "0", 0);
    cvar_record_t *socks = Cvar_Get("net_socksServer", "", 0); // an owner with an empty default
    cvar_record_t *kept = Cvar_Get(older.c_str(), "k", 0);
    // The restart has to unlink this record from the head of the chain and leave the older one
    // behind it reachable.
    Cvar_SetAsUser(newer.c_str(), "removed"); // user created, in front of the same bucket
    cvar_record_t *rom = Cvar_Get("t_rom", "r", CVAR_ROM);
    cvar_record_t *noRestart = Cvar_Get("t_norestart", "n", CVAR_NORESTART);
    // Forced, since a plain set of a read-only cvar is refused. This value and the next must come
    // through the restart unchanged.
    Cvar_ForceSet("t_rom", "r2");
    Cvar_ForceSet("t_norestart", "n2");
    Cvar_ForceSet(older.c_str(), "k2");

    module_cvar_t copy{}; // a module's handle to the user's cvar
    // A handle is the record's slot number, so the slots are searched for it. The set line above
    // has created t_user, which is what ends the loop.
    while (Cvar_RecordAt(copy.handle) != Cvar_FindRecord("t_user"))
        copy.handle++;
    // Matches no real count, so the update copies the value.
    copy.modificationCount = -1;
    Cvar_Update(&copy);
    int slots = Cvar_SlotCount();

    Cmd_RunLine("cvar_restart");

    EXPECT_STREQ(fsDebug->string, "0"); // the owners' records survive, reset to default
    // Unlike fs_debug, which goes back to "0", a cvar registered with an empty default keeps the
    // command line's value.
    EXPECT_STREQ(socks->string, "proxy");
    EXPECT_STREQ(kept->string, "k");
    EXPECT_STREQ(rom->string, "r2");
    EXPECT_STREQ(noRestart->string, "n2");
    EXPECT_EQ(Cvar_FindRecord("t_user"), nullptr);
    EXPECT_EQ(Cvar_FindRecord(newer.c_str()), nullptr);
    EXPECT_EQ(Cvar_FindRecord(older.c_str()), kept); // the bucket chain is intact
    // Removed records keep their slots, so handles given out earlier stay in range and don't come
    // to mean another cvar.
    EXPECT_EQ(Cvar_SlotCount(), slots);

    // the module's handle finds a record without string and keeps its copy
    copy.modificationCount = -1;
    Cvar_Update(&copy);
    EXPECT_STREQ(copy.string, "1");

    // a set afterwards creates a new record
    Cvar_SetAsUser(newer.c_str(), "again");
    EXPECT_STREQ(Cvar_StringValue(newer.c_str()), "again");
    // The new record takes a new slot rather than the one that was freed.
    EXPECT_EQ(Cvar_SlotCount(), slots + 1);
}

TEST_F(CvarTest, ModuleCopiesAndBadHandles)
{
    module_cvar_t copy{};
    Cvar_RegisterForModule(&copy, "t_mod", "7.5", 0);
    EXPECT_EQ(copy.modificationCount, 1);
    EXPECT_STREQ(copy.string, "7.5");
    EXPECT_EQ(copy.value, 7.5f);
    EXPECT_EQ(copy.integer, 7);
    Cvar_ForceSet("t_mod", "8");
    Cvar_Update(&copy);
    // The set raised the record's count to 2. The copy still held 1, and that difference is what
    // makes the update copy the new value.
    EXPECT_EQ(copy.modificationCount, 2);
    EXPECT_EQ(copy.integer, 8);
    // Without a copy to fill, the call still registers the cvar.
    Cvar_RegisterForModule(nullptr, "t_mod2", "x", 0);
    EXPECT_NE(Cvar_FindRecord("t_mod2"), nullptr);

    // Covers both sides of the range: the smallest int, -1, the first slot not in use and a number
    // far beyond it.
    for (int handle : {-1, -2147483647 - 1, Cvar_SlotCount(), 100000})
    {
        module_cvar_t bad{};
        bad.handle = handle;
        EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [&] { Cvar_Update(&bad); }),
                  "Cvar_Update: handle out of range")
            << handle;
    }

    // The record itself may hold 256 characters, but a module's copy has room for 255 and the
    // terminator. A longer value raises an error instead of being cut.
    Cvar_ForceSet("t_mod", std::string(256, 'l').c_str());
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [&] { Cvar_Update(&copy); }),
              "Cvar_Update: src " + std::string(256, 'l') + " length 256 exceeds MAX_CVAR_VALUE_STRING");
    Cvar_ForceSet("t_mod", std::string(255, 'l').c_str());
    Cvar_Update(&copy);
    EXPECT_EQ(std::string(copy.string), std::string(255, 'l'));
}

// The renderer's services: a range is stored on the record without changing its value, and a
// tagged lookup finds an existing record (value kept) or makes an empty one.
TEST_F(CvarTest, RendererRangeAndTagServices)
{
    cvar_record_t *var = Cvar_Get("t_range", "3", CVAR_ARCHIVE);
    // 3 lies within 1 to 4, so this checks that the range is stored, not what happens to a value
    // outside it.
    Cvar_SetRange(var, 1.0f, 4.0f, true);
    EXPECT_TRUE(var->hasRange);
    EXPECT_TRUE(var->integral);
    EXPECT_EQ(var->rangeMin, 1.0f);
    EXPECT_EQ(var->rangeMax, 4.0f);
    EXPECT_STREQ(var->string, "3");
    EXPECT_EQ(var->integer, 3);

    cvar_record_t *held = Cvar_GetTagged(7, "t_range");
    EXPECT_EQ(held, var);
    EXPECT_EQ(held->tag, 7);
    EXPECT_STREQ(held->string, "3");
    cvar_record_t *fresh = Cvar_GetTagged(2, "t_tagged");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(Cvar_FindRecord("t_tagged"), fresh);
    EXPECT_EQ(fresh->tag, 2);
    EXPECT_STREQ(fresh->string, "");
}

TEST_F(CvarTest, SecretValuesAreNeverShown)
{
    // CVAR_USERINFO would normally put the value into the info string, so this shows that the
    // secret flag outweighs it.
    Cvar_Get("t_password", "", CVAR_SECRET | CVAR_USERINFO | CVAR_ARCHIVE);
    Cvar_ForceSet("t_password", "hunter2");
    Cvar_Get("t_name", "player", CVAR_USERINFO);
    EXPECT_STREQ(Cvar_StringValue("t_password"), "hunter2"); // engine code reads it

    print_capture_t capture;
    Cmd_RunLine("t_password");
    Cmd_RunLine("cvarlist t_pass");
    std::string printed = capture.Text();
    EXPECT_EQ(printed.find("hunter2"), std::string::npos) << printed;
    EXPECT_NE(printed.find("\"t_password\" is:\"<hidden>^7\""), std::string::npos) << printed;

    module_cvar_t copy{};
    // Registering with flags 0 does not lift the secret flag: the module gets an empty string, not
    // even the "<hidden>" mark.
    Cvar_RegisterForModule(&copy, "t_password", "", 0);
    EXPECT_STREQ(copy.string, "");
    char buffer[64];
    Cvar_CopyStringValueForModule("t_password", buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "");
    Cvar_CopyInfo(CVAR_USERINFO, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "\\t_name\\player");
    EXPECT_STREQ(Cvar_BuildInfoBig(CVAR_USERINFO), "\\t_name\\player");
}

TEST_F(CvarTest, TableLimitIsFatal)
{
    // Starts at the slots already in use, so that the loop fills the table exactly to MAX_CVARS.
    int first = Cvar_SlotCount();
    for (int i = first; i < MAX_CVARS; i++)
        Cvar_Get(("t_fill" + std::to_string(i)).c_str(), "", 0);
    EXPECT_EQ(CoreTest_ErrorText(ERR_FATAL, [] { Cvar_Get("t_onemore", "", 0); }), "MAX_CVARS");
    EXPECT_EQ(CoreTest_ErrorText(ERR_FATAL, [] { Cvar_SetAsUser("t_onemore", "1"); }), "MAX_CVARS");
    // With the table full, creating this name would be fatal, so a returned record must be the
    // existing one.
    EXPECT_NE(Cvar_Get("t_fill1000", "", 0), nullptr); // existing ones are still found
}

TEST_F(CvarTest, SetCommands)
{
    // "SETS" in capitals shows that command names ignore case, and its extra word that sets takes
    // exactly one value, whereas set joins several.
    struct
    {
        const char *line;
        const char *message;
    } usages[] = {
        {"toggle", "usage: toggle <variable>\n"},
        {"set t_x", "usage: set <variable> <value>\n"},
        {"setu t_x", "usage: setu <variable> <value>\n"},
        {"SETS t_x a b", "usage: sets <variable> <value>\n"},
        {"seta", "usage: seta <variable> <value>\n"},
        {"reset", "usage: reset <variable>\n"},
    };
    for (const auto &u : usages)
    {
        print_capture_t capture;
        Cmd_RunLine(u.line);
        EXPECT_EQ(capture.Text(), u.message) << u.line;
    }

    // The words are joined with single blanks, so the spacing of the line is lost.
    Cmd_RunLine("set t_x a  b   c");
    EXPECT_STREQ(Cvar_StringValue("t_x"), "a b c");
    Cmd_RunLine("seta t_a 1");
    Cmd_RunLine("setu t_u 1");
    Cmd_RunLine("sets t_s 1");
    EXPECT_EQ(Cvar_FlagsOf("t_a"), (int)(CVAR_USER_CREATED | CVAR_ARCHIVE));
    EXPECT_EQ(Cvar_FlagsOf("t_u"), (int)(CVAR_USER_CREATED | CVAR_USERINFO));
    EXPECT_EQ(Cvar_FlagsOf("t_s"), (int)(CVAR_USER_CREATED | CVAR_SERVERINFO));

    // the joined value stays below 1022 characters
    std::string line = "set t_long";
    // Each word takes 99 characters and a blank. Ten words make 999 characters; an eleventh would
    // pass the limit, so it is dropped whole instead of being cut.
    for (int i = 0; i < 12; i++)
        line += " " + std::string(99, 'a' + i);
    Cmd_RunLine(line.c_str());
    EXPECT_EQ(std::string(Cvar_StringValue("t_long")).size(), 10u * 100 - 1);

    Cvar_Get("t_t", "0.5", 0);
    // 0.5 becomes 1, not 0: its integer reading is 0, so it counts as off.
    Cmd_RunLine("toggle t_t");
    EXPECT_STREQ(Cvar_StringValue("t_t"), "1");
    Cmd_RunLine("toggle t_t");
    EXPECT_STREQ(Cvar_StringValue("t_t"), "0");
    Cmd_RunLine("reset t_t");
    EXPECT_STREQ(Cvar_StringValue("t_t"), "0.5");

    // Typing a cvar's name sets it to the first argument only, unlike set, which joins them.
    Cmd_RunLine("t_t 9 ignored");
    EXPECT_STREQ(Cvar_StringValue("t_t"), "9");
}

TEST_F(CvarTest, ListingAndCheatReset)
{
    Cvar_Get("t_flags", "v", CVAR_SERVERINFO | CVAR_ARCHIVE | CVAR_CHEAT);
    Cvar_Get("t_latch", "1", CVAR_LATCH | CVAR_CHEAT);
    {
        print_capture_t capture;
        Cmd_RunLine("cvarlist t_fl");
        // A flag that isn't set leaves a blank in its column. The totals cover the whole table and
        // not just the matches: the two cvars made here and sv_cheats.
        EXPECT_EQ(capture.Text(), "S   A C t_flags \"v\"\n\n3 total cvars\n3 cvar indexes\n");
    }
    {
        print_capture_t capture;
        Cmd_RunLine("cvarlist nothing_matches");
        EXPECT_EQ(capture.Text(), "\n3 total cvars\n3 cvar indexes\n");
    }

    Cvar_ForceSet("t_flags", "changed");
    {
        print_capture_t quiet;
        Cvar_SetAsUser("t_latch", "2");
    }
    // The reset also drops the latched "2", which would otherwise take effect at the next
    // registration.
    Cvar_ResetCheatVars();
    EXPECT_STREQ(Cvar_StringValue("t_flags"), "v");
    EXPECT_EQ(Cvar_FindRecord("t_latch")->latchedString, nullptr);
}

TEST_F(CvarTest, InfoStringsFromCvars)
{
    Cvar_Get("t_b", "2", CVAR_SERVERINFO);
    Cvar_Get("t_a", "1", CVAR_SERVERINFO | CVAR_SYSTEMINFO);
    Cvar_Get("t_c", "3", CVAR_USERINFO);
    // list order is newest first; the normal setter puts each pair in front
    EXPECT_STREQ(Cvar_BuildInfo(CVAR_SERVERINFO), "\\t_b\\2\\t_a\\1");
    // The list runs t_a, t_b. The big variant appends in that order, while the normal one puts t_b
    // in front of t_a.
    EXPECT_STREQ(Cvar_BuildInfoBig(CVAR_SERVERINFO), "\\t_a\\1\\t_b\\2");
    EXPECT_STREQ(Cvar_BuildInfoBig(CVAR_SYSTEMINFO), "\\t_a\\1\\sv_cheats\\1");

    // sv_cheats is published in the system info and only the engine may change it
    EXPECT_EQ(Cvar_FlagsOf("sv_cheats"), (int)(CVAR_ROM | CVAR_SYSTEMINFO));
    {
        print_capture_t capture;
        Cmd_RunLine("set sv_cheats 0");
        EXPECT_EQ(capture.Text(), "sv_cheats is read only.\n");
    }
    // The refused set above has marked the flags as well, so they are cleared to see the forced
    // set alone.
    cvar_changedFlags = 0;
    Cvar_ForceSet("sv_cheats", "0");
    EXPECT_EQ(cvar_changedFlags, (unsigned)(CVAR_ROM | CVAR_SYSTEMINFO)); // the publisher sees the change
    EXPECT_STREQ(Cvar_BuildInfo(CVAR_SYSTEMINFO), "\\sv_cheats\\0\\t_a\\1");
}
