// SPDX-License-Identifier: GPL-3.0-or-later
// A screen at a chosen DPI (100, 125, 150 or 200 %) for a program the test starts: on Linux an
// Xvfb of its own with Xft.dpi set, under Wine the user's LogPixels.
#pragma once

#include <memory>

#include <QProcessEnvironment>
#include <QSize>
#include <QWindow>

class PrivateDisplay;

class ScaledDisplay {
public:
    explicit ScaledDisplay(int dpi);
    ~ScaledDisplay();
    ScaledDisplay(const ScaledDisplay&) = delete;
    ScaledDisplay& operator=(const ScaledDisplay&) = delete;

    // False when the setting could not be made; `problem()` says why.
    bool ready() const { return problem_.isEmpty(); }
    const QString& problem() const { return problem_; }
    // The environment a program is started with to run on it.
    QProcessEnvironment environment() const;

private:
    QString problem_;
    std::unique_ptr<PrivateDisplay> server_;  // Linux
};

// The size in device pixels of the window's inside, as the system has it.
QSize nativeClientSize(WId window);
