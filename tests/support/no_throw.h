// SPDX-License-Identifier: GPL-3.0-or-later
// A check that a call throws nothing: an exception fails the row with its text, where uncaught
// it would end the whole test program and its later rows would never run.
#pragma once

#include <exception>
#include <string>

#include <QtTest>

// The text of what the call threw; empty when it threw nothing.
template <typename Call>
std::string thrownBy(Call&& call)
{
    try {
        call();
    } catch (const std::exception& error) {
        return std::string("threw: ") + error.what();
    } catch (...) {
        return "threw something that is not a std::exception";
    }
    return {};
}

// For a statement in a test function: `QVERIFY_NO_THROW(driver = resolver.resolve());`.
#ifndef QVERIFY_NO_THROW
#define QVERIFY_NO_THROW(statement)                                                              \
    do {                                                                                         \
        const std::string thrown_ = thrownBy([&] { statement; });                                \
        if (!thrown_.empty())                                                                    \
            QFAIL(qPrintable(QStringLiteral(#statement " ") + QString::fromStdString(thrown_))); \
    } while (false)
#endif
