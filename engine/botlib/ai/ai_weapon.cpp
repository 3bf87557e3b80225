// Weapons: the weapon configuration read at start-up, weapon states with their weights, and the
// choice of the weapon to fight with.
#include <cstddef>
#include <cstring>

#include "engine/botlib/ai/ai_weight.h"
#include "engine/botlib/ai/bl_ai.h"
#include "engine/botlib/bl_libvar.h"
#include "engine/botlib/bl_memory.h"
#include "engine/botlib/botlib_local.h"
#include "engine/botlib/script/bl_precompiler.h"
#include "engine/botlib/script/bl_struct.h"
#include "engine/shared/botlib_records.h"
#include "engine/shared/k_string.h"

// Loads weapon and projectile tables from a script and picks the weapon with the highest weight
// for an inventory. BotSetupWeaponConfig fills weaponconfig, which the weapon states share; a
// caller then takes a handle from BotAcquireWeaponState and gives it weights with
// BotReadWeaponWeights. That call pairs weapon names with weight names, so the configuration has
// to be loaded first. BotPickFightWeapon scores the defined weapons through this pairing, and
// BotWeaponsShutdown releases the configuration and the states still held.
constexpr int MAX_WEAPON_STATES = 64; // handles 1-64

// Both tables lie in the same allocation, right behind this record, so one BotMemFree of the
// record releases them too.
struct weapon_config_t
{
    // Size of the weaponinfo table, not the number of weapons defined; a slot is in use when its
    // valid member is set.
    int numweapons;
    // Entries filled so far, packed from 0 in file order.
    int numprojectiles;
    projectile_info_t *projectileinfo;
    weapon_info_t *weaponinfo;
};

struct bot_weapon_state_t
{
    // May sit in the weight file cache and be shared with other states, so it is given up through
    // BotDropWeightSet and not freed directly.
    bot_weight_set_t *weaponweights;
    // Owned by this state, with as many entries as weaponconfig->numweapons.
    int *weaponweightindex; // per weapon number, its weight, or -1
};

// Ties a script key to a byte offset in weapon_info_t, through which Struct_Read stores the value.
// The compiler does not compare the type flag with the member, so the two have to be kept in step
// by hand.
#define WEAPON_FIELD(key, field, type)                                                                       \
    {                                                                                                        \
        key, offsetof(weapon_info_t, field), type, 0, 0, 0, nullptr                                          \
    }
// The same for members that are arrays of three floats, such as recoil.
#define WEAPON_ARRAY(key, field)                                                                             \
    {                                                                                                        \
        key, offsetof(weapon_info_t, field), FT_FLOAT | FT_ARRAY, 3, 0, 0, nullptr                           \
    }
#define PROJECTILE_FIELD(key, field, type)                                                                   \
    {                                                                                                        \
        key, offsetof(projectile_info_t, field), type, 0, 0, 0, nullptr                                      \
    }

// The members valid and proj have no entry because they do not come from the script:
// BotReadWeaponBlocks sets the first and BotLinkWeaponProjectiles the second. The null key ends
// the table.
static const struct_field_t weaponinfo_fields[] = {
    WEAPON_FIELD("number", number, FT_INT),
    WEAPON_FIELD("name", name, FT_STRING),
    WEAPON_FIELD("level", level, FT_INT),
    WEAPON_FIELD("model", model, FT_STRING),
    WEAPON_FIELD("weaponindex", weaponindex, FT_INT),
    WEAPON_FIELD("flags", flags, FT_INT),
    WEAPON_FIELD("projectile", projectile, FT_STRING),
    WEAPON_FIELD("numprojectiles", numprojectiles, FT_INT),
    WEAPON_FIELD("hspread", hspread, FT_FLOAT),
    WEAPON_FIELD("vspread", vspread, FT_FLOAT),
    WEAPON_FIELD("speed", speed, FT_FLOAT),
    WEAPON_FIELD("acceleration", acceleration, FT_FLOAT),
    WEAPON_ARRAY("recoil", recoil),
    WEAPON_ARRAY("offset", offset),
    WEAPON_ARRAY("angleoffset", angleoffset),
    WEAPON_FIELD("extrazvelocity", extrazvelocity, FT_FLOAT),
    WEAPON_FIELD("ammoamount", ammoamount, FT_INT),
    WEAPON_FIELD("ammoindex", ammoindex, FT_INT),
    WEAPON_FIELD("activate", activate, FT_FLOAT),
    WEAPON_FIELD("reload", reload, FT_FLOAT),
    WEAPON_FIELD("spinup", spinup, FT_FLOAT),
    WEAPON_FIELD("spindown", spindown, FT_FLOAT),
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};

// The name read here is what a weapon's "projectile" key has to repeat exactly.
static const struct_field_t projectileinfo_fields[] = {
    PROJECTILE_FIELD("name", name, FT_STRING),
    PROJECTILE_FIELD("model", model, FT_STRING),
    PROJECTILE_FIELD("flags", flags, FT_INT),
    PROJECTILE_FIELD("gravity", gravity, FT_FLOAT),
    PROJECTILE_FIELD("damage", damage, FT_INT),
    PROJECTILE_FIELD("radius", radius, FT_FLOAT),
    PROJECTILE_FIELD("visdamage", visdamage, FT_INT),
    PROJECTILE_FIELD("damagetype", damagetype, FT_INT),
    PROJECTILE_FIELD("healthinc", healthinc, FT_INT),
    PROJECTILE_FIELD("push", push, FT_FLOAT),
    PROJECTILE_FIELD("detonation", detonation, FT_FLOAT),
    PROJECTILE_FIELD("bounce", bounce, FT_FLOAT),
    PROJECTILE_FIELD("bouncefric", bouncefric, FT_FLOAT),
    PROJECTILE_FIELD("bouncestop", bouncestop, FT_FLOAT),
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};

static const struct_def_t weaponinfo_struct = {sizeof(weapon_info_t), weaponinfo_fields};
static const struct_def_t projectileinfo_struct = {sizeof(projectile_info_t), projectileinfo_fields};

// Null before a successful setup and after shutdown, so its users test it first.
static weapon_config_t *weaponconfig;
// Entry 0 stays empty, which lets BotAcquireWeaponState return 0 for failure.
static bot_weapon_state_t *botweaponstates[MAX_WEAPON_STATES + 1];

// Turns a handle into its state. A handle out of range or not in use is reported and gives null,
// on which the callers here give up.
static bot_weapon_state_t *BotWeaponStateOf(int handle)
{
    if (handle <= 0 || handle > MAX_WEAPON_STATES)
    {
        BotPrint(PRT_FATAL, "weapon state handle %d out of range\n", handle);
        return nullptr;
    }
    if (!botweaponstates[handle])
    {
        BotPrint(PRT_FATAL, "invalid weapon state %d\n", handle);
        return nullptr;
    }
    return botweaponstates[handle];
}

// ---- The configuration ----

// The blocks of the file; 0 after an error (printed).
static int BotReadWeaponBlocks(pc_source_t *source, weapon_config_t *wc, int maxprojectiles, const char *path)
{
    lex_token_t token;
    while (PC_NextToken(source, &token))
    {
        if (!strcmp(token.string, "weaponinfo"))
        {
            // Read into a local record first, because the slot is not known until the number has
            // been read. A later block with the same number replaces the earlier one.
            weapon_info_t weapon;
            memset(&weapon, 0, sizeof weapon);
            if (!Struct_Read(source, &weaponinfo_struct, (char *)&weapon))
                return 0;
            // Checked before the number is used as an index. With a table of 32 the range is 0 to
            // 31, and a block that gives no number counts as 0, since the record was cleared.
            if (weapon.number < 0 || weapon.number >= wc->numweapons)
            {
                BotPrint(PRT_ERROR, "weapon info number %d out of range in %s\n", weapon.number, path);
                return 0;
            }
            weapon.valid = 1;
            wc->weaponinfo[weapon.number] = weapon;
        }
        else if (!strcmp(token.string, "projectileinfo"))
        {
            // Tested before the slot is touched, as the weapon table begins right after the last
            // projectile slot.
            if (wc->numprojectiles >= maxprojectiles)
            {
                BotPrint(PRT_ERROR, "more than %d projectiles defined in %s\n", maxprojectiles, path);
                return 0;
            }
            projectile_info_t *projectile = &wc->projectileinfo[wc->numprojectiles];
            memset(projectile, 0, sizeof *projectile);
            if (!Struct_Read(source, &projectileinfo_struct, (char *)projectile))
                return 0;
            // Counted only after a complete read, so a failed entry is not part of the table.
            wc->numprojectiles++;
        }
        else
        {
            BotPrint(PRT_ERROR, "unknown definition %s in %s\n", token.string, path);
            return 0;
        }
    }
    return 1;
}

// Every valid weapon names its projectile, which must be defined; its record is copied in.
static int BotLinkWeaponProjectiles(weapon_config_t *wc, const char *path)
{
    // Runs after the whole file has been read, so a weapon may stand before the projectile it
    // names. Slots the file did not fill are skipped.
    for (int i = 0; i < wc->numweapons; i++)
    {
        weapon_info_t *weapon = &wc->weaponinfo[i];
        if (!weapon->valid)
            continue;
        if (!weapon->name[0])
        {
            BotPrint(PRT_ERROR, "weapon %d has no name in %s\n", i, path);
            return 0;
        }
        if (!weapon->projectile[0])
        {
            BotPrint(PRT_ERROR, "weapon %s has no projectile in %s\n", weapon->name, path);
            return 0;
        }
        int j = 0;
        // If two projectiles have the same name, the first in the file is taken.
        while (j < wc->numprojectiles && strcmp(wc->projectileinfo[j].name, weapon->projectile))
            j++;
        if (j == wc->numprojectiles)
        {
            BotPrint(PRT_ERROR, "weapon %s uses undefined projectile in %s\n", weapon->name, path);
            return 0;
        }
        // Copied by value, so that BotFetchWeaponInfo can hand out a weapon and its projectile in
        // one flat copy.
        weapon->proj = wc->projectileinfo[j];
    }
    return 1;
}

// Returns a linked configuration that the caller owns, or null after an error; a partly read one
// is freed here.
static weapon_config_t *BotReadWeaponConfig(const char *filename)
{
    int maxweapons = LibVarObtainTableSize("max_weaponinfo", "32");
    int maxprojectiles = LibVarObtainTableSize("max_projectileinfo", "32");
    char path[64];
    pc_source_t *source = PC_OpenBotFile(filename, path);
    if (!source)
        return nullptr;
    // One cleared block: the record, then the projectile and weapon tables.
    int size = (int)sizeof(weapon_config_t) + maxprojectiles * (int)sizeof(projectile_info_t) +
               maxweapons * (int)sizeof(weapon_info_t);
    // The cleared memory matters: it makes valid 0 in slots the file leaves out and starts the
    // projectile count at 0.
    auto *wc = (weapon_config_t *)BotMemAllocCleared(size);
    if (!wc)
    {
        PC_CloseSource(source);
        return nullptr;
    }
    // wc + 1 is the first byte after the record. The weapon table follows at the full projectile
    // capacity, used or not, so with room for 32 projectiles it begins 32 entries further on.
    wc->projectileinfo = (projectile_info_t *)(wc + 1);
    wc->weaponinfo = (weapon_info_t *)(wc->projectileinfo + maxprojectiles);
    wc->numweapons = maxweapons;
    int ok = BotReadWeaponBlocks(source, wc, maxprojectiles, path);
    // Closed here for success and failure alike, since linking works on the records and needs no
    // source.
    PC_CloseSource(source);
    if (!ok || !BotLinkWeaponProjectiles(wc, path))
    {
        BotMemFree(wc);
        return nullptr;
    }
    if (!wc->numweapons)
        BotPrint(PRT_WARNING, "no weapon info loaded\n");
    BotPrint(PRT_MESSAGE, "loaded %s\n", path);
    return wc;
}

int BotSetupWeaponConfig()
{
    weaponconfig = BotReadWeaponConfig(LibVarObtainString("weaponconfig", "weapons.c"));
    if (!weaponconfig)
    {
        BotPrint(PRT_FATAL, "couldn't load the weapon config\n");
        return BLERR_CANNOTLOADWEAPONCONFIG;
    }
    return BLERR_NOERROR;
}

// ---- Weapon states ----

static void BotDropWeaponWeights(bot_weapon_state_t *ws)
{
    // BotDropWeightSet decides whether the set is freed or stays cached, while the index table is
    // this state's own. Both pointers are cleared so that the state can take new weights or be
    // dropped again.
    if (ws->weaponweights)
        BotDropWeightSet(ws->weaponweights);
    ws->weaponweights = nullptr;
    if (ws->weaponweightindex)
        BotMemFree(ws->weaponweightindex);
    ws->weaponweightindex = nullptr;
}

int BotReadWeaponWeights(int weaponState, const char *fileName)
{
    bot_weapon_state_t *ws = BotWeaponStateOf(weaponState);
    if (!ws)
        return BLERR_CANNOTLOADWEAPONWEIGHTS;
    // The old weights go before the new file is tried, so after a failure the state has none and
    // BotPickFightWeapon returns 0 for it.
    BotDropWeaponWeights(ws);
    ws->weaponweights = fileName ? BotLoadWeightSet(fileName) : nullptr;
    if (!ws->weaponweights)
    {
        BotPrint(PRT_FATAL, "couldn't load weapon config %s\n", fileName ? fileName : "");
        return BLERR_CANNOTLOADWEAPONWEIGHTS;
    }
    // The weight set stays with the state, but without an index table no weapon can be chosen
    // until the weights are read again.
    if (!weaponconfig)
        return BLERR_CANNOTLOADWEAPONCONFIG;
    ws->weaponweightindex = (int *)BotMemAllocCleared(weaponconfig->numweapons * (int)sizeof(int));
    // With zero weapons there is nothing to store, so a null table is then not an error.
    if (!ws->weaponweightindex && weaponconfig->numweapons)
        return BLERR_CANNOTLOADWEAPONWEIGHTS;
    // Names are matched once here, which spares BotPickFightWeapon the string compares. A weapon
    // with no weight of its name gets -1.
    for (int i = 0; i < weaponconfig->numweapons; i++)
        ws->weaponweightindex[i] = BotWeightIndexByName(ws->weaponweights, weaponconfig->weaponinfo[i].name);
    return BLERR_NOERROR;
}

// Needs room for a whole weapon_info_t at info, which is left untouched when the handle, the
// number or the configuration is bad. A number in range that the file did not define gives a
// zeroed record.
void BotFetchWeaponInfo(int weaponState, int weapon, void *info)
{
    if (!BotWeaponStateOf(weaponState) || !weaponconfig || !info)
        return;
    // Slot 0 exists in the table but is refused here; BotPickFightWeapon uses 0 to say that no
    // weapon was chosen.
    if (weapon <= 0 || weapon >= weaponconfig->numweapons)
    {
        BotPrint(PRT_ERROR, "weapon number out of range\n");
        return;
    }
    memcpy(info, &weaponconfig->weaponinfo[weapon], sizeof(weapon_info_t));
}

int BotPickFightWeapon(int weaponState, int *inventory)
{
    bot_weapon_state_t *ws = BotWeaponStateOf(weaponState);
    if (!ws || !weaponconfig || !ws->weaponweights || !ws->weaponweightindex || !inventory)
        return 0;
    // Starting at 0 with a strict comparison means that a weight of 0 or less is not chosen and
    // that the lower number wins a tie: weights of 0, 40 and 40 for weapons 1, 2 and 3 give 2.
    float bestweight = 0;
    int bestweapon = 0;
    for (int i = 0; i < weaponconfig->numweapons; i++)
    {
        if (!weaponconfig->weaponinfo[i].valid)
            continue;
        int index = ws->weaponweightindex[i];
        if (index < 0)
            continue;
        // The weight file decides which counts are read, up to index MAX_INVENTORY - 1, so the
        // caller's array must be that long.
        float weight = BotEvaluateWeight(inventory, ws->weaponweights, index);
        if (weight > bestweight)
        {
            bestweight = weight;
            bestweapon = i;
        }
    }
    return bestweapon;
}

// Hands out the lowest free handle, or 0 when all are taken or memory runs out. The state is
// cleared, so it has no weights until BotReadWeaponWeights is called.
int BotAcquireWeaponState()
{
    for (int handle = 1; handle <= MAX_WEAPON_STATES; handle++)
    {
        if (botweaponstates[handle])
            continue;
        botweaponstates[handle] = (bot_weapon_state_t *)BotMemAllocCleared(sizeof(bot_weapon_state_t));
        return botweaponstates[handle] ? handle : 0;
    }
    return 0;
}

void BotReleaseWeaponState(int weaponState)
{
    bot_weapon_state_t *ws = BotWeaponStateOf(weaponState);
    if (!ws)
        return;
    // The weights are reached through the state, so they go first. Clearing the slot afterwards
    // makes the handle available to BotAcquireWeaponState again.
    BotDropWeaponWeights(ws);
    BotMemFree(ws);
    botweaponstates[weaponState] = nullptr;
}

void BotClearWeaponState(int weaponState)
{
    BotWeaponStateOf(weaponState);
}

void BotWeaponsShutdown()
{
    if (weaponconfig)
        BotMemFree(weaponconfig);
    weaponconfig = nullptr;
    // Empty slots are skipped because BotReleaseWeaponState would report them as fatal. Releasing
    // a state reads nothing from the configuration, which may therefore be gone already.
    for (int handle = 1; handle <= MAX_WEAPON_STATES; handle++)
        if (botweaponstates[handle])
            BotReleaseWeaponState(handle);
}
