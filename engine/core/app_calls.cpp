// The table of the program above the core (filled by engine/app).
#include "engine/core/app_calls.h"

app_calls_t com_app;
