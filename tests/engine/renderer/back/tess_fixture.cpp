// The back-end test fixture: a registered renderer on the recording GL and one shader.
#include "tests/engine/renderer/back/tess_fixture.h"
#include "tests/engine/support/fake_gl.h"

#include "engine/renderer/back/back_state.h"
#include "engine/renderer/front/images.h"

#include <cstring>

// Gives back-end tests a registered renderer, a shader with one white-image stage, and a scene
// holding only the world entity. The counting iterator replaces drawing with a shared counter,
// reset in SetUp, so tests can tell how often a batch was flushed.
int tessFixture_iteratorRuns;
void TessFixture_CountingIterator()
{
    tessFixture_iteratorRuns++;
}

void TessTest::SetUp()
{
    RendererTest::SetUp();
    Register();
    memset(&shader, 0, sizeof(shader));
    memset(&stage, 0, sizeof(stage));
    strcpy(shader.name, "test/shader");
    shader.sort = SS_OPAQUE;
    shader.stages[0] = &stage;
    shader.numUnfoggedPasses = 1;
    stage.active = 1;
    stage.bundles[0].images[0] = r_images.whiteImage;
    stage.bundles[0].numImageAnimations = 1;
    stage.bundles[0].tcGen = TCGEN_TEXTURE;
    stage.rgbGen = CGEN_IDENTITY;
    stage.stateBits = GLSB_DEPTH_WRITE;
    tessFixture_iteratorRuns = 0;
    memset(&rb_shade, 0, sizeof(rb_shade));
    rb_shade.entity.isWorld = 1;
    // Whatever setup recorded is dropped here, so tests count only their own GL calls.
    fake_gl.calls.clear();
}

void TessTest::TearDown()
{
    tess.numIndexes = tess.numVertexes = 0;
    // The limit checks look at the last slots of these arrays, so leftovers would raise errors in
    // a later test.
    memset(tess.indexes, 0, sizeof(tess.indexes));
    memset(tess.xyz, 0, sizeof(tess.xyz));
    RendererTest::TearDown();
}

void TessTest::AddTriangle()
{
    int n = tess.numVertexes;
    for (int i = 0; i < 3; i++)
    {
        tess.xyz[n + i][0] = (float)i;
        tess.xyz[n + i][1] = (float)(i * i);
        tess.indexes[tess.numIndexes++] = n + i;
    }
    tess.numVertexes += 3;
}
