// Map source text both sides' fixtures write: a point and an axial box brush in the old form.
#pragma once
#include <cstdio>
#include <string>

inline std::string MapText_Point(float x, float y, float z)
{
    char text[128];
    snprintf(text, sizeof(text), "( %g %g %g ) ", x, y, z);
    return text;
}

// Six sides, three points each: p1 on the plane, p0 = p1 + a and p2 = p1 + b with a x b the
// outward normal. Every side ends with the shader and sideTail (texture offsets and scales, then
// optionally the contents, surface flags and value).
inline std::string MapText_BoxBrush(float x0, float y0, float z0, float x1, float y1, float z1,
                                    const std::string &shader, const std::string &sideTail)
{
    auto P = MapText_Point;
    std::string tail = shader + sideTail + "\n";
    std::string s = "{\n";
    s += P(x0, y0, z0 + 64) + P(x0, y0, z0) + P(x0, y0 + 64, z0) + tail; // -x
    s += P(x1, y0 + 64, z0) + P(x1, y0, z0) + P(x1, y0, z0 + 64) + tail; // +x
    s += P(x0 + 64, y0, z0) + P(x0, y0, z0) + P(x0, y0, z0 + 64) + tail; // -y
    s += P(x0, y1, z0 + 64) + P(x0, y1, z0) + P(x0 + 64, y1, z0) + tail; // +y
    s += P(x0, y0 + 64, z0) + P(x0, y0, z0) + P(x0 + 64, y0, z0) + tail; // -z
    s += P(x0 + 64, y0, z1) + P(x0, y0, z1) + P(x0, y0 + 64, z1) + tail; // +z
    return s + "}\n";
}
