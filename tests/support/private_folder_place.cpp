// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/private_folder_place.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/files.h"

namespace {

// Gives a variable of this process a value until its end, then the one it had (or none).
class ScopedVariable {
public:
    ScopedVariable(const char* name, const QString& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), earlier_(qgetenv(name))
    {
        qputenv(name_, QFile::encodeName(value));
    }
    ~ScopedVariable()
    {
        if (had_)
            qputenv(name_, earlier_);
        else
            qunsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    bool had_;
    QByteArray earlier_;
};

}  // namespace

QString privateFolderPlace(const QString& temporary, const QString& runtime, const QString& workDir)
{
    // The program makes a relative TMPDIR absolute against its working directory first.
    const QString absolute = temporary.isEmpty() || QDir::isAbsolutePath(temporary)
                                 ? temporary
                                 : QDir(workDir).absoluteFilePath(temporary);
    const ScopedVariable temporaryVariable("TMPDIR", absolute);
    const ScopedVariable runtimeVariable("XDG_RUNTIME_DIR", runtime);
    // The trees' folders are named so; the name's length decides where one fits.
    QString error;
    const QString folder = platform::createPrivateFolder(QStringLiteral("zorvanti-"), error);
    if (folder.isEmpty())
        return {};
    platform::removeFolder(folder);
    return QFileInfo(folder).path();
}
