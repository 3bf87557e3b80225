// Flares on a fake clock and a fake depth buffer: fading in and out, removal, the pool's
// limit, the facing test and the coefficient's fallback.
#include <gtest/gtest.h>

#include "tests/engine/renderer/back/tess_fixture.h"

#include "engine/core/cvar.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/back_view.h"
#include "engine/renderer/back/effects.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/shared/k_math.h"

#include <cstring>

// A perspective projection with near 4 and far 1000 (column-major, x and y unscaled).
static const float flares_near = 4, flares_far = 1000;
static float flares_depthDistance; // what the fake depth buffer holds, in eye units

static float Flares_DepthAt(float distance)
{
    float p10 = -(flares_far + flares_near) / (flares_far - flares_near);
    float p14 = -2 * flares_far * flares_near / (flares_far - flares_near);
    float ndc = (p10 * -distance + p14) / distance;
    return (ndc + 1) / 2;
}

static void APIENTRY Flares_ReadPixels(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void *out)
{
    *static_cast<float *>(out) = Flares_DepthAt(flares_depthDistance);
}

class FlaresTest : public TessTest
{
  protected:
    void SetUp() override
    {
        TessTest::SetUp();
        Cvar_ForceSet("r_flares", "1");
        savedReadPixels = kglReadPixels;
        kglReadPixels = Flares_ReadPixels;
        flares_depthDistance = flares_far;
        view_setup_t &view = rb_view.viewParms;
        memset(&view, 0, sizeof(view));
        memset(&rb_view.refdef, 0, sizeof(rb_view.refdef));
        Mat3Identity(view.orient.axis);
        for (int i = 0; i < 16; i += 5)
            view.worldOrient.modelView[i] = 1; // eye space is world space
        float *p = view.projection;
        p[0] = p[5] = 1;
        p[10] = -(flares_far + flares_near) / (flares_far - flares_near);
        p[11] = -1;
        p[14] = -2 * flares_far * flares_near / (flares_far - flares_near);
        view.vpWidth = 640;
        view.vpHeight = 480;
        rb_view.orient = view.worldOrient;
        R_ResetFlarePool();
        memset(surfaces, 0, sizeof(surfaces));
    }
    void TearDown() override
    {
        kglReadPixels = savedReadPixels;
        Cvar_ForceSet("r_flares", "0");
        Cvar_ForceSet("r_flareCoeff", "150");
        TessTest::TearDown();
    }
    // One frame at a time on the clock: the flare surfaces given are added, then the view's
    // flares are tested and drawn.
    void Frame(int time, int count = 1, float normalZ = 1)
    {
        rb_view.viewParms.frameStamp++;
        rb_view.refdef.time = time;
        const vec3_t normal = {0, 0, normalZ}, color = {1, 0.5f, 0.25f};
        for (int i = 0; i < count; i++)
        {
            const vec3_t point = {(float)(i % 40) - 20, (float)(i / 40) - 2, -100};
            RB_QueueFlare(&surfaces[i], 0, point, color, normal);
        }
        RB_DrawViewFlares();
    }
    static int ActiveCount()
    {
        int n = 0;
        for (flare_record_t *f = rb_flares.active; f; f = f->next)
            n++;
        return n;
    }
    decltype(kglReadPixels) savedReadPixels;
    int surfaces[MAX_FLARES + 1];
};

TEST_F(FlaresTest, AFlareFadesInOverAnEighthSecondAndOutUntilItIsDropped)
{
    Frame(1000);
    ASSERT_EQ(ActiveCount(), 1);
    flare_record_t *f = rb_flares.active;
    EXPECT_EQ(f->windowX, 256); // (-20, -2) at 100 units
    EXPECT_EQ(f->windowY, 235);
    EXPECT_NEAR(f->drawIntensity, 0.007f, 1e-5); // seen 1 ms ago at fade 7
    Frame(1141);
    EXPECT_LT(f->drawIntensity, 1);
    Frame(1142);
    EXPECT_FLOAT_EQ(f->drawIntensity, 1); // 143 ms after it was first seen
    EXPECT_GT(backEnd.pc.flareRenders, 0);

    flares_depthDistance = 50; // something in front now
    Frame(2000);
    EXPECT_NEAR(f->drawIntensity, 0.993f, 1e-5);
    Frame(2141);
    EXPECT_GT(f->drawIntensity, 0);
    Frame(2142);
    EXPECT_EQ(ActiveCount(), 0);
    // Back after a gap: it starts unseen, its fade 2000 ms in the past.
    flares_depthDistance = flares_far;
    rb_view.viewParms.frameStamp += 5;
    Frame(5000);
    ASSERT_EQ(ActiveCount(), 1);
    EXPECT_NEAR(rb_flares.active->drawIntensity, 0.007f, 1e-5);
}

TEST_F(FlaresTest, ThePoolHolds128AndDropsFlaresNotAddedAgain)
{
    Frame(1000, MAX_FLARES + 1);
    EXPECT_EQ(ActiveCount(), MAX_FLARES);
    EXPECT_EQ(rb_flares.free, nullptr);
    for (flare_record_t *f = rb_flares.active; f; f = f->next)
        EXPECT_NE(f->surface, &surfaces[MAX_FLARES]);
    // Not added for a frame: kept; for two: dropped, and the pool is whole again.
    Frame(1010, 0);
    EXPECT_EQ(ActiveCount(), MAX_FLARES);
    Frame(1020, 0);
    EXPECT_EQ(ActiveCount(), 0);
    Frame(1030, MAX_FLARES);
    EXPECT_EQ(ActiveCount(), MAX_FLARES);
}

TEST_F(FlaresTest, FlaresBehindTheirSurfaceAreNotAdded)
{
    Frame(1000, 1, -1);
    EXPECT_EQ(ActiveCount(), 0);
    Frame(1010);
    Frame(1020, 1, -1);
    EXPECT_EQ(ActiveCount(), 1); // kept one frame, then gone
    Frame(1030, 1, -1);
    EXPECT_EQ(ActiveCount(), 0);
}

TEST_F(FlaresTest, FlaresOutsideTheViewOrWithFlaresOffAreIgnored)
{
    const vec3_t color = {1, 1, 1};
    const vec3_t behind = {0, 0, 100}, aside = {150, 0, -100};
    RB_QueueFlare(&surfaces[0], 0, behind, color, nullptr);
    RB_QueueFlare(&surfaces[1], 0, aside, color, nullptr);
    EXPECT_EQ(ActiveCount(), 0);
    Cvar_ForceSet("r_flares", "0");
    int testsBefore = backEnd.pc.flareTests;
    Frame(1000);
    EXPECT_EQ(ActiveCount(), 1); // added, but neither tested nor drawn
    EXPECT_EQ(backEnd.pc.flareTests, testsBefore);
}

TEST_F(FlaresTest, ACoefficientOf0Means150)
{
    const struct
    {
        const char *text;
        int coefficient;
    } cases[] = {{"0", 150}, {"75.9", 75}, {"150", 150}};
    for (const auto &c : cases)
    {
        Cvar_ForceSet("r_flareCoeff", c.text);
        Frame(1000);
        EXPECT_EQ(rb_flares.coefficient, c.coefficient) << c.text;
    }
}
