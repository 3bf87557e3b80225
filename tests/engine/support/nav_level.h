// Test levels for the bot library inside a server: a room kr3map compiles around the areas of
// a navigation-file builder, placed with its navigation file in the engine's home folder.
#pragma once
#include <string>

#include "tests/engine/support/nav_builder.h"

// Compiles the room enclosing the builder's areas, with the entity blocks after the world's, as
// maps/<name>.bsp under the scratch folder "home" (the engine's home path in the game tests)
// and, when withNav, writes the navigation file with the compiled map's checksum beside it.
// False (with the compiler's output in *log) when kr3map failed.
bool NavLevel_Place(const std::string &name, nav_builder_t builder, const std::string &entities, bool withNav,
                    std::string *log);
