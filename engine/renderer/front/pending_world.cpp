// Stand-in for the map loader's world pointer until the loader lands: a weak definition, so
// the loader's own definition replaces it without a clash.
#include "engine/renderer/front/world.h"

__attribute__((weak)) world_t *r_world = nullptr;
