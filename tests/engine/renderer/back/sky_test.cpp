// The sky: triangles clipped onto the cube sides, the cloud layer built into tess, and the
// cloud texture coordinates against their closed formula.
#include <gtest/gtest.h>

#include "tests/engine/renderer/back/tess_fixture.h"

#include "engine/core/cvar.h"
#include "engine/renderer/back/sky.h"
#include "engine/renderer/back/tess.h"
#include "engine/shared/k_math.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Checks the sky in steps: clipping triangles to per-side extents in rb_sky, building the cloud
// grid from such extents into tess, and the cloud texture coordinates. A side counts as marked
// when its minimum is not above its maximum; untouched sides keep the two crossed. The cloud stage
// test writes the extents itself in place of clipping.
static bool SkyTest_SideMarked(int side)
{
    return rb_sky.mins[0][side] <= rb_sky.maxs[0][side];
}

TEST_F(TessTest, ASmallTriangleOverheadMarksOnlyTheUpSide)
{
    RB_StartTessBatch(&shader, 0);
    const float tri[3][3] = {{-10, -10, 500}, {10, -10, 500}, {0, 10, 500}};
    for (int i = 0; i < 3; i++)
    {
        memcpy(tess.xyz[i], tri[i], sizeof(tri[i]));
        tess.indexes[i] = i;
    }
    tess.numVertexes = tess.numIndexes = 3;
    // Clipping works relative to the viewer: the triangle is 500 - 100 = 400 above, so t = -10 /
    // 400 = -0.025.
    rb_shade.viewOrigin[2] = 100;
    RB_ClipSkyTriangles();
    for (int side = 0; side < 6; side++)
        EXPECT_EQ(SkyTest_SideMarked(side), side == 4) << side;
    EXPECT_NEAR(rb_sky.mins[1][4], -10.0f / 400, 1e-6); // t from -x
}

TEST_F(TessTest, ThreeCloudStagesAppendTheBoxThriceButIndexItOnce)
{
    stage_def_t stages[3] = {stage, stage, stage};
    for (int i = 0; i < 3; i++)
        shader.stages[i] = &stages[i];
    shader.cloudHeight = 512;
    shader.isSky = 1;
    RB_StartTessBatch(&shader, 0);
    for (int side = 0; side < 6; side++)
    {
        rb_sky.mins[0][side] = rb_sky.mins[1][side] = -1;
        rb_sky.maxs[0][side] = rb_sky.maxs[1][side] = 1;
    }
    rb_shade.farDistance = 1024;
    RB_BuildCloudData();
    // Five of the six sides get clouds: 5 × 9 grid points × 3 stages = 135. The indexes are
    // written for the first 45 vertexes alone, hence the highest of 44.
    EXPECT_EQ(tess.numVertexes, 135);
    EXPECT_EQ(tess.numIndexes, 5 * 4 * 6);
    int highest = 0;
    for (int i = 0; i < tess.numIndexes; i++)
        highest = std::max(highest, (int)tess.indexes[i]);
    EXPECT_EQ(highest, 44);
}

TEST_F(TessTest, FastSkyLeavesTessAlone)
{
    Cvar_ForceSet("r_fastsky", "1");
    // A cloud height is set so that, without r_fastsky, there would be clouds to add to the batch.
    shader.cloudHeight = 512;
    RB_StartTessBatch(&shader, 0);
    AddTriangle();
    RB_SkyStageIterator();
    EXPECT_EQ(tess.numVertexes, 3);
    EXPECT_EQ(tess.numIndexes, 3);
    Cvar_ForceSet("r_fastsky", "0");
}

TEST_F(TessTest, CloudCoordinatesFollowTheSphereFormula)
{
    for (float height : {0.0f, 512.0f})
    {
        R_BuildCloudTexCoords(height);
        // Side 4 (up), centre point: v = (0, 0, 1024 / 1.75) straight up.
        float z = 1024 / 1.75f, r = 4096;
        float lengthSq = z * z;
        // Solves for where the view ray meets a sphere of radius r + height centred r below: for
        // 512, p = 512 / z and u[2] = 4608; for 0, p = 0 and u[2] = 4096.
        float p = (sqrtf(z * z * r * r + 2 * r * height * lengthSq + height * height * lengthSq) - z * r) /
                  lengthSq;
        float u[3] = {0, 0, z * p + r};
        float n = u[2];
        EXPECT_FLOAT_EQ(rb_sky.cloudTexCoords[4][1][1][0], K_AcosClamped(u[0] / n));
        EXPECT_FLOAT_EQ(rb_sky.cloudTexCoords[4][1][1][1], K_AcosClamped(u[1] / n));
        // A corner of the front side is off-axis: both coordinates move off pi / 2.
        EXPECT_NE(rb_sky.cloudTexCoords[3][0][0][0], rb_sky.cloudTexCoords[3][1][1][0]);
    }
}
