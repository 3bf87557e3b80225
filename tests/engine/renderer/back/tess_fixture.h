// A renderer on the recording GL with one single-stage opaque shader and an empty tess,
// for the tests of the back end's batches, surfaces, shade calculations and sky.
#pragma once
#include "tests/engine/support/renderer_fixture.h"

#include "engine/renderer/back/tess.h"

extern int tessFixture_iteratorRuns;
// An iterator that only counts its runs.
void TessFixture_CountingIterator();

class TessTest : public RendererTest
{
  protected:
    void SetUp() override;
    void TearDown() override;
    // One triangle in tess, at (0, 0), (1, 1), (2, 4).
    void AddTriangle();
    render_shader_t shader;
    stage_def_t stage;
};
