// Test support for the collision model tests: core bring-up, the hunk, and loading built maps.
#pragma once
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/cm/cm.h"
#include "tests/engine/support/map_builder.h"

constexpr const char *CM_TEST_MAP = "maps/test.bsp";

// Fresh cvars, the main zone and an empty hunk before every test; no map held.
void CmTest_BringUp();
// Loads a built map from memory as a server load of CM_TEST_MAP; a refusal fails the test.
void CmTest_Load(const test_map_t &map);
// The drop error text a load of the bytes raises ("" when it loads).
std::string CmTest_LoadError(const std::vector<uint8_t> &bytes);

class CmTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        CmTest_BringUp();
    }
    void TearDown() override
    {
        CM_DiscardMap();
    }
};
