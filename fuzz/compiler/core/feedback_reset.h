// Fuzz harness helper: every printed message stays in the feedback document; harnesses drop them per input.
#pragma once
#include <libxml/tree.h>

#include "compiler/core/output.h"

inline void ForgetFeedback()
{
    xmlNodePtr root = FeedbackRoot();
    while (xmlNodePtr child = root->children)
    {
        xmlUnlinkNode(child);
        xmlFreeNode(child);
    }
}
