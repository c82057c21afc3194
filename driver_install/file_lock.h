// SPDX-License-Identifier: GPL-3.0-or-later
// A lock on a file, shared by several holders or held by one alone, between programs and within
// one (each take opens the file anew). The file lives only while someone holds it: the last
// holder to let go removes it.
#pragma once

#include <memory>

#include <QString>

namespace driver_install {

class FileLock {
public:
    enum class Kind { Shared, Alone };
    enum class Refusal { None, Held, Failed };

    // Opens or creates the file and takes the lock without waiting. Empty, with `refusal` Held,
    // while another holds it in a way that excludes this kind (or is removing it); Failed when
    // the file cannot be had at all.
    static std::unique_ptr<FileLock> take(const QString& path, Kind kind, Refusal& refusal);

    ~FileLock();  // lets go; the last holder removes the file
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    struct Handle;

private:
    FileLock(QString path, std::unique_ptr<Handle> handle);

    QString path_;
    std::unique_ptr<Handle> handle_;
};

}  // namespace driver_install
