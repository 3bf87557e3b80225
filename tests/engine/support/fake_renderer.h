// Test support: a recording renderer table (the 2D, frame and cinematic slots record what
// they were given; the others are inert) and a GL configuration to go with it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/shared/ref_api.h"

struct fake_renderer_t
{
    // One line per call: "color 1 1 1 1" ("color none"), "pic x y w h s1 t1 s2 t2 shader",
    // "raw x y w h cols rows client dirty", "upload w h cols rows client dirty",
    // "begin stereo", "end timing|none", "shader name", "video w h jpeg", "prepare".
    std::vector<std::string> calls;
    std::vector<uint8_t> lastImage; // the pixels of the last raw draw or upload
    int endFrameResult = 0;
    int *frontEndMsec = nullptr; // what the last end of frame received
    int *backEndMsec = nullptr;
    void (*onBeginFrame)() = nullptr;     // a test hook run inside the begin-frame slot
    void (*onTakeVideoFrame)() = nullptr; // run inside the video-frame slot
};

extern fake_renderer_t fake_renderer;

// A fresh record and the table that fills it.
ref_api_t FakeRenderer_Table();
// A GL configuration of the given size.
gl_context_info_t FakeRenderer_Config(int width, int height);
// The recorded lines that start with prefix.
std::vector<std::string> FakeRenderer_Calls(const std::string &prefix);
