// Version numbers as the browser and chromedriver print them ("ChromeDriver 131.0.6778.85 (...)"),
// and asking a program for its own with --version.
#pragma once

#include <array>
#include <optional>
#include <string>

#include <QString>

namespace webdriver {

struct Version {
    std::array<int, 4> parts{};  // MAJOR.MINOR.BUILD.PATCH

    int major() const { return parts[0]; }
    std::string text() const;       // "131.0.6778.85"
    std::string buildText() const;  // "131.0.6778"
    bool operator==(const Version& other) const { return parts == other.parts; }
};

// The first MAJOR.MINOR.BUILD.PATCH number in the text; nothing when there is none.
std::optional<Version> versionIn(const std::string& text);

// Runs `program --version` and reads the version it prints. Nothing, with `problem` set, when it
// cannot be run, does not answer in time or prints no version. A program's answer is kept for as
// long as its file stays the same, so asking again costs nothing.
std::optional<Version> programVersion(const QString& program, std::string& problem);

}  // namespace webdriver
