// Test fixture for shader scripts: a scratch search directory, scripts written into it, parse helpers.
#pragma once
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "compiler/core/shaders.h"

class ShaderScriptTest : public testing::Test
{
  public:
    std::filesystem::path root;

    void SetUp() override;
    void TearDown() override;

    // Writes a file below the search directory.
    void Put(const std::string &name, const std::string &text);
    // Writes the text as "scripts/<file>" and parses it; returns what was printed.
    std::string Parse(const std::string &text, const std::string &file = "test.shader");
    // The first record of that exact name, without finishing it; fails the test when missing.
    static shader_info_t *Find(const char *name);
};
