// SPDX-License-Identifier: GPL-3.0-or-later
#include "codes/hawei.h"

#include <chrono>
#include <thread>

#include "codes/cookie_store.h"
#include "common/myignals.h"
#include "common/target_defaults.h"
#include "diagnostics/failure_log.h"
#include "engine_gui/browser_steps.h"
#include "engine_gui/dialogs.h"
#include "engine_gui/start_failure.h"
#include "platform/program_end.h"
#include "webdriver/session.h"

using namespace std::chrono_literals;

const QString HaiWei::kDefaultUrl = QString::fromUtf8(target_defaults::kUrl);
const QString HaiWei::kDefaultSelector = QString::fromUtf8(target_defaults::kSelector);
const QString HaiWei::kCheckoutSelector = QStringLiteral("#checkoutSubmit");

namespace {

constexpr auto kWorkerPageLoadTimeout = 5000s;
constexpr auto kCycleSleep = 200ms;
constexpr auto kCheckoutWait = 1s;

std::string utf8(const QString& text)
{
    return text.toStdString();
}

}  // namespace

void HaiWei::setting(const QString& newUrl, const QString& newSelector)
{
    url.set(newUrl.isEmpty() ? kDefaultUrl : newUrl);
    selector.set(newSelector.isEmpty() ? kDefaultSelector : newSelector);
}

namespace {

// Shared with the steps on the capture's thread.
struct Capture {
    std::unique_ptr<webdriver::Session> session;
    nlohmann::ordered_json cookies;
    std::exception_ptr failure;

    // Ends the session on the capture's thread, off the GUI thread.
    void fail()
    {
        failure = std::current_exception();
        session.reset();
    }
};

}  // namespace

void HaiWei::addLogin(const QString& name, QWidget* parent, Myignals* ms)
{
    // On Linux the browser ends with its thread: one thread for the whole capture.
    browser_steps::StepThread thread;
    auto capture = std::make_shared<Capture>();
    // However the capture ends, the session is destroyed on the capture's thread.
    struct DropOnCaptureThread {
        browser_steps::StepThread& thread;
        std::shared_ptr<Capture>& capture;
        ~DropOnCaptureThread()
        {
            thread.post([last = std::move(capture)] {});
        }
    } drop{thread, capture};

    const std::string target = utf8(url.get());
    const bool opened = browser_steps::runOffGuiThread(
        thread,
        [capture, target] {
            try {
                capture->session = webdriver::Session::start();
                capture->session->navigateTo(target);
            } catch (...) {
                capture->fail();
            }
        },
        parent);
    if (!opened || platform::programEnding())
        return;
    if (capture->failure) {
        diagnostics::writeFailure(QStringLiteral("the capture's browser could not be opened"),
                                  capture->failure, name);
        start_failure::tell(capture->failure, parent,
                            [ms](const QString& line) { emit ms->log_add(line); });
        return;
    }
    dialogs::inform(parent, QStringLiteral("提醒:"),
                    QStringLiteral("请在登入好账号后点击确定(不要主动关闭浏览器)"));
    if (platform::programEnding())
        return;

    bool saved = browser_steps::runOffGuiThread(
        thread,
        [capture, name] {
            try {
                capture->cookies = capture->session->getAllCookies();
                cookie_store::saveAccount(name, capture->cookies);
            } catch (...) {
                capture->fail();
            }
        },
        parent);
    if (saved && !capture->failure) {
        emit ms->log_add(QStringLiteral("账号:%1 保存成功!").arg(name));
        saved = browser_steps::runOffGuiThread(
            thread,
            [capture] {
                try {
                    capture->session->closeWindow();
                    capture->session->quit();
                } catch (...) {
                    capture->fail();
                }
            },
            parent);
    }
    if (!saved || platform::programEnding())
        return;
    if (capture->failure) {
        diagnostics::writeFailure(QStringLiteral("the login could not be saved"), capture->failure,
                                  name);
        dialogs::warn(parent, QStringLiteral("错误:"), QStringLiteral("请不要提前关闭浏览器!"));
    }
}

void HaiWei::start(const QString& name, std::shared_ptr<webdriver::Session> session, Myignals* ms)
{
    try {
        setUpSession(name, *session);
    } catch (...) {
        if (platform::programEnding())
            return;  // quit with the program
        diagnostics::writeFailure(QStringLiteral("the browser could not be logged in"),
                                  std::current_exception(), name);
        return;
    }
    bool firstStart = true;
    for (;;) {
        if (start_kg.load())
            pressCycle(name, *session, ms, firstStart);
        std::this_thread::sleep_for(kCycleSleep);
    }
}

void HaiWei::setUpSession(const QString& name, webdriver::Session& session)
{
    session.setPageLoadTimeout(kWorkerPageLoadTimeout);
    session.navigateTo(utf8(url.get()));
    session.deleteAllCookies();
    const auto cookies = cookie_store::loadAccount(name);
    for (const auto& saved : cookies) {
        nlohmann::ordered_json cookie;
        for (const char* member : {"domain", "name", "path", "value"})
            cookie[member] = saved.at(member);
        session.addCookie(cookie);
    }
    session.navigateTo(utf8(url.get()));
}

void HaiWei::pressCycle(const QString& name, webdriver::Session& session, Myignals* ms,
                        bool& firstStart)
{
    if (firstStart && logFirstStart(name, session, ms))
        firstStart = false;
    try {
        session.elementClick(session.findElement(utf8(selector.get())));
        return;
    } catch (...) {
    }
    std::this_thread::sleep_for(kCheckoutWait);
    try {
        const auto submit = session.findElement(utf8(kCheckoutSelector));
        emit ms->log_add(QStringLiteral("账号:%1 恭喜您,成功抢到!,赶紧付款吧!").arg(name));
        session.elementClick(submit);
    } catch (...) {
    }
}

// False while the button's text cannot be read; pressing goes on meanwhile.
bool HaiWei::logFirstStart(const QString& name, webdriver::Session& session, Myignals* ms)
{
    try {
        const auto button = session.findElement(utf8(selector.get()));
        const auto text = QString::fromStdString(session.getElementText(button));
        emit ms->log_add(QStringLiteral("账号:%1 现在开始点击%2按钮,祝您好运!").arg(name, text));
        return true;
    } catch (...) {
        return false;
    }
}
