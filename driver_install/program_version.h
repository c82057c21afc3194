// Version numbers as the browser and chromedriver print them ("ChromeDriver 131.0.6778.85 (...)"),
// and asking a program for its own with --version.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include <QString>

namespace driver_install {

struct Version {
    std::array<int, 4> parts{};  // MAJOR.MINOR.BUILD.PATCH

    int major() const { return parts[0]; }
    std::string text() const;       // "131.0.6778.85"
    std::string buildText() const;  // "131.0.6778"
    bool operator==(const Version& other) const { return parts == other.parts; }
    bool operator<(const Version& other) const { return parts < other.parts; }
};

// The first MAJOR.MINOR.BUILD.PATCH number in the text; nothing when there is none.
std::optional<Version> versionIn(const std::string& text);

// How long a program has to answer --version.
constexpr std::chrono::seconds kVersionAnswerLimit{3};

// Runs `program --version` as a process tree of its own and reads the version it prints, from
// its first few KiB of output. Nothing, with `problem` set, when it cannot be run, does not answer
// within kVersionAnswerLimit or prints no version. Once it has answered or failed, the program
// and everything it started end. Its answer or its failure is kept for as long as its file stays
// the same, so a program is asked once in a run.
std::optional<Version> programVersion(const QString& program, std::string& problem);

// The program is ending: a program being asked is given up at once, and none is asked any more.
void stopAskingVersions();

// Keeps the version of a program that answered under another path before it was moved here.
void rememberProgramVersion(const QString& program, const Version& version);

}  // namespace driver_install
