// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/tree_process.h"

#include "platform/files.h"
#include "platform/process_tree.h"

namespace platform {

TreeProcess::TreeProcess(const QString& folder) : folder_(folder)
{
    QObject::connect(
        this, &QProcess::stateChanged, this,
        [this](QProcess::ProcessState state) {
            if (state != QProcess::Running)
                return;
            created_ = true;
            programCreated();
        },
        Qt::DirectConnection);
}

TreeProcess::~TreeProcess()
{
    if (!created_)
        removeFolder(folder_);
}

void reap(QProcess& process, std::chrono::milliseconds bound)
{
    if (process.state() == QProcess::NotRunning || process.waitForFinished(int(bound.count())))
        return;
    if (!programRunning(treeId(process)))
        static_cast<TreeProcess&>(process).setProcessState(QProcess::NotRunning);
}

}  // namespace platform
