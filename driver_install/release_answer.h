// SPDX-License-Identifier: GPL-3.0-or-later
// A JSON answer of Chrome for Testing read for one driver: once, front to back, keeping nothing
// but the driver's version and the address of its zip.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "driver_install/program_version.h"

namespace driver_install {

// Deeper than this the answer is refused anywhere: a real one nests six deep.
constexpr std::size_t kDeepestAnswerNesting = 64;
// More values than this within the entry read refuse the answer: a real entry holds about 50.
constexpr std::size_t kMostEntryValues = 4096;
// A longer string is no address of a zip.
constexpr std::size_t kLongestZipUrl = 4096;

struct PublishedDriver {
    Version version;
    QString url;  // of the zip, as the answer names it
};

// An answer as it came, in pieces that are never moved: growing it copies nothing.
class AnswerPieces {
public:
    explicit AnswerPieces(std::size_t pieceSize = 256 * 1024) : pieceSize_(pieceSize) {}
    void clear()
    {
        pieces_.clear();
        size_ = 0;
    }
    void append(const char* data, std::size_t size);
    std::size_t size() const { return size_; }
    std::string whole() const;
    const std::vector<std::string>& pieces() const { return pieces_; }

private:
    std::size_t pieceSize_;
    std::size_t size_ = 0;
    std::vector<std::string> pieces_;
};

// answer[group][key] = {"version": V, "downloads": {"chromedriver": [{"platform": P, "url": U},
// ...]}}: V, and U of the first asset for `platform`; nothing when the answer names no such
// driver. Where a name repeats, its last value holds. Nothing, with `problem` set, for text that
// is not JSON, nesting past kDeepestAnswerNesting anywhere or more than kMostEntryValues values
// within the entry. `cancelled` is looked at as the answer is read: once it is seen, throws
// DriverInstallError (Cancelled) "fetch cancelled: the answer was being read".
std::optional<PublishedDriver> readReleaseAnswer(std::string_view answer, const QString& group,
                                                 const QString& key, const QString& platform,
                                                 const std::atomic<bool>& cancelled,
                                                 QString& problem);
std::optional<PublishedDriver> readReleaseAnswer(const AnswerPieces& answer, const QString& group,
                                                 const QString& key, const QString& platform,
                                                 const std::atomic<bool>& cancelled,
                                                 QString& problem);

}  // namespace driver_install
