// SPDX-License-Identifier: GPL-3.0-or-later
// The QProcess of a tree's program, on both systems. It deletes the tree's folder if the
// program is never created.
#pragma once

#include <QProcess>
#include <QString>

namespace platform {

class TreeProcess : public QProcess {
public:
    explicit TreeProcess(const QString& folder);
    ~TreeProcess() override;
    using QProcess::setProcessState;

protected:
    const QString& folder() const { return folder_; }
    // Within start(), right after the program is created.
    virtual void programCreated() = 0;

private:
    QString folder_;
    bool created_ = false;
};

}  // namespace platform
