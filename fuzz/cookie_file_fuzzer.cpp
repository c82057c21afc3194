// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes to the cookie store as an account's file, and writes back whatever parses
// as JSON: the written form must be pure ASCII and read back to the same value, and the store
// must accept exactly the files that hold an array of cookie objects.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include "codes/cookie_store.h"
#include "codes/json_written_form.h"

namespace {

using Json = nlohmann::ordered_json;

std::unique_ptr<QTemporaryDir> cookieDirectory;
QByteArray cookieFile;

[[noreturn]] void fault(const char* what)
{
    std::fprintf(stderr, "cookie_file_fuzzer: %s\n", what);
    std::abort();
}

void writeCookieFile(const std::uint8_t* data, std::size_t size)
{
    const int fd = ::open(cookieFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        fault("cannot write the cookie file");
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(fd, data + done, size - done);
        if (written <= 0)
            fault("cannot write the cookie file");
        done += static_cast<std::size_t>(written);
    }
    ::close(fd);
}

bool isCookieArray(const Json& value)
{
    if (!value.is_array())
        return false;
    for (const Json& cookie : value) {
        if (!cookie.is_object())
            return false;
        for (const char* member : {"domain", "name", "path", "value"}) {
            const auto found = cookie.find(member);
            if (found == cookie.end() || !found->is_string())
                return false;
        }
    }
    return true;
}

void checkWrittenForm(const Json& value)
{
    std::string written;
    try {
        written = toWrittenForm(value);
    } catch (const std::exception&) {
        fault("a parsed value could not be written");
    }
    for (const char c : written)
        if (c < 0x20 || c > 0x7E)
            fault("the written form is not printable ASCII");
    const Json reread = Json::parse(written, nullptr, false);
    if (reread.is_discarded())
        fault("the written form does not parse");
    if (reread != value)
        fault("the written form reads back to another value");
    if (toWrittenForm(reread) != written)
        fault("the written form of the value read back differs");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const QString base =
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    cookieDirectory =
        std::make_unique<QTemporaryDir>(base + QStringLiteral("/cookie_file_fuzzer-XXXXXX"));
    if (!cookieDirectory->isValid())
        fault("cannot create a cookie directory");
    cookieFile = QFile::encodeName(
        cookie_store::cookieFilePath(QStringLiteral("acc"), cookieDirectory->path()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    writeCookieFile(data, size);
    bool loaded = false;
    Json cookies;
    try {
        cookies = cookie_store::loadAccount(QStringLiteral("acc"), cookieDirectory->path());
        loaded = true;
    } catch (const cookie_store::CookieStoreError&) {
    }

    const Json parsed = Json::parse(data, data + size, nullptr, false);
    if (parsed.is_discarded()) {
        if (loaded)
            fault("a file that is not JSON was loaded");
        return 0;
    }
    if (loaded != isCookieArray(parsed))
        fault(loaded ? "a file that is not a cookie array was loaded"
                     : "a cookie array was refused");
    if (loaded && cookies != parsed)
        fault("the loaded cookies differ from the file");
    checkWrittenForm(parsed);
    return 0;
}
