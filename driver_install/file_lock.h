// A lock on a file that several programs may share or one may hold alone, each program through
// its own handle, as the drivers of a cache entry share it and the pruning holds it alone. The
// file lives only while someone holds it: the last holder to let go removes it.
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
