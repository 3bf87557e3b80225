// Weapons through the AI slots: the configuration file, weapon states and the fighting weapon.
#include <cstring>
#include <string>

#include "engine/shared/botlib_records.h"
#include "tests/engine/botlib/botlib_test_env.h"

// Inventory numbers of the sample weights: 10-13 weapons held, 20-23 their ammunition.
static const int SHOTGUN_HELD = 10, ROCKETS_HELD = 11, SHELLS = 20, ROCKETS = 21;

// Tests that need a weapon state with weights call StartWithWeights first. The others start the
// library themselves and leave ws at 0, which is not a usable handle.
class BotWeaponTest : public BotLibTest
{
  protected:
    // A failed ASSERT in here only leaves this helper, and the calling test goes on with whatever
    // ws holds by then. The weight file is put in place before the read that needs it, and the
    // read needs the handle acquired just before.
    void StartWithWeights()
    {
        ASSERT_TRUE(BotFake_PutSampleBotFile("bots/rook_w.c"));
        Start();
        ws = bl->ai.BotAcquireWeaponState();
        ASSERT_NE(ws, 0);
        ASSERT_EQ(bl->ai.BotReadWeaponWeights(ws, "bots/rook_w.c"), 0);
    }
    int ws = 0;
};

// Weapon 3 takes its projectile by name, so the damage and radius checked here come from a
// separate record of the same configuration.
TEST_F(BotWeaponTest, ShippedConfigurationFillsTheRecords)
{
    StartWithWeights();
    weapon_info_t info;
    bl->ai.BotFetchWeaponInfo(ws, 3, &info);
    EXPECT_EQ(info.valid, 1);
    EXPECT_STREQ(info.name, "Rocket Launcher");
    EXPECT_STREQ(info.proj.name, "rocket"); // the projectile record is copied in
    EXPECT_EQ(info.proj.damage, 100);
    EXPECT_FLOAT_EQ(info.proj.radius, 120);
    bl->ai.BotFetchWeaponInfo(ws, 1, &info);
    EXPECT_FLOAT_EQ(info.offset[1], 8);
    EXPECT_FLOAT_EQ(info.offset[2], -8);

    // Filling the record with 0x5a lets the test tell an unwritten record from a cleared one: if
    // neither refused call writes, the int reads back as 0x5a5a5a5a.
    memset(&info, 0x5a, sizeof info);
    for (int number : {0, 32})
        bl->ai.BotFetchWeaponInfo(ws, number, &info);
    EXPECT_EQ(BotFake_PrintText().find("weapon number out of range\n") != std::string::npos, true);
    EXPECT_EQ(info.valid, 0x5a5a5a5a); // left as it was
    // Handles end at 64, so 65 is the first one past the range.
    bl->ai.BotFetchWeaponInfo(65, 3, &info);
    EXPECT_TRUE(BotFake_Printed("weapon state handle 65 out of range\n"));
}

// The inventory only grows during the test, so each new winner has to outweigh those before it:
// the shotgun beats the constant 10, then the rocket launcher beats both.
TEST_F(BotWeaponTest, TheHighestWeightAboveZeroFights)
{
    StartWithWeights();
    int inventory[256] = {};
    EXPECT_EQ(bl->ai.BotPickFightWeapon(ws, inventory), 1); // the blaster's constant 10
    inventory[SHOTGUN_HELD] = 1;
    inventory[SHELLS] = 20;
    EXPECT_EQ(bl->ai.BotPickFightWeapon(ws, inventory), 2);
    inventory[ROCKETS_HELD] = 1;
    inventory[ROCKETS] = 15;
    EXPECT_EQ(bl->ai.BotPickFightWeapon(ws, inventory), 3);
    // A handle out of range gives 0, the same answer as when no weapon qualifies.
    EXPECT_EQ(bl->ai.BotPickFightWeapon(99, inventory), 0);

    // Weights at or below 0 for every configured weapon, and one for a weapon not configured.
    BotFake_PutFile("botfiles/none_w.c", "weight \"Blaster\" return 0;\nweight \"BFG\" return 500;\n");
    // The second read replaces the weights held by ws: the inventory that just chose weapon 3 now
    // chooses nothing.
    ASSERT_EQ(bl->ai.BotReadWeaponWeights(ws, "none_w.c"), 0);
    EXPECT_EQ(bl->ai.BotPickFightWeapon(ws, inventory), 0);
    EXPECT_EQ(bl->ai.BotReadWeaponWeights(ws, "missing_w.c"), 11);
    EXPECT_TRUE(BotFake_Printed("couldn't load weapon config missing_w.c\n"));
}

// Handles run from 1 to 64, and 0 means that none is left. With 7 as the only free state, the next
// acquire has to return it.
TEST_F(BotWeaponTest, StatesRunOutAtSixtyFour)
{
    Start();
    int last = 0;
    for (int i = 0; i < 64; i++)
        last = bl->ai.BotAcquireWeaponState();
    EXPECT_EQ(last, 64);
    EXPECT_EQ(bl->ai.BotAcquireWeaponState(), 0);
    bl->ai.BotReleaseWeaponState(7);
    EXPECT_EQ(bl->ai.BotAcquireWeaponState(), 7);
    // The 0 that a failed acquire returns is itself refused as a handle, so it cannot reach the
    // first state by accident.
    bl->ai.BotClearWeaponState(0);
    EXPECT_TRUE(BotFake_Printed("weapon state handle 0 out of range\n"));
}

// Each case is a full start and shutdown, because the configuration is read during startup. The
// file and the projectile limit must therefore be set before BotLibStartup.
TEST_F(BotWeaponTest, ConfigurationOrderAndRefusals)
{
    const std::string rocket = "projectileinfo { name \"rocket\" damage 100 }\n";
    const std::string launcher = "weaponinfo { number 3 name \"Launcher\" projectile \"rocket\" }\n";
    struct
    {
        std::string file, printed;
        int maxprojectiles;
    } cases[] = {
        {launcher + rocket, "loaded weapons.c\n", 32}, // projectiles may come after their weapons
        {"weaponinfo { number 3 name \"Launcher\" }\n" + rocket,
         "weapon Launcher has no projectile in weapons.c\n", 32},
        {launcher, "weapon Launcher uses undefined projectile in weapons.c\n", 32},
        {"weaponinfo { number 3 projectile \"rocket\" }\n" + rocket, "weapon 3 has no name in weapons.c\n",
         32},
        {"weaponinfo { number 32 name \"x\" projectile \"rocket\" }\n" + rocket,
         "weapon info number 32 out of range in weapons.c\n", 32},
        {rocket + rocket, "more than 1 projectiles defined in weapons.c\n", 1},
        {"armourinfo { }\n", "unknown definition armourinfo in weapons.c\n", 32},
    };
    for (const auto &c : cases)
    {
        BotFake_PutFile("botfiles/weapons.c", c.file);
        bl->BotLibAssignVariable("max_projectileinfo", std::to_string(c.maxprojectiles).c_str());
        // The expected message also says which outcome is due: only the "loaded" text goes with
        // result 0, and the other cases make startup return 12.
        bool loads = c.printed == "loaded weapons.c\n";
        EXPECT_EQ(bl->BotLibStartup(), loads ? 0 : 12) << c.file;
        EXPECT_TRUE(BotFake_Printed(c.printed)) << c.file;
        // Checked both ways: the general failure message must appear for a refused file and must
        // be absent for a good one.
        EXPECT_EQ(BotFake_Printed("couldn't load the weapon config\n"), !loads);
        bl->BotLibShutdown();
        // Without this, a message from one round could satisfy the check of a later one.
        botfake.prints.clear();
    }
}
