// Test helper: a statement that must end the compiler through its fatal path (exit 1) with a message.
#pragma once
#include <cstdio>
#include <unistd.h>

#include <gtest/gtest.h>

#include "compiler/core/output.h"

// The compiler prints to standard output; the child sends it to standard error, where the death
// test looks for the pattern.
#define EXPECT_EXIT_PRINTING(statement, code, pattern)                                                       \
    EXPECT_EXIT(                                                                                             \
        {                                                                                                    \
            SetFatalErrorDelay(0);                                                                           \
            fflush(stdout);                                                                                  \
            dup2(2, 1);                                                                                      \
            statement;                                                                                       \
        },                                                                                                   \
        testing::ExitedWithCode(code), pattern)

#define EXPECT_FATAL(statement, pattern) EXPECT_EXIT_PRINTING(statement, 1, pattern)
