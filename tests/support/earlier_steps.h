// SPDX-License-Identifier: GPL-3.0-or-later
// Scenario classes: test functions that build on the ones before them, in declaration order.
// Each such step first checks that the earlier steps left what it needs; run alone, it skips
// and names the step it needs, instead of passing on nothing.
#pragma once

#include <QtTest>

#define NEEDS_EARLIER_STEP(step, condition)                                            \
    do {                                                                               \
        if (!(condition))                                                              \
            QSKIP("needs what " step " leaves (" #condition "): run the whole class"); \
    } while (false)
