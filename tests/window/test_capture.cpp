// SPDX-License-Identifier: GPL-3.0-or-later
// Adding an account: the name dialog, a login made by hand in the capture's browser, and the
// cookie file it leaves; then the whole road from an empty cookies directory to the checkout.
#include <csignal>

#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QMainWindow>
#include <QtTest>

#include "codes/cookie_store.h"
#include "codes/json_written_form.h"
#include "tests/support/modal_script.h"
#include "tests/support/process_table.h"
#include "tests/support/shell_test_main.h"
#include "tests/support/shown_dialogs.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/store_fixture.h"

using namespace zorvanti;
using namespace shown;

namespace {

constexpr int kBrowserWait = 60000;

QString savedLine(const QString& name)
{
    return QStringLiteral("账号:%1 保存成功!").arg(name);
}

bool nothingOfTheBrowserLeft()
{
    return ownDescendantsNamed("chrom").empty();
}

void killBrowserMainProcesses()
{
    for (const auto& browser : ownBrowserMainProcesses())
        ::kill(browser.pid, SIGTERM);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class CaptureTest : public QObject {
    Q_OBJECT

    StdoutCapture output_;
    StoreFixture store_;

    // A fresh working directory, with or without its cookies directory.
    QTemporaryDir* enterNewWorkingDirectory(bool withCookies)
    {
        auto* dir = new QTemporaryDir;
        dir->setAutoRemove(true);
        if (withCookies)
            QDir(dir->path()).mkdir("cookies");
        QDir::setCurrent(dir->path());
        return dir;
    }

    // Clicks the add button with the dialogs answered by the script; returns what they showed.
    QStringList capture(ModalScript& script)
    {
        QTest::mouseClick(ui_main->bt_add, Qt::LeftButton);
        return script.seen();
    }

    void captureLoggedInAs(const QString& name, const std::string& account)
    {
        ui_main->ed_url->setText(QString::fromStdString(store_.loginUrl(account)));
        ModalScript script;
        script.then(ModalScript::enterText(name));
        script.then(ModalScript::pressOk());
        QCOMPARE(capture(script), QStringList({kNameDialog, kReminder}));
    }

private slots:
    void cancelledOrEmptyNameOpensNoBrowserButAppliesTheFields_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("cancelled") << QString() << true;
        QTest::newRow("a name typed, then cancelled") << "grace" << true;
        QTest::newRow("confirmed empty") << QString() << false;
    }

    void cancelledOrEmptyNameOpensNoBrowserButAppliesTheFields()
    {
        QFETCH(QString, typed);
        QFETCH(bool, cancelled);
        std::unique_ptr<QTemporaryDir> dir(enterNewWorkingDirectory(true));
        ui_main->ed_url->setText("http://127.0.0.1:1/typed");
        ui_main->ed_css->clear();
        ModalScript script;
        script.then([typed, cancelled](QWidget* modal) {
            auto* dialog = qobject_cast<QInputDialog*>(modal);
            QVERIFY(dialog);
            dialog->setTextValue(typed);
            cancelled ? dialog->reject() : dialog->accept();
        });
        QCOMPARE(capture(script), QStringList({kNameDialog}));
        QCOMPARE(hw->url.get(), QStringLiteral("http://127.0.0.1:1/typed"));
        QCOMPARE(hw->selector.get(), HaiWei::kDefaultSelector);
        QVERIFY(ownDescendantsNamed("chromedriver").empty());
        QVERIFY(QDir("cookies").isEmpty());
    }

    void captureSavesTheBrowsersCookies()
    {
        std::unique_ptr<QTemporaryDir> dir(enterNewWorkingDirectory(true));
        captureLoggedInAs("carol", "carol");
        const QString path = "cookies/carol.json";
        const QByteArray saved = readAll(path);
        const auto cookies = nlohmann::ordered_json::parse(saved.toStdString());
        QCOMPARE(saved.toStdString(), toWrittenForm(cookies));
        QCOMPARE(cookies.size(), size_t(3));
        for (const auto& cookie : cookies) {
            QCOMPARE(cookie.at("domain").get<std::string>(), std::string("127.0.0.1"));
            QVERIFY(cookie.contains("httpOnly") && cookie.contains("secure"));
        }
        QCOMPARE(cookies, nlohmann::ordered_json(cookie_store::loadAccount("carol")));
        QVERIFY(saved.contains("\"name\": \"session\"") && saved.contains("\"value\": \"carol\""));
        QVERIFY(saved.contains("\\u5f20\\u4e09"));
        const auto ownerGroupOther = QFileInfo(path).permissions() & 0x7077;
        QCOMPARE(ownerGroupOther, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QVERIFY(ui_main->ed_log->toPlainText().split('\n').contains(savedLine("carol")));
        QTRY_VERIFY(output_.text().contains(savedLine("carol") + "\n"));
        QTRY_VERIFY_WITH_TIMEOUT(nothingOfTheBrowserLeft(), 20000);
    }

    void browserClosedBeforeOkSavesNothing()
    {
        std::unique_ptr<QTemporaryDir> dir(enterNewWorkingDirectory(true));
        ui_main->ed_url->setText(QString::fromStdString(store_.loginUrl("dave")));
        ModalScript script;
        script.then(ModalScript::enterText("dave"));
        script.then(ModalScript::pressOk([] {
            killBrowserMainProcesses();
            QTRY_VERIFY(ownBrowserMainProcesses().empty());
        }));
        script.then(ModalScript::pressOk());
        QCOMPARE(capture(script), QStringList({kNameDialog, kReminder, kCannotSave}));
        QVERIFY(!QFile::exists("cookies/dave.json"));
        QVERIFY(!output_.text().contains(savedLine("dave")));
        QTRY_VERIFY_WITH_TIMEOUT(nothingOfTheBrowserLeft(), 20000);
    }

    void missingCookiesDirectorySavesNothing()
    {
        std::unique_ptr<QTemporaryDir> dir(enterNewWorkingDirectory(false));
        ui_main->ed_url->setText(QString::fromStdString(store_.loginUrl("erin")));
        const int loginsBefore = store_.loggedInLoads("erin");
        ModalScript script;
        script.then(ModalScript::enterText("erin"));
        script.then(ModalScript::pressOk());
        script.then(ModalScript::pressOk());
        QCOMPARE(capture(script), QStringList({kNameDialog, kReminder, kCannotSave}));
        QCOMPARE(store_.loggedInLoads("erin"), loginsBefore + 1);
        QVERIFY(!QDir("cookies").exists());
        QTRY_VERIFY_WITH_TIMEOUT(nothingOfTheBrowserLeft(), 20000);
    }

    void noUsableDriverShowsTheBrowserMessage_data()
    {
        QTest::addColumn<QByteArray>("fakeDriver");
        QTest::newRow("no chromedriver on PATH") << QByteArray();
        QTest::newRow("driver cannot start a browser") << QByteArray(
            "#!/bin/sh\nDISPLAY=:9999 WAYLAND_DISPLAY= exec /usr/bin/chromedriver \"$@\"\n");
    }

    void noUsableDriverShowsTheBrowserMessage()
    {
        QFETCH(QByteArray, fakeDriver);
        std::unique_ptr<QTemporaryDir> dir(enterNewWorkingDirectory(true));
        const QByteArray path = qgetenv("PATH");
        QDir(dir->path()).mkdir("bin");
        if (!fakeDriver.isEmpty()) {
            QFile driverScript(dir->filePath("bin/chromedriver"));
            QVERIFY(driverScript.open(QIODevice::WriteOnly));
            driverScript.write(fakeDriver);
            driverScript.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                        | QFileDevice::ExeOwner);
        }
        qputenv("PATH", dir->filePath("bin").toLocal8Bit());
        ModalScript script;
        script.then(ModalScript::enterText("frank"));
        script.then(ModalScript::pressOk());
        const QStringList shown = capture(script);
        qputenv("PATH", path);
        QCOMPARE(shown, QStringList({kNameDialog, kNoBrowser}));
        QVERIFY(QDir("cookies").isEmpty());
        QVERIFY(!output_.text().contains("frank"));
        QTRY_VERIFY_WITH_TIMEOUT(nothingOfTheBrowserLeft(), 20000);
    }

    // From an empty cookies directory to the checkout, the way a user goes; an account named by
    // a mail address is launched under that name and logged in.
    void wholeRoad()
    {
        std::unique_ptr<QTemporaryDir> dir(enterNewWorkingDirectory(true));
        captureLoggedInAs(QStringLiteral("王五"), "wangwu");
        captureLoggedInAs("bob@mail.com", "bob");
        QVERIFY(QFile::exists("cookies/bob@mail.com.json"));
        QTRY_VERIFY_WITH_TIMEOUT(nothingOfTheBrowserLeft(), 20000);
        QVERIFY(driver->empty());

        ui_main->ed_url->setText(QString::fromStdString(store_.productUrl()));
        const int loadsBefore = store_.loggedInLoads("wangwu");
        const int bobsLoadsBefore = store_.loggedInLoads("bob");
        QTest::mouseClick(ui_main->bt_openWeb, Qt::LeftButton);
        QCOMPARE(driver->size(), size_t(2));
        QTRY_COMPARE_WITH_TIMEOUT(store_.loggedInLoads("wangwu"), loadsBefore + 1, kBrowserWait);
        QTRY_COMPARE_WITH_TIMEOUT(store_.loggedInLoads("bob"), bobsLoadsBefore + 1, kBrowserWait);
        QTest::mouseClick(ui_main->bt_start, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(store_.orderSubmissions("wangwu"), 1, kBrowserWait);
        QTRY_COMPARE_WITH_TIMEOUT(store_.orderSubmissions("bob"), 1, kBrowserWait);
        QTRY_VERIFY(output_.text().contains(
            QStringLiteral("账号:bob@mail.com 恭喜您,成功抢到!,赶紧付款吧!\n")));
        QTRY_VERIFY(
            output_.text().contains(QStringLiteral("账号:王五 恭喜您,成功抢到!,赶紧付款吧!\n")));

        QVERIFY(window_main->close());
        QTRY_VERIFY_WITH_TIMEOUT(nothingOfTheBrowserLeft(), 20000);
    }
};

ZORVANTI_SHELL_TEST_MAIN(CaptureTest)
#include "test_capture.moc"
