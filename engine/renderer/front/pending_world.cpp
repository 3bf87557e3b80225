// Stand-in for the loaded-world pointer until the map loader defines it; weak, so the
// loader's own definition takes its place without a clash.
#include "engine/renderer/front/world.h"

__attribute__((weak)) world_t *r_world = nullptr;
