// The compiler's winding policy: its square of 131072 units, fatal limits and double frees, reused blocks.
#include <gtest/gtest.h>

#include <vector>

#include "compiler/core/output.h"
#include "compiler/core/winding.h"
#include "tests/compiler/support/fatal_test.h"

namespace
{

TEST(CompilerWinding, BaseWindingIs131072Across)
{
    const vec3_t up = {0, 0, 1};
    winding_t *w = BaseWindingForPlane(up, 16);
    ASSERT_EQ(w->numpoints, 4);
    EXPECT_FLOAT_EQ(w->p[0][0], 65536);
    EXPECT_FLOAT_EQ(w->p[2][1], -65536);
    FreeWinding(w);
}

TEST(CompilerWinding, LimitsAreFatal)
{
    EXPECT_FATAL(AllocWinding(64), "AllocWinding failed: MAX_POINTS_ON_WINDING exceeded");
    winding_t *circle = AllocWinding(60);
    for (int i = 0; i < 60; i++)
        Vec3Set(circle->p[circle->numpoints++], 100 * cosf(i * 6.2831853f / 60),
                100 * sinf(i * 6.2831853f / 60), 0);
    const vec3_t x = {1, 0, 0};
    EXPECT_FATAL(ClipWinding(&circle, x, 0, 0.1f), "MAX_POINTS_ON_WINDING");
    FreeWinding(circle);
}

TEST(CompilerWinding, DoubleFreeIsFatalAndAReusedAddressFreesAgain)
{
    EXPECT_FATAL(
        {
            winding_t *w = AllocWinding(3);
            FreeWinding(w);
            FreeWinding(w);
        },
        "FreeWinding: freed a freed winding");
    // the allocator hands a freed block out again: that winding is live and may be freed
    std::vector<winding_t *> live;
    for (int round = 0; round < 3; round++)
    {
        winding_t *w = AllocWinding(3);
        FreeWinding(w);
        winding_t *again = AllocWinding(3);
        FreeWinding(again);
    }
    for (int i = 0; i < 16; i++)
        live.push_back(AllocWinding(i));
    for (winding_t *w : live)
        FreeWinding(w);
}

} // namespace
