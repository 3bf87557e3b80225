// Content and surface flags of the compiled map as the engine and the game modules read them.
#pragma once

// Contents of brushes and the boxes traces meet.
constexpr int CONTENTS_SOLID = 0x1;
constexpr int CONTENTS_LAVA = 0x8;
constexpr int CONTENTS_SLIME = 0x10;
constexpr int CONTENTS_WATER = 0x20;
constexpr int CONTENTS_FOG = 0x40;
constexpr int CONTENTS_PLAYERCLIP = 0x10000;
constexpr int CONTENTS_BODY = 0x2000000; // entities, the temporary box and capsule
constexpr int CONTENTS_LIQUIDS = CONTENTS_LAVA | CONTENTS_SLIME | CONTENTS_WATER;

// Surface flags of shaders and faces.
constexpr int SURF_SKY = 0x4;
constexpr int SURF_NODRAW = 0x80;
constexpr int SURF_NOLIGHTMAP = 0x400;
constexpr int SURF_NODLIGHT = 0x20000;
