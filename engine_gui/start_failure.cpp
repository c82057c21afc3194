// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine_gui/start_failure.h"

#include <optional>

#include <QCoreApplication>
#include <QDir>

#include "diagnostics/failure_log.h"
#include "driver_install/browser_install.h"
#include "driver_install/driver_install_error.h"
#include "engine_gui/dialogs.h"

namespace start_failure {

namespace {

using driver_install::DriverInstallError;
using Cause = DriverInstallError::Cause;

// The resolver's reason, as the driver's start failure carries it.
std::optional<DriverInstallError> driverProblemIn(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const DriverInstallError& problem) {
        return problem;
    } catch (const std::nested_exception& wrapper) {
        try {
            wrapper.rethrow_nested();
        } catch (const DriverInstallError& problem) {
            return problem;
        } catch (...) {
        }
    } catch (...) {
    }
    return std::nullopt;
}

QString whatFailed(Cause cause)
{
    switch (cause) {
        case Cause::DownloadFailed:
            return QStringLiteral("驱动程序没能下载");
        case Cause::DriverUnusable:
            return QStringLiteral("下载的驱动程序不能用");
        case Cause::CacheUnusable:
            return QStringLiteral("驱动程序没能保存");
        default:
            return QStringLiteral("没能查到它的驱动程序");
    }
}

QString whereTheReasonIs()
{
    const QString file = diagnostics::logFilePath();
    if (file.isEmpty())
        return QStringLiteral("详细原因没能写进日志文件:当前文件夹和用户数据文件夹都不能写入");
    return QStringLiteral("详细原因写在这个文件里:\n%1").arg(file);
}

QString noDriverBox(const DriverInstallError& problem)
{
    const QString version = problem.browser();
    const QString folder =
        problem.folder().isEmpty() ? QCoreApplication::applicationDirPath() : problem.folder();
    return QStringLiteral(
               "没有与%1%2匹配的驱动程序:%3!\n"
               "请检查网络或代理设置后再试,或者自己把主版本号为%4的%5放到这个文件夹里:\n"
               "%6\n%7")
        .arg(shownBrowser(problem.product()), version, whatFailed(problem.cause()),
             version.section(QLatin1Char('.'), 0, 0), driver_install::driverFileName(),
             QDir::toNativeSeparators(folder), whereTheReasonIs());
}

}  // namespace

Notice noticeFor(std::exception_ptr failure)
{
    const std::optional<DriverInstallError> problem = driverProblemIn(failure);
    if (problem && problem->cause() == Cause::Cancelled)
        return {true, QStringLiteral("已取消下载驱动程序,浏览器没有启动!")};
    if (!problem || problem->cause() == Cause::NoBrowser || problem->cause() == Cause::OldBrowser)
        return {false, QStringLiteral("您没有安装Google浏览器或者版本低于86")};
    return {false, noDriverBox(*problem)};
}

void tell(std::exception_ptr failure, QWidget* parent,
          const std::function<void(const QString&)>& log)
{
    const Notice notice = noticeFor(failure);
    if (notice.cancelled)
        log(notice.text);
    else
        dialogs::warn(parent, QStringLiteral("错误:"), notice.text);
}

QString shownBrowser(const QString& product)
{
    return product == "Chromium" ? QStringLiteral("Chromium浏览器")
                                 : QStringLiteral("Google浏览器");
}

}  // namespace start_failure
