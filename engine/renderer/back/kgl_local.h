// Inside the KGL binding: the logging wrappers the switch installs.
#pragma once
#include "engine/renderer/back/kgl.h"

// The wrapper of an entry point: writes its line into "gl.log", then calls the driver.
void *KGL_LoggingWrapper(kgl_entry_t entry);
