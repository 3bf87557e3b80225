// Movement settings: one table of variable names and defaults, read into aassettings.
#include "engine/botlib/nav/nav_move_settings.h"

#include <cstddef>

#include "engine/botlib/bl_libvar.h"

// Fills aassettings, the global that the jump and prediction code takes its physics values from,
// by walking a table that ties each float member to a variable name, a default text and a byte
// offset. AAS_LoadMovementSettings has to run before that code; until then the members are zero,
// and a gravity of 0 makes AAS_JumpRunSpeed report no jump.
aas_movement_settings_t aassettings;

struct movement_setting_t
{
    const char *name;
    const char *defaultText;
    // Byte position of the float inside aas_movement_settings_t, so row order need not follow
    // member order.
    size_t offset;
};

// Uses the member name as the variable name too: phys_gravity with "800" gives the name
// "phys_gravity", the default "800" and that member's offset. Renaming a member therefore renames
// its variable.
#define MOVE_SETTING(field, text)                                                                            \
    {                                                                                                        \
#field, text, offsetof(aas_movement_settings_t, field)                                               \
    }

static const movement_setting_t movementSettings[] = {
    MOVE_SETTING(phys_friction, "6"),          MOVE_SETTING(phys_stopspeed, "100"),
    MOVE_SETTING(phys_gravity, "800"),         MOVE_SETTING(phys_waterfriction, "1"),
    MOVE_SETTING(phys_watergravity, "400"),    MOVE_SETTING(phys_maxvelocity, "320"),
    MOVE_SETTING(phys_maxwalkvelocity, "320"), MOVE_SETTING(phys_maxcrouchvelocity, "100"),
    MOVE_SETTING(phys_maxswimvelocity, "150"), MOVE_SETTING(phys_walkaccelerate, "10"),
    MOVE_SETTING(phys_airaccelerate, "1"),     MOVE_SETTING(phys_swimaccelerate, "4"),
    MOVE_SETTING(phys_maxstep, "19"),          MOVE_SETTING(phys_maxsteepness, "0.7"),
    MOVE_SETTING(phys_maxwaterjump, "18"),     MOVE_SETTING(phys_maxbarrier, "33"),
    MOVE_SETTING(phys_jumpvel, "270"),         MOVE_SETTING(phys_falldelta5, "40"),
    MOVE_SETTING(phys_falldelta10, "60"),      MOVE_SETTING(rs_waterjump, "400"),
    MOVE_SETTING(rs_teleport, "50"),           MOVE_SETTING(rs_barrierjump, "100"),
    MOVE_SETTING(rs_startcrouch, "300"),       MOVE_SETTING(rs_startgrapple, "500"),
    MOVE_SETTING(rs_startwalkoffledge, "70"),  MOVE_SETTING(rs_startjump, "300"),
    MOVE_SETTING(rs_rocketjump, "500"),        MOVE_SETTING(rs_zdrjump, "500"),
    MOVE_SETTING(rs_jumppad, "250"),           MOVE_SETTING(rs_aircontrolledjumppad, "300"),
    MOVE_SETTING(rs_funcbob, "300"),           MOVE_SETTING(rs_startelevator, "50"),
    MOVE_SETTING(rs_falldamage5, "300"),       MOVE_SETTING(rs_falldamage10, "500"),
    MOVE_SETTING(rs_maxfallheight, "0"),       MOVE_SETTING(rs_maxjumpfallheight, "450"),
};

// The count works because the struct holds only floats. A new member without a row fails to
// compile instead of staying 0.
static_assert(sizeof movementSettings / sizeof movementSettings[0] ==
                  sizeof(aas_movement_settings_t) / sizeof(float),
              "one table row per setting");

void AAS_LoadMovementSettings()
{
    for (const movement_setting_t &s : movementSettings)
        *(float *)((char *)&aassettings + s.offset) = LibVarObtainNumber(s.name, s.defaultText);
}
