// SPDX-License-Identifier: GPL-3.0-or-later
// The conversation with the driver, from the capture to the close, and the pace of pressing, as
// the recording driver on PATH sees it. Each pause measured holds only the worker's sleep.
#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "codes/cookie_store.h"
#include "tests/support/driver_record.h"
#include "tests/support/earlier_steps.h"
#include "tests/support/modal_script.h"
#include "tests/support/process_table.h"
#include "tests/support/sent_requests.h"
#include "tests/support/shell_test_main.h"
#include "tests/support/store_fixture.h"
#include "tests/support/wait_until.h"
#include "webdriver/session.h"

using namespace zorvanti;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

namespace {

constexpr int kBrowserWait = 60000;
// A worker ends every cycle by sleeping this long after the answer to the cycle's last request,
// and only then looks at the switch again.
constexpr auto kCycleSleep = 200ms;
const QString kSelector = QStringLiteral("#pro-operation > a.product-button02");

QString successLine(const QString& account)
{
    return QStringLiteral("账号:%1 恭喜您,成功抢到!,赶紧付款吧!").arg(account);
}

QString findElement(const QString& selector)
{
    return QStringLiteral("Find Element ")
           + QString::fromStdString(
               Json{{"using", "css selector"}, {"value", selector.toStdString()}}.dump());
}

long long millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// A login as the browser returned it, every member kept, its session cookie long expired.
Json expiredLogin(const Json& cookies)
{
    const long long anHourAgo = QDateTime::currentSecsSinceEpoch() - 3600;
    Json saved = Json::array();
    for (const Json& cookie : cookies) {
        saved.push_back({{"domain", cookie["domain"]},
                         {"expiry", anHourAgo},
                         {"httpOnly", true},
                         {"name", cookie["name"]},
                         {"path", cookie["path"]},
                         {"sameSite", "Strict"},
                         {"secure", false},
                         {"value", cookie["value"]}});
    }
    return saved;
}

}  // namespace

class DriverConversationTest : public QObject {
    Q_OBJECT

    RecordingDriverOnPath recorder_;
    StoreFixture store_;
    QTemporaryDir workDir_;
    QStringList accounts_;  // in launch order
    std::vector<pid_t> launched_;
    pid_t captureDriver_ = 0;

    // Every log line with the moment it was emitted, on whichever thread emitted it.
    mutable std::mutex linesMutex_;
    std::vector<std::pair<QString, Clock::time_point>> lines_;

    std::vector<Clock::time_point> emittedAt(const QString& line) const
    {
        std::lock_guard<std::mutex> lock(linesMutex_);
        std::vector<Clock::time_point> times;
        for (const auto& [text, at] : lines_)
            if (text == line)
                times.push_back(at);
        return times;
    }

    std::vector<DriverRequest> requestsOfAccount(int index) const
    {
        return requestsOf(recorder_.sessionCommands(), launched_.at(index));
    }

    // A cycle's last request: a click, or a checkout button that is not there.
    static bool endsCycle(const DriverRequest& request)
    {
        return request.command() == "Element Click"
               || (request.shown() == findElement(QStringLiteral("#checkoutSubmit"))
                   && request.status != 0 && request.status != 200);
    }

    // Whether the worker whose last request this is may have looked at the switch before
    // `moment` (less `slack`) without a request of that look having reached its driver yet.
    static bool mayHaveLookedBefore(const DriverRequest& last, Clock::time_point moment,
                                    std::chrono::milliseconds slack)
    {
        return last.status != 0 && endsCycle(last) && moment - last.answered >= kCycleSleep - slack;
    }

    std::vector<DriverRequest> lastRequests() const
    {
        std::vector<DriverRequest> last;
        for (int i = 0; i < accounts_.size(); ++i)
            last.push_back(requestsOfAccount(i).back());
        return last;
    }

    // Switches the workers off when none is about to wake, so that each one's next look sees it
    // off and no request follows its cycle; if one was missed, on and off again.
    bool pauseBetweenCycles()
    {
        const auto switchedOffInTime = [this] {
            auto last = lastRequests();
            const auto now = Clock::now();
            for (const auto& request : last)
                if (mayHaveLookedBefore(request, now, 50ms))
                    return false;
            QTest::mouseClick(ui_main->bt_start, Qt::LeftButton);
            const auto off = Clock::now();
            last = lastRequests();
            for (const auto& request : last) {
                if (mayHaveLookedBefore(request, off, 0ms)) {
                    QTest::mouseClick(ui_main->bt_start, Qt::LeftButton);
                    return false;
                }
            }
            return true;
        };
        const auto everyCycleEnded = [this] {
            const auto last = lastRequests();
            return std::all_of(last.begin(), last.end(), [](const DriverRequest& request) {
                return request.status != 0 && endsCycle(request);
            });
        };
        return waitUntil(switchedOffInTime, std::chrono::milliseconds(kBrowserWait))
               && waitUntil(everyCycleEnded, std::chrono::milliseconds(kBrowserWait));
    }

    // What follows the set-up: New Session and the requests of set-up come first.
    std::vector<DriverRequest> afterSetUp(int index) const
    {
        auto requests = requestsOfAccount(index);
        int navigations = 0;
        auto it = requests.begin();
        while (it != requests.end() && navigations < 2)
            navigations += (it++)->command() == "Navigate To";
        return std::vector<DriverRequest>(it, requests.end());
    }

    // The first requests of the account's session, New Session without its body.
    QStringList setUpShown(int index, int count) const
    {
        QStringList shown = shownAll(requestsOfAccount(index)).mid(0, count);
        if (!shown.isEmpty())
            shown.first() = shown.first().section(' ', 0, 1);
        return shown;
    }

private slots:
    void initTestCase()
    {
        QObject::connect(
            ms, &Myignals::log_add, ms,
            [this](const QString& line) {
                std::lock_guard<std::mutex> lock(linesMutex_);
                lines_.emplace_back(line, Clock::now());
            },
            Qt::DirectConnection);
        QVERIFY(QDir(workDir_.path()).mkdir("cookies"));
        QVERIFY(QDir::setCurrent(workDir_.path()));
        store_.setSaleOpen(false);
    }

    void capture()
    {
        const QString login = QString::fromStdString(store_.loginUrl("carol"));
        ui_main->ed_url->setText(login);
        ModalScript script;
        script.then(ModalScript::enterText("carol"));
        script.then(ModalScript::pressOk());
        QTest::mouseClick(ui_main->bt_add, Qt::LeftButton);
        QCOMPARE(script.seen().size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(ownDescendantsNamed("chrom").empty(), 20000);

        const auto requests = recorder_.sessionCommands();
        QCOMPARE(driversInStartOrder(requests).size(), size_t(1));
        captureDriver_ = requests.front().driver;
        QStringList table = shownAll(requests);
        QVERIFY(table.first().startsWith("New Session "));
        table.first() = "New Session";
        const QString navigate =
            "Navigate To " + QString::fromStdString(Json{{"url", login.toStdString()}}.dump());
        QCOMPARE(table, (QStringList{"New Session", navigate, "Get All Cookies", "Close Window",
                                     "Delete Session"}));
    }

    // Exactly four members of every saved cookie go on, in this order; an expiry that has passed
    // therefore costs nothing, and the worker is logged in.
    void workerSetUp()
    {
        NEEDS_EARLIER_STEP("capture", captureDriver_ != 0);
        cookie_store::saveAccount("alice", expiredLogin(store_.cookiesOf("alice")));
        cookie_store::saveAccount("bob", store_.cookiesOf("bob"));
        accounts_ = cookie_store::listAccounts();
        QCOMPARE(accounts_.size(), 3);
        const QString product = QString::fromStdString(store_.productUrl());
        ui_main->ed_url->setText(product);
        ui_main->ed_css->setText(kSelector);
        std::vector<int> loadsBefore;  // the capture's browser was logged in too
        for (const QString& account : accounts_)
            loadsBefore.push_back(store_.loggedInLoads(account.toStdString()));
        QTest::mouseClick(ui_main->bt_openWeb, Qt::LeftButton);
        QCOMPARE(driver->size(), size_t(3));
        for (int i = 0; i < accounts_.size(); ++i)
            QTRY_COMPARE_WITH_TIMEOUT(store_.loggedInLoads(accounts_[i].toStdString()),
                                      loadsBefore[i] + 1, kBrowserWait);

        // One browser after the other, in entry order: the session list in the drivers' order.
        auto drivers = driversInStartOrder(recorder_.sessionCommands());
        QCOMPARE(drivers.size(), size_t(4));
        QCOMPARE(drivers.front(), captureDriver_);
        for (const auto& session : *driver)
            launched_.push_back(static_cast<pid_t>(session->driverTreeId()));
        QCOMPARE(std::vector<pid_t>(drivers.begin() + 1, drivers.end()), launched_);
        const QString navigate =
            "Navigate To " + QString::fromStdString(Json{{"url", product.toStdString()}}.dump());
        for (int i = 0; i < accounts_.size(); ++i) {
            QStringList expected{"New Session", R"(Set Timeouts {"pageLoad":5000000})", navigate,
                                 "Delete All Cookies"};
            for (const Json& saved : cookie_store::loadAccount(accounts_[i])) {
                const Json cookie{{"domain", saved["domain"]},
                                  {"name", saved["name"]},
                                  {"path", saved["path"]},
                                  {"value", saved["value"]}};
                expected << "Add Cookie " + QString::fromStdString(Json{{"cookie", cookie}}.dump());
            }
            expected << navigate;
            // A request is written down once its answer is in.
            QTRY_COMPARE_WITH_TIMEOUT(setUpShown(i, expected.size()), expected, kBrowserWait);
        }
    }

    // Once the first-start line has its text, every cycle is one Find Element and one click,
    // and no session presses more than five times a second.
    void pressingCycleAndPace()
    {
        NEEDS_EARLIER_STEP("workerSetUp", launched_.size() == 3 && !hw->start_kg);
        QTest::mouseClick(ui_main->bt_start, Qt::LeftButton);
        for (const QString& account : accounts_)
            QTRY_VERIFY_WITH_TIMEOUT(store_.buyClicks(account.toStdString()) >= 8, kBrowserWait);
        QVERIFY(pauseBetweenCycles());

        for (int i = 0; i < accounts_.size(); ++i) {
            const auto requests = afterSetUp(i);
            QVERIFY(requests.size() >= 2 + 2 * 8);
            const QStringList shown = shownAll(requests);
            QCOMPARE(shown.mid(0, 2), (QStringList{findElement(kSelector), "Get Element Text"}));
            for (int at = 2; at + 1 < shown.size(); at += 2) {
                QCOMPARE(shown[at], findElement(kSelector));
                QCOMPARE(shown[at + 1], QStringLiteral("Element Click {}"));
            }
            // Each cycle sleeps 0.2 s between a click's answer and the next cycle's first request.
            for (size_t at = 3; at + 1 < requests.size(); at += 2) {
                const long long slept =
                    millisecondsBetween(requests[at].answered, requests[at + 1].at);
                QVERIFY2(slept >= kCycleSleep.count(),
                         qPrintable(QStringLiteral("%1: %2 ms").arg(accounts_[i]).arg(slept)));
            }
        }
        // A press reaches the store, then its click is answered, then the cycle sleeps.
        for (const QString& account : accounts_) {
            const auto tabs = store_.pressTimesOf(account.toStdString());
            QCOMPARE(tabs.size(), size_t(1));
            const auto& times = tabs.begin()->second;
            for (size_t k = 1; k < times.size(); ++k)
                QVERIFY2(times[k] - times[k - 1] >= 199ms,
                         qPrintable(QStringLiteral("%1: press %2 came %3 ms after the one before")
                                        .arg(account)
                                        .arg(k)
                                        .arg(millisecondsBetween(times[k - 1], times[k]))));
        }
    }

    // On the order page the press fails; a second later the worker finds the submit button,
    // logs the success line and only then clicks it.
    void checkoutFallback()
    {
        NEEDS_EARLIER_STEP("pressingCycleAndPace",
                           launched_.size() == 3 && !hw->start_kg && store_.buyClicks("alice") > 0);
        store_.setSaleOpen(true);
        QTest::mouseClick(ui_main->bt_start, Qt::LeftButton);
        for (const QString& account : accounts_)
            QTRY_COMPARE_WITH_TIMEOUT(store_.orderSubmissions(account.toStdString()), 1,
                                      kBrowserWait);

        const QString checkout = findElement(QStringLiteral("#checkoutSubmit"));
        for (int i = 0; i < accounts_.size(); ++i) {
            // The first submit button found, and the click after it, which is written down once
            // the order page has answered.
            std::vector<DriverRequest> requests;
            size_t found = 0;
            const auto submitClickRecorded = [&] {
                requests = afterSetUp(i);
                found = 0;
                while (found < requests.size()
                       && !(requests[found].shown() == checkout && requests[found].status == 200))
                    ++found;
                return found > 0 && found + 1 < requests.size();
            };
            QTRY_VERIFY_WITH_TIMEOUT(submitClickRecorded(), kBrowserWait);
            const DriverRequest& failedPress = requests[found - 1];
            const DriverRequest& submitClick = requests[found + 1];
            QCOMPARE(failedPress.shown(), findElement(kSelector));
            QVERIFY(failedPress.status != 200);
            QCOMPARE(submitClick.shown(), QStringLiteral("Element Click {}"));

            const long long waited = millisecondsBetween(failedPress.answered, requests[found].at);
            QVERIFY2(waited >= 1000, qPrintable(QString::number(waited)));
            const auto logged = emittedAt(successLine(accounts_[i]));
            QVERIFY(!logged.empty());
            QVERIFY2(
                requests[found].at < logged.front() && logged.front() < submitClick.at,
                "the success line is logged between finding the submit button and clicking it");
        }
    }

    // The order is read where it is decided, as the requests leave this process: each goes to a
    // driver of its own, and the drivers read them in whichever order their threads happen to run.
    void closeDeletesEverySessionInListOrder()
    {
        NEEDS_EARLIER_STEP("checkoutFallback", launched_.size() == 3 && hw->start_kg);
        QVERIFY(pauseBetweenCycles());
        const std::size_t sentBefore = sentRequestLines().size();
        QVERIFY(window_main->close());
        QTRY_VERIFY_WITH_TIMEOUT(ownDescendantsNamed("chrom").empty(), 20000);

        std::map<std::string, QString> accountOfSession;  // "/session/ID" -> account
        std::map<QString, int> deletions;
        for (const auto& request : recorder_.sessionCommands()) {
            const auto launched = std::find(launched_.begin(), launched_.end(), request.driver);
            if (request.command() == "Delete Session" && launched != launched_.end()) {
                const QString account = accounts_.at(int(launched - launched_.begin()));
                accountOfSession[request.path] = account;
                ++deletions[account];
            }
        }
        for (const QString& account : accounts_)
            QCOMPARE(deletions[account], 1);

        QStringList deletedInOrder;
        const auto sent = sentRequestLines();
        const std::string deleteSession = "DELETE ";
        for (std::size_t at = sentBefore; at < sent.size(); ++at) {
            if (sent[at].rfind(deleteSession, 0) != 0)
                continue;
            const std::string path =
                sent[at].substr(deleteSession.size(),
                                sent[at].find(' ', deleteSession.size()) - deleteSession.size());
            if (const auto found = accountOfSession.find(path); found != accountOfSession.end())
                deletedInOrder << found->second;
        }
        QCOMPARE(deletedInOrder, accounts_);
    }
};

ZORVANTI_SHELL_TEST_MAIN(DriverConversationTest)
#include "test_driver_conversation.moc"
