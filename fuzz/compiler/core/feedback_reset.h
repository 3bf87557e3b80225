// Fuzz harness helper: printed messages go nowhere, and the feedback document drops them per input.
#pragma once
#include <cstdio>

#include <libxml/tree.h>

#include "compiler/core/output.h"

// Standard output to /dev/null once: a message per input would fill the log (the fuzzer reports on
// standard error).
inline void QuietCompilerOutput()
{
    static bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
}

inline void ForgetFeedback()
{
    QuietCompilerOutput();
    xmlNodePtr root = FeedbackRoot();
    while (xmlNodePtr child = root->children)
    {
        xmlUnlinkNode(child);
        xmlFreeNode(child);
    }
}
