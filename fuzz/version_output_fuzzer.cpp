// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes to the reading of what a program prints for --version, and of a release
// file: a version read is one the text holds and reads back the same, a problem is a short line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <QByteArray>

#include "driver_install/program_version.h"

namespace {

using driver_install::Version;

[[noreturn]] void fault(const char* what)
{
    std::fprintf(stderr, "version_output_fuzzer: %s\n", what);
    std::abort();
}

void checkVersion(const Version& version)
{
    for (const int part : version.parts)
        if (part < 0 || part > 999999)
            fault("a part of a version out of its range");
    const std::optional<Version> reread = driver_install::versionIn(version.text());
    if (!reread || !(*reread == version))
        fault("a version does not read back from its text");
    if (static_cast<std::size_t>(version.text().size()) > driver_install::kLongestVersionText)
        fault("a version's text longer than any");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray output(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QString problem;
    const std::optional<Version> printed = driver_install::versionPrinted(output, problem);
    if (printed) {
        checkVersion(*printed);
        if (!problem.isEmpty())
            fault("a version read with a problem");
        if (!output.left(output.indexOf('\n'))
                 .contains(QByteArray::fromStdString(std::to_string(printed->major()))))
            fault("a version read that the first line does not hold");
    } else {
        if (problem.isEmpty())
            fault("no version read, and no problem said");
        // The quoted output is cut to a short line.
        if (problem.size() > 256 + 64)
            fault("the problem quotes too much of the output");
        for (const QChar c : problem)
            if (c == '\n' || c == '\r')
                fault("the problem is more than one line");
    }

    const QString text = QString::fromLatin1(output);
    if (const std::optional<Version> only = driver_install::versionOnly(text)) {
        checkVersion(*only);
        if (only->text() != text)
            fault("a text read as a version alone holds more");
    }
    return 0;
}
