// Test fixture: pk3 archives written with minizip's zip writer.
#pragma once
#include <string>
#include <vector>

struct pk3_member_t
{
    std::string name;
    std::string data;
    bool deflate = true;
};

// Writes the archive; false when minizip refuses.
bool WritePk3(const std::string &path, const std::vector<pk3_member_t> &members);
