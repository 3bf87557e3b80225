// A renderer on the recording GL for tests: a scratch file system, the core's services
// bound through the renderer table, and registration in a 640 × 480 window.
#pragma once
#include "tests/engine/support/fs_fixture.h"

#include "engine/shared/ref_api.h"

class RendererTest : public FsTest
{
  protected:
    void SetUp() override;
    void TearDown() override;
    // RE_PrepareRegistration; returns what it printed.
    std::string Register();
    ref_api_t *api = nullptr;
};
