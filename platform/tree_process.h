// What the process trees of both systems share: the QProcess of a tree's program, which owns the
// tree's folder until the program has been created (a tree that never started leaves no folder)
// and hands the moment of its creation to the system's half, before the program can run.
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
    // From within start(), right after the program has been created.
    virtual void programCreated() = 0;

private:
    QString folder_;
    bool created_ = false;
};

}  // namespace platform
