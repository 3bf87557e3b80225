// The built-in game profiles and their surface parameter tables, in table order.
#include "compiler/core/bsp_file.h"
#include "compiler/core/game_profile.h"

// Row groups shared by several tables; each table lists its groups in order, so the tables
// read as their differences from the first one.
#define PARM(name, cs, cc, ss, sc, ks, kc)                                                                   \
    {                                                                                                        \
        name, cs, cc, ss, sc, ks, kc                                                                         \
    }
// A profile holds just a pointer to its table, with no row count, so the row with the null name is
// what marks the end. It must stay the last row of each table.
#define PARMS_END                                                                                            \
    {                                                                                                        \
        nullptr, 0, 0, 0, 0, 0, 0                                                                            \
    }

// The leading rows of the kravo3, brin, vy, vygv and pz tables. A group has no trailing comma, so
// whoever lists it supplies one. After the name come three pairs of numbers. "default" has all
// bits set in the second number of each pair, while rows such as "water" have just 0x1 there, the
// bit that "default" gives in the first number. Combined values are sums of bits: 0xc00 is 0x400
// with 0x800, and 0x42 is 0x40 with the 0x2 of "trans". "nolightmap" and "pointlight" carry
// identical numbers.
#define KRAVO3_A                                                                                             \
    PARM("default", 0x1, 0xffffffff, 0, 0xffffffff, 0x1, 0xffffffff),                                        \
        PARM("lightgrid", 0, 0, 0, 0, 0x20, 0), PARM("antiportal", 0, 0, 0, 0, 0x4000, 0),                   \
        PARM("skip", 0, 0, 0, 0, 0x8000, 0), PARM("origin", 0x1000000, 0x1, 0, 0, 0x1002, 0x1),              \
        PARM("areaportal", 0x8000, 0x1, 0, 0, 0x2002, 0x1), PARM("trans", 0x20000000, 0, 0, 0, 0x2, 0),      \
        PARM("detail", 0x8000000, 0, 0, 0, 0x8000000, 0), PARM("structural", 0x10000000, 0, 0, 0, 0x4, 0),   \
        PARM("hint", 0, 0, 0x100, 0, 0x8, 0), PARM("nodraw", 0, 0, 0x80, 0, 0x10, 0),                        \
        PARM("alphashadow", 0, 0, 0x10000, 0, 0x42, 0), PARM("lightfilter", 0, 0, 0x8000, 0, 0x82, 0),       \
        PARM("nolightmap", 0, 0, 0xc00, 0, 0x100, 0), PARM("pointlight", 0, 0, 0xc00, 0, 0x100, 0),          \
        PARM("nonsolid", 0, 0x1, 0x4000, 0, 0, 0x1), PARM("trigger", 0x40000000, 0x1, 0, 0, 0x2, 0x1),       \
        PARM("water", 0x20, 0x1, 0, 0, 0x202, 0x1)
// A group of its own because brin and vy leave it out: their "slag" row has exactly these numbers.
#define KRAVO3_SLIME PARM("slime", 0x10, 0x1, 0, 0, 0x202, 0x1)
// Kept by brin and vy, but it stands between slime and KRAVO3_B, so it needs its own group for the
// tables to drop slime without changing the row order.
#define KRAVO3_LAVA  PARM("lava", 0x8, 0x1, 0, 0, 0x202, 0x1)
// The two clip rows carry 0x8000002 in the third pair, which is the 0x8000000 of "detail" together
// with the 0x2 of "trans". The other three rows have just the 0x2.
#define KRAVO3_B                                                                                             \
    PARM("playerclip", 0x10000, 0x1, 0, 0, 0x8000002, 0x1),                                                  \
        PARM("monsterclip", 0x20000, 0x1, 0, 0, 0x8000002, 0x1),                                             \
        PARM("nodrop", 0x80000000, 0x1, 0, 0, 0x2, 0x1),                                                     \
        PARM("clusterportal", 0x100000, 0x1, 0, 0, 0x2, 0x1),                                                \
        PARM("donotenter", 0x200000, 0x1, 0, 0, 0x2, 0x1)
// Separate because brin and vy give 0x400000 in this column to "nonotenterlarge" and
// "ai_nopasslarge" instead.
#define KRAVO3_BOTCLIP PARM("botclip", 0x400000, 0x1, 0, 0, 0x2, 0x1)
// "fog" is the one row here with a number in the first pair. "slick" and "noimpact" change nothing
// but the second pair, so their third pair is zero.
#define KRAVO3_C                                                                                             \
    PARM("fog", 0x40, 0x1, 0, 0, 0x400, 0x1), PARM("sky", 0, 0, 0x4, 0, 0x800, 0),                           \
        PARM("slick", 0, 0, 0x2, 0, 0, 0), PARM("noimpact", 0, 0, 0x10, 0, 0, 0),                            \
        PARM("nomarks", 0, 0, 0x20, 0, 0x10000, 0)
// Separate so that pz can put its own "ladder" row at the same place in the order. That row keeps
// the 0x8 of this one and adds numbers in the other pairs.
#define KRAVO3_LADDER PARM("ladder", 0, 0, 0x8, 0, 0, 0)
// The 0x1000 of "metalsteps" is also the number of the "metal" row in BRIN_ADD_A, so in brin and
// vy the two names mean the same bit.
#define KRAVO3_D      PARM("nodamage", 0, 0, 0x1, 0, 0, 0), PARM("metalsteps", 0, 0, 0x1000, 0, 0, 0)
// Separate because 0x40 in this column is taken by "ceramic" in brin and by "splash" in vy.
#define KRAVO3_FLESH  PARM("flesh", 0, 0, 0x40, 0, 0, 0)
#define KRAVO3_E      PARM("nosteps", 0, 0, 0x2000, 0, 0, 0), PARM("nodlight", 0, 0, 0x20000, 0, 0, 0)
// Separate because 0x40000 in this column belongs to "woodsteps" in brin and vy, and to
// "forcefield" in pz. Listing this group in one of those tables would give one bit two meanings.
#define KRAVO3_DUST   PARM("dust", 0, 0, 0x40000, 0, 0, 0)

// The complete row set without the end row, so that vygv can append its materials after it. A new
// group added here reaches the kravo3, murkel and vygv profiles, but not brin, vy or pz, which
// list their groups themselves.
#define KRAVO3_ROWS                                                                                          \
    KRAVO3_A, KRAVO3_SLIME, KRAVO3_LAVA, KRAVO3_B, KRAVO3_BOTCLIP, KRAVO3_C, KRAVO3_LADDER, KRAVO3_D,        \
        KRAVO3_FLESH, KRAVO3_E, KRAVO3_DUST

// brin: kravo3 without slime, botclip, flesh and dust, then these rows.
#define BRIN_ADD_A                                                                                           \
    PARM("slag", 0x10, 0x1, 0, 0, 0x202, 0x1), PARM("clipmissile", 0x80, 0x1, 0, 0, 0x8000002, 0x1),         \
        PARM("clipshot", 0x2000, 0x1, 0, 0, 0x8000002, 0x1),                                                 \
        PARM("nonotenterlarge", 0x400000, 0x1, 0, 0, 0x2, 0x1), PARM("metal", 0, 0, 0x1000, 0, 0, 0),        \
        PARM("glass", 0, 0, 0x200000, 0, 0, 0)
// Stands between the two added groups because vy lists both of them but not this row, and uses
// 0x40 for "splash".
#define BRIN_CERAMIC PARM("ceramic", 0, 0, 0x40, 0, 0, 0)
// "ai_nopass" has the numbers of "donotenter", and "ai_nopasslarge" those of "nonotenterlarge", so
// each pair of names is interchangeable. Together with the 0x200000 of "glass", the second-pair
// numbers here fill each bit from 0x40000 to 0x40000000 once. The rows do not follow bit order:
// "monsterslickwest" comes last but has 0x8000000, the lowest of the four directions.
#define BRIN_ADD_B                                                                                           \
    PARM("woodsteps", 0, 0, 0x40000, 0, 0, 0), PARM("grasssteps", 0, 0, 0x80000, 0, 0, 0),                   \
        PARM("gravelsteps", 0, 0, 0x100000, 0, 0, 0), PARM("rubble", 0, 0, 0x1000000, 0, 0, 0),              \
        PARM("carpetsteps", 0, 0, 0x2000000, 0, 0, 0), PARM("snowsteps", 0, 0, 0x400000, 0, 0, 0),           \
        PARM("roofsteps", 0, 0, 0x800000, 0, 0, 0), PARM("ai_nosight", 0x1000, 0x1, 0, 0, 0x2, 0x1),         \
        PARM("ai_nopass", 0x200000, 0x1, 0, 0, 0x2, 0x1),                                                    \
        PARM("ai_nopasslarge", 0x400000, 0x1, 0, 0, 0x2, 0x1),                                               \
        PARM("monsterslick", 0, 0, 0x4000000, 0, 0x2, 0),                                                    \
        PARM("monsterslicknorth", 0, 0, 0x10000000, 0, 0x2, 0),                                              \
        PARM("monsterslickeast", 0, 0, 0x20000000, 0, 0x2, 0),                                               \
        PARM("monsterslicksouth", 0, 0, 0x40000000, 0, 0x2, 0),                                              \
        PARM("monsterslickwest", 0, 0, 0x8000000, 0, 0x2, 0)
// The four omitted groups are the ones whose bits the added rows use again: 0x10 and 0x400000 in
// the first pair, 0x40 and 0x40000 in the second. Before putting one back, check it against
// BRIN_ADD_A, BRIN_CERAMIC, BRIN_ADD_B and the rows vy adds itself.
#define BRIN_BASE KRAVO3_A, KRAVO3_LAVA, KRAVO3_B, KRAVO3_C, KRAVO3_LADDER, KRAVO3_D, KRAVO3_E

// vygv materials: the material number times 0x100000 in the bits fff00000.
#define VYGV_MAT(name, n) PARM(name, 0, 0, (n)*0x100000u, 0xfff00000, 0, 0)
// wal2 materials: the position in the list in the bits 1f.
#define WAL2_MAT(name, n) PARM(name, 0, 0, (n), 0x1f, 0, 0)

// Used by both the kravo3 and the murkel profile, so a change for one of them changes the other.
static const surface_parm_t kravo3Parms[] = {KRAVO3_ROWS, PARMS_END};

// Differs from vyParms by the "ceramic" row and by lacking the two rows that vy adds at its end.
static const surface_parm_t brinParms[] = {BRIN_BASE, BRIN_ADD_A, BRIN_CERAMIC, BRIN_ADD_B, PARMS_END};

// "landmine" takes 0x80000000, the one bit above those used by BRIN_ADD_B, so the upper end of
// this 32-bit column is full. "splash" can have 0x40 because both "flesh" and "ceramic" are left
// out here.
static const surface_parm_t vyParms[] = {
    BRIN_BASE,
    BRIN_ADD_A,
    BRIN_ADD_B,
    PARM("landmine", 0, 0, 0x80000000, 0, 0, 0),
    PARM("splash", 0, 0, 0x40, 0, 0, 0),
    PARMS_END,
};

// The material numbers can share a column with the kravo3 rows because the highest bit those use
// there is 0x40000, below the material bits. For example, "*mat_glass" is 0x1d and becomes
// 0x1d00000. The bits hold numbers up to 0xfff; a larger one would lose its top bits in the
// unsigned multiplication. "*mat_ceramic" and "*mat_ceramictile" share 0x14, so a surface's number
// alone cannot tell which name was used.
static const surface_parm_t vygvParms[] = {
    KRAVO3_ROWS,
    VYGV_MAT("*mat_none", 0x00),
    VYGV_MAT("*mat_tin", 0x01),
    VYGV_MAT("*mat_aluminum", 0x02),
    VYGV_MAT("*mat_iron", 0x03),
    VYGV_MAT("*mat_titanium", 0x04),
    VYGV_MAT("*mat_steel", 0x05),
    VYGV_MAT("*mat_brass", 0x06),
    VYGV_MAT("*mat_copper", 0x07),
    VYGV_MAT("*mat_cement", 0x08),
    VYGV_MAT("*mat_rock", 0x09),
    VYGV_MAT("*mat_gravel", 0x0a),
    VYGV_MAT("*mat_pavement", 0x0b),
    VYGV_MAT("*mat_brick", 0x0c),
    VYGV_MAT("*mat_clay", 0x0d),
    VYGV_MAT("*mat_grass", 0x0e),
    VYGV_MAT("*mat_dirt", 0x0f),
    VYGV_MAT("*mat_mud", 0x10),
    VYGV_MAT("*mat_snow", 0x11),
    VYGV_MAT("*mat_ice", 0x12),
    VYGV_MAT("*mat_sand", 0x13),
    VYGV_MAT("*mat_ceramic", 0x14),
    VYGV_MAT("*mat_ceramictile", 0x14),
    VYGV_MAT("*mat_linoleum", 0x15),
    VYGV_MAT("*mat_rug", 0x16),
    VYGV_MAT("*mat_plaster", 0x17),
    VYGV_MAT("*mat_plastic", 0x18),
    VYGV_MAT("*mat_cardboard", 0x19),
    VYGV_MAT("*mat_hardwood", 0x1a),
    VYGV_MAT("*mat_softwood", 0x1b),
    VYGV_MAT("*mat_plank", 0x1c),
    VYGV_MAT("*mat_glass", 0x1d),
    VYGV_MAT("*mat_water", 0x1e),
    VYGV_MAT("*mat_stucco", 0x1f),
    PARMS_END,
};

// Lists the groups one by one because its "ladder" row takes the place of KRAVO3_LADDER in the
// middle of the order. Dust is left out, which frees 0x40000 in the second pair for "forcefield".
// "shotclip" has the same number, but in the first pair, so the two do not collide.
static const surface_parm_t pzParms[] = {
    KRAVO3_A,
    KRAVO3_SLIME,
    KRAVO3_LAVA,
    KRAVO3_B,
    KRAVO3_BOTCLIP,
    KRAVO3_C,
    PARM("ladder", 0x80, 0x1, 0x8, 0, 0x8000002, 0x1),
    KRAVO3_D,
    KRAVO3_FLESH,
    KRAVO3_E,
    PARM("shotclip", 0x40000, 0x1, 0, 0, 0x8000002, 0x1),
    PARM("forcefield", 0, 0, 0x40000, 0, 0, 0),
    PARMS_END,
};

// The names mostly match the kravo3 rows but many numbers differ, so the groups above cannot be
// reused: "water" is 0x4 here and 0x20 there. "default" sets 0x8001, two bits. The clip rows name
// both in their second number, "water", "slime" and "lava" just 0x1, and "nonopaque" just 0x8000.
// The materials run from 0 to 31 and fill the bits 1f completely, so another number would need a
// wider mask. The other rows start at 0x2000 in that column and leave those bits alone.
#define WAL2_ROWS                                                                                            \
    PARM("default", 0x8001, 0xffffffff, 0, 0xffffffff, 0x1, 0xffffffff),                                     \
        PARM("lightgrid", 0, 0, 0, 0, 0x20, 0), PARM("antiportal", 0, 0, 0, 0, 0x4000, 0),                   \
        PARM("skip", 0, 0, 0, 0, 0x8000, 0), PARM("origin", 0, 0x1, 0, 0, 0x1002, 0x1),                      \
        PARM("areaportal", 0x80000000, 0x8001, 0, 0, 0x2002, 0x1),                                           \
        PARM("trans", 0x80000000, 0, 0, 0, 0x2, 0), PARM("detail", 0x8000000, 0, 0, 0, 0x8000000, 0),        \
        PARM("structural", 0, 0, 0, 0, 0x4, 0), PARM("hint", 0, 0, 0, 0, 0x8, 0),                            \
        PARM("nodraw", 0, 0, 0x200000, 0, 0x10, 0), PARM("alphashadow", 0, 0, 0, 0, 0x42, 0),                \
        PARM("lightfilter", 0, 0, 0, 0, 0x82, 0), PARM("nolightmap", 0, 0, 0, 0, 0x100, 0),                  \
        PARM("pointlight", 0, 0, 0, 0, 0x100, 0), PARM("nonsolid", 0, 0x1, 0, 0, 0, 0x1),                    \
        PARM("nonopaque", 0, 0x8000, 0, 0, 0x2, 0), PARM("trigger", 0x400, 0x8001, 0, 0, 0x2, 0x1),          \
        PARM("water", 0x4, 0x1, 0, 0, 0x202, 0x1), PARM("slime", 0x20000, 0x1, 0, 0, 0x202, 0x1),            \
        PARM("lava", 0x2, 0x1, 0, 0, 0x202, 0x1), PARM("shotclip", 0x80, 0x8001, 0, 0, 0x8000002, 0x1),      \
        PARM("playerclip", 0x10, 0x8001, 0, 0, 0x8000002, 0x1),                                              \
        PARM("monsterclip", 0x20, 0x8001, 0, 0, 0x8000002, 0x1),                                             \
        PARM("nodrop", 0x800, 0x8001, 0, 0, 0x8000002, 0x1),                                                 \
        PARM("terrain", 0x1000, 0x8001, 0, 0, 0x8000002, 0x1),                                               \
        PARM("ladder", 0x2000, 0x8001, 0, 0, 0x8000002, 0x1),                                                \
        PARM("abseil", 0x4000, 0x8001, 0, 0, 0x8000002, 0x1),                                                \
        PARM("outside", 0x10000, 0x8001, 0, 0, 0x8000002, 0x1),                                              \
        PARM("botclip", 0x40, 0x8001, 0, 0, 0x8000002, 0x1), PARM("fog", 0x8, 0x8001, 0, 0, 0x8000402, 0x1), \
        PARM("sky", 0, 0, 0x2000, 0, 0x800, 0), PARM("slick", 0, 0, 0x4000, 0, 0, 0),                        \
        PARM("noimpact", 0, 0, 0x80000, 0, 0, 0), PARM("nomarks", 0, 0, 0x100000, 0, 0x10000, 0),            \
        PARM("nodamage", 0, 0, 0x40000, 0, 0, 0), PARM("metalsteps", 0, 0, 0x8000, 0, 0, 0),                 \
        PARM("nosteps", 0, 0, 0x400000, 0, 0, 0), PARM("nodlight", 0, 0, 0x800000, 0, 0, 0),                 \
        PARM("nomiscents", 0, 0, 0x1000000, 0, 0, 0), PARM("forcefield", 0, 0, 0x10000, 0, 0, 0),            \
        WAL2_MAT("*mat_none", 0), WAL2_MAT("*mat_solidwood", 1), WAL2_MAT("*mat_hollowwood", 2),             \
        WAL2_MAT("*mat_solidmetal", 3), WAL2_MAT("*mat_hollowmetal", 4), WAL2_MAT("*mat_shortgrass", 5),     \
        WAL2_MAT("*mat_longgrass", 6), WAL2_MAT("*mat_dirt", 7), WAL2_MAT("*mat_sand", 8),                   \
        WAL2_MAT("*mat_gravel", 9), WAL2_MAT("*mat_glass", 10), WAL2_MAT("*mat_concrete", 11),               \
        WAL2_MAT("*mat_marble", 12), WAL2_MAT("*mat_water", 13), WAL2_MAT("*mat_snow", 14),                  \
        WAL2_MAT("*mat_ice", 15), WAL2_MAT("*mat_flesh", 16), WAL2_MAT("*mat_mud", 17),                      \
        WAL2_MAT("*mat_bpglass", 18), WAL2_MAT("*mat_dryleaves", 19), WAL2_MAT("*mat_greenleaves", 20),      \
        WAL2_MAT("*mat_fabric", 21), WAL2_MAT("*mat_canvas", 22), WAL2_MAT("*mat_rock", 23),                 \
        WAL2_MAT("*mat_rubber", 24), WAL2_MAT("*mat_plastic", 25), WAL2_MAT("*mat_tiles", 26),               \
        WAL2_MAT("*mat_carpet", 27), WAL2_MAT("*mat_plaster", 28), WAL2_MAT("*mat_shatterglass", 29),        \
        WAL2_MAT("*mat_armor", 30), WAL2_MAT("*mat_computer", 31)

// mq repeats these rows through the macro instead of pointing here, because its own rows have to
// come before the end row.
static const surface_parm_t wal2Parms[] = {WAL2_ROWS, PARMS_END}; // wal2 and mr2

// Both added numbers are bits that WAL2_ROWS leaves free in their columns: 0x10000000 in the first
// pair and 0x2000000 in the second.
static const surface_parm_t mqParms[] = {
    WAL2_ROWS,
    PARM("inside", 0x10000000, 0, 0, 0, 0, 0),
    PARM("forcesight", 0, 0, 0x2000000, 0, 0, 0),
    PARMS_END,
};

// The initializers are positional, so swapping two neighbours of the same type, such as two
// limits, still compiles. Magic, reader and writer go together: XBSP entries use the XBSP
// functions and YBSP entries the YBSP ones. Magic and version do not identify a profile, since
// kravo3, murkel and pz all have XBSP 46, and wal2, mr2 and mq all have YBSP 1. Base and user
// directories repeat as well; the name in the first column is unique. The array ends with an entry
// whose name is null, so new profiles go before it.
const game_profile_t gameProfiles[] = {
    // name, base dir, user dir, path word, shader dir, vertex limit A, max verts, max indexes,
    // flares, flare shader, linear, lightmap size, gamma, float B, compensate, magic, version,
    // reserved, reader, writer, surface parameters
    {"kravo3",
     "basekr3",
     ".kr3a",
     "kravo",
     "scripts",
     64,
     999,
     6000,
     0,
     "flareshader",
     0,
     128,
     1.0f,
     1.0f,
     1.0f,
     "XBSP",
     46,
     0,
     ReadXBSPLayout,
     WriteXBSPLayout,
     kravo3Parms},
    {"murkel",
     "base",
     ".murkel",
     "murkel",
     "scripts",
     1024,
     1024,
     6144,
     0,
     "flareshader",
     0,
     512,
     2.0f,
     1.0f,
     1.0f,
     "XBSP",
     46,
     0,
     ReadXBSPLayout,
     WriteXBSPLayout,
     kravo3Parms},
    {"brin",
     "main",
     ".brin",
     "brin",
     "scripts",
     64,
     999,
     6000,
     0,
     "flareshader",
     1,
     128,
     1.0f,
     1.0f,
     1.0f,
     "XBSP",
     47,
     0,
     ReadXBSPLayout,
     WriteXBSPLayout,
     brinParms},
    {"vy",
     "vymain",
     ".vybrin",
     "vy",
     "scripts",
     1024,
     1024,
     6144,
     0,
     "flareshader",
     1,
     128,
     1.0f,
     1.0f,
     1.0f,
     "XBSP",
     47,
     0,
     ReadXBSPLayout,
     WriteXBSPLayout,
     vyParms},
    {"vygv",
     "vygv",
     ".vybrin",
     "vy",
     "scripts",
     1024,
     1024,
     6144,
     0,
     "flareshader",
     0,
     128,
     2.2f,
     1.0f,
     1.0f,
     "XBSP",
     47,
     0,
     ReadXBSPLayout,
     WriteXBSPLayout,
     vygvParms},
    {"pz",
     "basepz",
     ".pz",
     "pzgame",
     "scripts",
     64,
     999,
     6000,
     0,
     "flareshader",
     0,
     128,
     1.0f,
     1.0f,
     1.0f,
     "XBSP",
     46,
     0,
     ReadXBSPLayout,
     WriteXBSPLayout,
     pzParms},
    {"wal2",
     "base",
     ".wal2",
     "walgame",
     "shaders",
     64,
     999,
     6000,
     1,
     "gfx/misc/lens_flare",
     0,
     128,
     1.0f,
     1.0f,
     1.0f,
     "YBSP",
     1,
     0,
     ReadYBSPLayout,
     WriteYBSPLayout,
     wal2Parms},
    {"mr2",
     "base",
     ".mr2",
     "MRData",
     "shaders",
     64,
     999,
     6000,
     1,
     "gfx/misc/flare",
     0,
     128,
     1.0f,
     1.0f,
     1.0f,
     "YBSP",
     1,
     0,
     ReadYBSPLayout,
     WriteYBSPLayout,
     wal2Parms},
    {"mq",
     "base",
     ".mq",
     "MRData",
     "shaders",
     64,
     999,
     6000,
     1,
     "gfx/misc/flare",
     0,
     128,
     1.0f,
     1.0f,
     1.0f,
     "YBSP",
     1,
     0,
     ReadYBSPLayout,
     WriteYBSPLayout,
     mqParms},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0,       0,       nullptr, 0,
     0,       0.0f,    0.0f,    0.0f,    nullptr, 0, 0, nullptr, nullptr, nullptr},
};
