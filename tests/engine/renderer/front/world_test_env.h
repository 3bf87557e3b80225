// A registered renderer on the recording GL with compiled maps written into its file system,
// for the world loader's tests.
#pragma once
#include <string>
#include <vector>

#include "tests/common/support/bsp_builder.h"
#include "tests/engine/support/renderer_fixture.h"

constexpr const char *WORLD_TEST_MAP = "maps/test.bsp";

class RendererWorldTest : public RendererTest
{
  protected:
    void SetUp() override;
    void TearDown() override;
    // Writes the file as maps/test.bsp.
    void PutMap(const std::vector<uint8_t> &file);
    // Loads maps/test.bsp; returns the drop error's text ("" when it loaded) and what was printed.
    std::string Load(std::string *printed = nullptr);
};

// The two-box map with a light grid that fits its bounds (3 x 3 x 1 points).
test_bsp_t WorldTest_TwoBoxes();
