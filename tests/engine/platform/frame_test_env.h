// Test support for the platform and common-frame tests: the test host, a fresh command and
// cvar table, both zones, the common cvars and empty event rings.
#pragma once

// Brings the core up far enough for the event, frame and error tests.
void FrameTest_BringUpCore();
