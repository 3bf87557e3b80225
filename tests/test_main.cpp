// Test entry: each test process works in a scratch folder of its own.
// ctest runs every test case as its own process, many at once, all started in the program's
// one work folder; files a test writes there would collide with its neighbours' otherwise.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    std::string filter = GTEST_FLAG_GET(filter);
    // a death test's child process already runs in its parent's folder
    bool deathTestChild = !GTEST_FLAG_GET(internal_run_death_test).empty();
    if (filter != "*" && !deathTestChild)
    {
        std::string folder = "case-";
        for (char c : filter)
            folder += (isalnum((unsigned char)c) || c == '-' || c == '_') ? c : '.';
        mkdir(folder.c_str(), 0777);
        if (chdir(folder.c_str()) != 0)
            return 2;
    }
    return RUN_ALL_TESTS();
}
