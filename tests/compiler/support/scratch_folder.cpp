// Per-test scratch folders below the test program's working directory.
#include "tests/compiler/support/scratch_folder.h"

#include <gtest/gtest.h>

std::filesystem::path FreshTestFolder(const std::string &prefix)
{
    std::filesystem::path folder = std::filesystem::current_path() /
                                   (prefix + testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    return folder;
}
