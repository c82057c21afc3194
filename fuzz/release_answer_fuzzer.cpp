// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes to the reader of the driver store's JSON answers, per build and per
// milestone, and holds what it reads against the whole answer parsed as a value: the same driver
// where the answer is JSON within the bounds, a refusal where it is not, never a crash.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <QString>

#include "driver_install/driver_install_error.h"
#include "driver_install/release_answer.h"

namespace {

using Json = nlohmann::json;
using driver_install::DriverInstallError;
using driver_install::PublishedDriver;

const std::string kPlatform = "linux64";

[[noreturn]] void fault(const char* what)
{
    std::fprintf(stderr, "release_answer_fuzzer: %s\n", what);
    std::abort();
}

// The deepest nesting of a text that is JSON, every value of a repeated name counted. The JSON
// library takes a NUL byte for the end of its input.
std::size_t nestingOf(std::string_view text)
{
    text = text.substr(0, text.find('\0'));
    std::size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// Every value below `value`, without recursion.
std::size_t valuesBelow(const Json& value)
{
    std::size_t count = 0;
    std::vector<const Json*> left{&value};
    while (!left.empty()) {
        const Json* next = left.back();
        left.pop_back();
        if (!next->is_structured())
            continue;
        for (const Json& member : *next) {
            ++count;
            left.push_back(&member);
        }
    }
    return count;
}

const Json* memberOf(const Json& object, const char* name)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

const Json* entryOf(const Json& answer, const std::string& group, const std::string& key)
{
    const Json* groupValue = memberOf(answer, group.c_str());
    return groupValue ? memberOf(*groupValue, key.c_str()) : nullptr;
}

// "version url" as the answer names them, or nothing.
std::optional<std::string> expectedDriver(const Json* entry)
{
    if (!entry)
        return std::nullopt;
    const Json* version = memberOf(*entry, "version");
    if (!version || !version->is_string())
        return std::nullopt;
    const auto parsed =
        driver_install::versionOnly(QString::fromStdString(version->get<std::string>()));
    const Json* downloads = memberOf(*entry, "downloads");
    const Json* assets = downloads ? memberOf(*downloads, "chromedriver") : nullptr;
    if (!parsed || !assets || !assets->is_array())
        return std::nullopt;
    for (const Json& asset : *assets) {
        const Json* platform = memberOf(asset, "platform");
        const Json* url = memberOf(asset, "url");
        if (platform && platform->is_string() && *platform == kPlatform && url && url->is_string()
            && url->get_ref<const std::string&>().size() <= driver_install::kLongestZipUrl)
            return parsed->text().toStdString() + " " + url->get<std::string>();
    }
    return std::nullopt;
}

// Whole or in pieces.
template <typename Answer>
std::optional<PublishedDriver> readNotCancelled(const Answer& answer, const std::string& group,
                                                const std::string& key, QString& problem)
{
    const std::atomic<bool> notCancelled{false};
    try {
        return driver_install::readReleaseAnswer(
            answer, QString::fromStdString(group), QString::fromStdString(key),
            QString::fromStdString(kPlatform), notCancelled, problem);
    } catch (const DriverInstallError&) {
        fault("a reading not cancelled says it was");
    }
}

void check(std::string_view text, const Json& parsed, const std::string& group,
           const std::string& key)
{
    QString problem;
    const std::optional<PublishedDriver> read = readNotCancelled(text, group, key, problem);
    // As the answer comes, in pieces of a size the input picks.
    driver_install::AnswerPieces pieces(
        text.empty() ? 1 : 1 + static_cast<unsigned char>(text.front()) % 16);
    pieces.append(text.data(), text.size());
    if (pieces.size() != text.size() || pieces.whole() != text)
        fault("the pieces do not hold the answer");
    QString problemInPieces;
    const std::optional<PublishedDriver> readInPieces =
        readNotCancelled(pieces, group, key, problemInPieces);
    if (problemInPieces != problem || bool(readInPieces) != bool(read)
        || (read && (!(readInPieces->version == read->version) || readInPieces->url != read->url)))
        fault("the answer read in pieces differs from the answer read whole");
    if (!problem.isEmpty() && read)
        fault("a refused answer names a driver");
    if (parsed.is_discarded()) {
        if (problem.isEmpty())
            fault("an answer that is not JSON was taken");
        return;
    }
    if (nestingOf(text) > driver_install::kDeepestAnswerNesting) {
        if (problem.isEmpty())
            fault("an answer nested too deep was taken");
        return;
    }
    const QString tooWide =
        "the answer's entry " + QString::fromStdString(key) + " holds more than ";
    if (problem.startsWith(tooWide)) {
        // Each value but the last takes two bytes at least.
        if (text.size() < 2 * driver_install::kMostEntryValues)
            fault("an answer too short to hold that many values was refused as too wide");
        return;
    }
    if (!problem.isEmpty())
        fault("JSON within the bounds was refused");
    const Json* entry = entryOf(parsed, group, key);
    if (entry && valuesBelow(*entry) > driver_install::kMostEntryValues)
        fault("an entry with too many values was taken");
    const std::optional<std::string> expected = expectedDriver(entry);
    const std::optional<std::string> got =
        read ? std::optional<std::string>((read->version.text() + " " + read->url).toStdString())
             : std::nullopt;
    if (got != expected)
        fault("the driver read differs from the answer's");

    const std::atomic<bool> cancelled{true};
    try {
        QString ignored;
        driver_install::readReleaseAnswer(text, QString::fromStdString(group),
                                          QString::fromStdString(key),
                                          QString::fromStdString(kPlatform), cancelled, ignored);
        fault("a cancelled reading went on");
    } catch (const DriverInstallError& error) {
        if (error.cause() != DriverInstallError::Cause::Cancelled)
            fault("a cancelled reading failed as something else");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
    check(text, parsed, "builds", "131.0.6778");
    check(text, parsed, "milestones", "131");
    return 0;
}
