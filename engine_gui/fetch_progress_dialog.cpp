// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine_gui/fetch_progress_dialog.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include "engine_gui/dialogs.h"
#include "engine_gui/start_failure.h"
#include "platform/program_end.h"

namespace {

constexpr int kPollMilliseconds = 100;

QString megabytes(std::int64_t bytes)
{
    return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1);
}

}  // namespace

FetchProgressDialog::FetchProgressDialog(std::shared_ptr<driver_install::FetchProgress> progress,
                                         QWidget* parent)
    : QProgressDialog(parent), progress_(std::move(progress)), poll_(new QTimer(this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("下载浏览器驱动"));
    setWindowModality(Qt::NonModal);
    setCancelButtonText(QStringLiteral("取消"));
    setAutoClose(false);
    setAutoReset(false);
    setMinimumDuration(0);
    setMinimumWidth(420);
    setRange(0, 0);
    connect(this, &QProgressDialog::canceled, this, &FetchProgressDialog::cancelFetch);
    connect(poll_, &QTimer::timeout, this, &FetchProgressDialog::follow);
    poll_->start(kPollMilliseconds);
    follow();
}

void FetchProgressDialog::reject()
{
    cancelFetch();
    QProgressDialog::reject();
}

// The dialog stays until the fetch has ended.
void FetchProgressDialog::cancelFetch()
{
    progress_->cancelled = true;
    setLabelText(QStringLiteral("正在取消下载..."));
}

void FetchProgressDialog::follow()
{
    if (progress_->ended) {
        poll_->stop();
        close();
        return;
    }
    if (progress_->cancelled)
        return;
    const std::int64_t received = progress_->received;
    const std::int64_t total = progress_->total;
    const QString browser = start_failure::shownBrowser(progress_->product);
    const QString what = QStringLiteral("用于%1%2的chromedriver(%3)")
                             .arg(browser, progress_->browser, progress_->platform);
    if (total > 0) {
        setRange(0, 1000);
        setValue(static_cast<int>(std::min<std::int64_t>(received, total) * 1000 / total));
        setLabelText(QStringLiteral("正在下载与%1匹配的驱动程序:\n%2\n%3 MB / %4 MB")
                         .arg(browser, what, megabytes(received), megabytes(total)));
    } else {
        setRange(0, 0);
        setLabelText(QStringLiteral("正在下载与%1匹配的驱动程序:\n%2\n%3 MB")
                         .arg(browser, what, megabytes(received)));
    }
}

void FetchProgressObserver::fetchStarted(std::shared_ptr<driver_install::FetchProgress> progress)
{
    QPointer<QWidget> parent(parent_);
    const auto show = [progress, parent] {
        if (progress->ended || platform::programEnding())
            return;
        dialogs::showWithoutWaiting(new FetchProgressDialog(progress, parent));
    };
    QCoreApplication* application = QCoreApplication::instance();
    if (QThread::currentThread() == application->thread())
        show();
    else
        QMetaObject::invokeMethod(application, show, Qt::QueuedConnection);
}
