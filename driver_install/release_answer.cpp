// SPDX-License-Identifier: GPL-3.0-or-later
#include "driver_install/release_answer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver_install/driver_install_error.h"

namespace driver_install {

namespace {

using Json = nlohmann::json;

constexpr std::uint64_t kEventsBetweenCancelLooks = 1024;

// What a value is to the reader, by where it stands.
enum class Role { Other, Root, Group, Entry, Version, Downloads, Assets, Asset, Platform, Url };

// Follows the answer as nlohmann::json's SAX events, holding the open containers and the few
// strings of answer[group][key], as the library's strings; they become text once, in result().
class EntryReader {
public:
    EntryReader(const std::string& group, const std::string& key, const std::string& platform,
                const std::atomic<bool>& cancelled)
        : group_(group), key_(key), platform_(platform), cancelled_(cancelled)
    {
        open_.reserve(kDeepestAnswerNesting);
    }

    // The SAX interface; false ends the reading.
    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(Json::number_integer_t) { return scalar(); }
    bool number_unsigned(Json::number_unsigned_t) { return scalar(); }
    bool number_float(Json::number_float_t, const std::string&) { return scalar(); }
    bool binary(Json::binary_t&) { return scalar(); }
    bool string(std::string& text);
    bool start_object(std::size_t) { return openContainer(false); }
    bool start_array(std::size_t) { return openContainer(true); }
    bool key(std::string& name);
    bool end_object() { return closeContainer(); }
    bool end_array() { return closeContainer(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&)
    {
        problem_ = "the answer is not JSON";
        return false;
    }

    bool cancelledSeen() const { return cancelledSeen_; }
    // Of an answer read to its end: the driver, or nothing; nothing, with `problem` set, for an
    // answer that is no good.
    std::optional<PublishedDriver> result(QString& problem) const;

private:
    struct Container {
        Role role;
        bool array;
        bool entry;  // answer[group][key], whatever it holds
    };

    bool goesOn();
    bool beginValue(Role& role);
    bool scalar()
    {
        Role role = Role::Other;
        return beginValue(role);
    }
    bool openContainer(bool array);
    bool closeContainer();
    Role roleOfNextValue() const;
    Role roleOfMember(const std::string& name) const;
    void forget(Role role);

    const std::string& group_;
    const std::string& key_;
    const std::string& platform_;
    const std::atomic<bool>& cancelled_;

    std::vector<Container> open_;
    Role memberRole_ = Role::Other;  // of the value after the last key
    std::size_t entryValues_ = 0;
    bool insideEntry_ = false;
    std::uint64_t events_ = 0;
    bool cancelledSeen_ = false;
    std::string problem_;

    std::optional<std::string> version_;
    std::optional<std::string> url_;  // of the first asset for the platform
    bool assetForPlatform_ = false;
    std::optional<std::string> assetUrl_;
};

bool EntryReader::goesOn()
{
    if (events_++ % kEventsBetweenCancelLooks == 0 && cancelled_.load()) {
        cancelledSeen_ = true;
        return false;
    }
    return true;
}

Role EntryReader::roleOfMember(const std::string& name) const
{
    switch (open_.back().role) {
        case Role::Root:
            return name == group_ ? Role::Group : Role::Other;
        case Role::Group:
            return name == key_ ? Role::Entry : Role::Other;
        case Role::Entry:
            return name == "version"     ? Role::Version
                   : name == "downloads" ? Role::Downloads
                                         : Role::Other;
        case Role::Downloads:
            return name == "chromedriver" ? Role::Assets : Role::Other;
        case Role::Asset:
            return name == "platform" ? Role::Platform : name == "url" ? Role::Url : Role::Other;
        default:
            return Role::Other;
    }
}

Role EntryReader::roleOfNextValue() const
{
    if (open_.empty())
        return Role::Root;
    if (open_.back().array)
        return open_.back().role == Role::Assets ? Role::Asset : Role::Other;
    return memberRole_;
}

// A value of this role begins: what an earlier one of the same name gave no longer holds.
void EntryReader::forget(Role role)
{
    switch (role) {
        case Role::Group:
        case Role::Entry:
            version_.reset();
            url_.reset();
            break;
        case Role::Version:
            version_.reset();
            break;
        case Role::Downloads:
        case Role::Assets:
            url_.reset();
            break;
        case Role::Asset:
            assetForPlatform_ = false;
            assetUrl_.reset();
            break;
        case Role::Platform:
            assetForPlatform_ = false;
            break;
        case Role::Url:
            assetUrl_.reset();
            break;
        default:
            break;
    }
}

bool EntryReader::beginValue(Role& role)
{
    if (!goesOn())
        return false;
    role = roleOfNextValue();
    if (insideEntry_ && ++entryValues_ > kMostEntryValues) {
        problem_ = "the answer's entry " + key_ + " holds more than "
                   + std::to_string(kMostEntryValues) + " values";
        return false;
    }
    forget(role);
    return true;
}

bool EntryReader::string(std::string& text)
{
    Role role = Role::Other;
    if (!beginValue(role))
        return false;
    if (role == Role::Version && text.size() <= kLongestVersionText)
        version_ = text;
    else if (role == Role::Platform)
        assetForPlatform_ = text == platform_;
    else if (role == Role::Url && text.size() <= kLongestZipUrl)
        assetUrl_ = text;
    return true;
}

bool EntryReader::key(std::string& name)
{
    if (!goesOn())
        return false;
    memberRole_ = roleOfMember(name);
    return true;
}

bool EntryReader::openContainer(bool array)
{
    Role role = Role::Other;
    if (!beginValue(role))
        return false;
    if (open_.size() >= kDeepestAnswerNesting) {
        problem_ =
            "the answer nests deeper than " + std::to_string(kDeepestAnswerNesting) + " levels";
        return false;
    }
    const bool entry = role == Role::Entry;
    if (entry) {
        insideEntry_ = true;
        entryValues_ = 0;
    }
    // What is read stands in objects, and in the one array of assets; anything else in their
    // place holds nothing of it.
    if (array != (role == Role::Assets))
        role = Role::Other;
    open_.push_back({role, array, entry});
    return true;
}

bool EntryReader::closeContainer()
{
    if (!goesOn())
        return false;
    const Container closed = open_.back();
    open_.pop_back();
    if (closed.entry)
        insideEntry_ = false;
    if (closed.role == Role::Asset && assetForPlatform_ && assetUrl_ && !url_)
        url_ = assetUrl_;
    return true;
}

std::optional<PublishedDriver> EntryReader::result(QString& problem) const
{
    if (!problem_.empty()) {
        problem = QString::fromStdString(problem_);
        return std::nullopt;
    }
    if (!version_ || !url_)
        return std::nullopt;
    const std::optional<Version> version = versionOnly(QString::fromStdString(*version_));
    if (!version)
        return std::nullopt;
    return PublishedDriver{*version, QString::fromStdString(*url_)};
}

// The characters of the pieces one after another, for the JSON library.
class PiecesIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    PiecesIterator(const std::vector<std::string>& pieces, std::size_t piece)
        : pieces_(&pieces), piece_(piece)
    {
        skipEmpty();
    }
    reference operator*() const { return (*pieces_)[piece_][offset_]; }
    PiecesIterator& operator++()
    {
        if (++offset_ == (*pieces_)[piece_].size()) {
            ++piece_;
            offset_ = 0;
            skipEmpty();
        }
        return *this;
    }
    PiecesIterator operator++(int)
    {
        PiecesIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const PiecesIterator& other) const
    {
        return piece_ == other.piece_ && offset_ == other.offset_;
    }
    bool operator!=(const PiecesIterator& other) const { return !(*this == other); }

private:
    void skipEmpty()
    {
        while (piece_ < pieces_->size() && (*pieces_)[piece_].empty())
            ++piece_;
    }

    const std::vector<std::string>* pieces_;
    std::size_t piece_;
    std::size_t offset_ = 0;
};

[[noreturn]] void failCancelled()
{
    throw DriverInstallError(DriverInstallError::Cause::Cancelled,
                             QStringLiteral("fetch cancelled: the answer was being read"));
}

template <typename Iterator>
std::optional<PublishedDriver> readBetween(Iterator begin, Iterator end, const QString& group,
                                           const QString& key, const QString& platform,
                                           const std::atomic<bool>& cancelled, QString& problem)
{
    if (cancelled)
        failCancelled();
    const std::string groupName = group.toStdString();
    const std::string keyName = key.toStdString();
    const std::string platformName = platform.toStdString();
    EntryReader reader(groupName, keyName, platformName, cancelled);
    Json::sax_parse(begin, end, &reader);
    if (reader.cancelledSeen())
        failCancelled();
    return reader.result(problem);
}

}  // namespace

void AnswerPieces::append(const char* data, std::size_t size)
{
    size_ += size;
    while (size > 0) {
        if (pieces_.empty() || pieces_.back().size() == pieceSize_) {
            pieces_.emplace_back();
            pieces_.back().reserve(std::min(size, pieceSize_));
        }
        std::string& last = pieces_.back();
        const std::size_t taken = std::min(size, pieceSize_ - last.size());
        // Grows a small first piece as a string grows, to the piece's size at most.
        if (last.capacity() < last.size() + taken)
            last.reserve(std::min(pieceSize_, std::max(last.size() + taken, 2 * last.capacity())));
        last.append(data, taken);
        data += taken;
        size -= taken;
    }
}

std::string AnswerPieces::whole() const
{
    std::string text;
    for (const std::string& piece : pieces_)
        text += piece;
    return text;
}

std::optional<PublishedDriver> readReleaseAnswer(const AnswerPieces& answer, const QString& group,
                                                 const QString& key, const QString& platform,
                                                 const std::atomic<bool>& cancelled,
                                                 QString& problem)
{
    const std::vector<std::string>& pieces = answer.pieces();
    return readBetween(PiecesIterator(pieces, 0), PiecesIterator(pieces, pieces.size()), group, key,
                       platform, cancelled, problem);
}

std::optional<PublishedDriver> readReleaseAnswer(std::string_view answer, const QString& group,
                                                 const QString& key, const QString& platform,
                                                 const std::atomic<bool>& cancelled,
                                                 QString& problem)
{
    return readBetween(answer.begin(), answer.end(), group, key, platform, cancelled, problem);
}

}  // namespace driver_install
