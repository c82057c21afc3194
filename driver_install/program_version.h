// SPDX-License-Identifier: GPL-3.0-or-later
// Version numbers, and asking a program for its own with --version.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>

#include <QByteArray>
#include <QString>

namespace driver_install {

struct Version {
    std::array<int, 4> parts{};  // MAJOR.MINOR.BUILD.PATCH

    int major() const { return parts[0]; }
    QString text() const;       // "131.0.6778.85"
    QString buildText() const;  // "131.0.6778"
    bool operator==(const Version& other) const { return parts == other.parts; }
    bool operator<(const Version& other) const { return parts < other.parts; }
};

// The first MAJOR.MINOR.BUILD.PATCH number in the text; nothing when there is none.
std::optional<Version> versionIn(const QString& text);

// The longest text of a version: "999999.999999.999999.999999".
constexpr std::size_t kLongestVersionText = 27;

// The text is a version and nothing else, as written in an address.
std::optional<Version> versionOnly(const QString& text);

// The version on the first line of what a program printed for --version; nothing, with
// `problem` quoting the start of the output, when there is none.
std::optional<Version> versionPrinted(const QByteArray& output, QString& problem);

constexpr std::chrono::seconds kVersionAnswerLimit{3};

// The version `program --version` prints on its first line within kVersionAnswerLimit, or
// nothing with `problem` set. The program's tree is ended after; the answer is kept while the
// file stays the same. Once the program's end has begun, the program being asked is given up
// and none is asked any more.
std::optional<Version> programVersion(const QString& program, QString& problem);

// The version a program gave under its former path, before it was moved here.
void rememberProgramVersion(const QString& program, const Version& version);

}  // namespace driver_install
