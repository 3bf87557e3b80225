// Per-test scratch folders below the test program's working directory.
#pragma once
#include <filesystem>
#include <string>

// "<working directory>/<prefix><running test's name>", removed with all it held (not created again).
std::filesystem::path FreshTestFolder(const std::string &prefix);
