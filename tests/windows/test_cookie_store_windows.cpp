// SPDX-License-Identifier: GPL-3.0-or-later
// The cookie store on the Windows file system: names as Windows stores them and the names it
// refuses, files readable by their owner only, replacing a file that exists, and a save that
// cannot replace the file keeping the earlier login whole.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QtTest>

#include <windows.h>

#include <nlohmann/json.hpp>

#include "codes/cookie_store.h"
#include "codes/json_written_form.h"
#include "tests/support/test_main.h"
#include "tests/windows/owner_only.h"

using Json = nlohmann::ordered_json;

namespace {

Json cookie(const std::string& name, const std::string& value)
{
    return Json{{"domain", "127.0.0.1"}, {"httpOnly", true}, {"name", name},
                {"path", "/"},           {"secure", false},  {"value", value}};
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::wstring native(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// The entry names as the system lists them, in its order.
QStringList rawEntries(const QString& directory)
{
    QStringList entries;
    WIN32_FIND_DATAW found = {};
    HANDLE search = ::FindFirstFileW(native(directory + "/*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return entries;
    do {
        const QString name = QString::fromWCharArray(found.cFileName);
        if (name != "." && name != "..")
            entries << name;
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return entries;
}

}  // namespace

class CookieStoreWindowsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> base_;
    QString cookies_;

private slots:
    void init()
    {
        base_ = std::make_unique<QTemporaryDir>();
        QVERIFY(base_->isValid());
        cookies_ = base_->filePath("cookies");
        QVERIFY(QDir().mkdir(cookies_));
    }

    void chineseNamesAndValuesReachTheDiskAndReadBack()
    {
        const QString name = QStringLiteral("张三");
        const Json cookies = Json::array({cookie("会话", "值:张三😀")});
        cookie_store::saveAccount(name, cookies, cookies_);
        QCOMPARE(rawEntries(cookies_), QStringList{QStringLiteral("张三.json")});
        QCOMPARE(readAll(cookies_ + "/张三.json"),
                 QByteArray::fromStdString(toWrittenForm(cookies)));
        QCOMPARE(cookie_store::listAccounts(cookies_), QStringList{name});
        QCOMPARE(cookie_store::loadAccount(name, cookies_), cookies);
    }

    void savedFileIsOwnerOnly()
    {
        cookie_store::saveAccount("new", Json::array(), cookies_);
        QVERIFY(ownerOnly(cookies_ + "/new.json"));
        // An earlier file that everyone could read is replaced by an owner-only one.
        QVERIFY(QFile(cookies_ + "/old.json").open(QIODevice::WriteOnly));
        QVERIFY(!ownerOnly(cookies_ + "/old.json"));
        cookie_store::saveAccount("old", Json::array({cookie("sid", "v")}), cookies_);
        QVERIFY(ownerOnly(cookies_ + "/old.json"));
    }

    void namesWindowsRefusesWriteNothing_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* name :
             {"a\\b", "a/b",       "a:b",  "a*b",  "a?b",  "a\"b",       "a<b", "a>b",
              "a|b",  "tab\there", "CON",  "con",  "PRN",  "AUX",        "NUL", "nul.backup",
              "COM1", "com9",      "LPT1", "lpt9", "CON ", "..\\escaped"})
            QTest::newRow(name) << QString::fromUtf8(name);
        QTest::newRow("too long") << QString(300, QLatin1Char('n'));
    }

    void namesWindowsRefusesWriteNothing()
    {
        QFETCH(QString, name);
        QVERIFY_EXCEPTION_THROWN(cookie_store::saveAccount(name, Json::array(), cookies_),
                                 cookie_store::CookieStoreError);
        QVERIFY(rawEntries(cookies_).isEmpty());
        QCOMPARE(rawEntries(base_->path()), QStringList{"cookies"});
    }

    // Names that only look like the refused ones; a trailing dot or blank of the account name is
    // followed by ".json".
    void namesWindowsTakes_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* name : {"COM0", "COM10", "LPT", "CONSOLE", "nul_", "ends with dot.",
                                 "ends with blank ", "a.b"})
            QTest::newRow(name) << QString::fromUtf8(name);
    }

    void namesWindowsTakes()
    {
        QFETCH(QString, name);
        cookie_store::saveAccount(name, Json::array({cookie("sid", "v")}), cookies_);
        QCOMPARE(rawEntries(cookies_), QStringList{name + ".json"});
        QCOMPARE(cookie_store::listAccounts(cookies_), QStringList{name});
        QCOMPARE(cookie_store::loadAccount(name, cookies_), Json::array({cookie("sid", "v")}));
    }

    void savingTwiceReplacesTheFileWhole()
    {
        cookie_store::saveAccount("acc", Json::array({cookie("sid", "first login, longer")}),
                                  cookies_);
        const Json second = Json::array({cookie("sid", "second")});
        cookie_store::saveAccount("acc", second, cookies_);
        QCOMPARE(readAll(cookies_ + "/acc.json"), QByteArray::fromStdString(toWrittenForm(second)));
        QCOMPARE(rawEntries(cookies_), QStringList{"acc.json"});
    }

    // Another program (a virus scanner, an editor) holding the file open without sharing it.
    void saveThatCannotReplaceKeepsTheEarlierLogin()
    {
        const Json earlier = Json::array({cookie("sid", "earlier login")});
        cookie_store::saveAccount("acc", earlier, cookies_);
        const QByteArray earlierBytes = readAll(cookies_ + "/acc.json");
        HANDLE held = ::CreateFileW(native(cookies_ + "/acc.json").c_str(), GENERIC_READ, 0,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        QVERIFY(held != INVALID_HANDLE_VALUE);
        QVERIFY_EXCEPTION_THROWN(
            cookie_store::saveAccount("acc", Json::array({cookie("sid", "new")}), cookies_),
            cookie_store::CookieStoreError);
        ::CloseHandle(held);
        QCOMPARE(readAll(cookies_ + "/acc.json"), earlierBytes);
        QCOMPARE(rawEntries(cookies_), QStringList{"acc.json"});
        QCOMPARE(cookie_store::loadAccount("acc", cookies_), earlier);
    }

    // A save cut short, a while ago; held open without sharing, as a save under way in another
    // copy holds it, it stays.
    void unfinishedSavesGoUnlessHeld_data()
    {
        QTest::addColumn<bool>("atStart");  // else at the account's next save
        QTest::addColumn<bool>("held");
        QTest::newRow("at the next save") << false << false;
        QTest::newRow("at the next save, held") << false << true;
        QTest::newRow("at start") << true << false;
        QTest::newRow("at start, held") << true << true;
    }

    void unfinishedSavesGoUnlessHeld()
    {
        QFETCH(bool, atStart);
        QFETCH(bool, held);
        const Json login = Json::array({cookie("sid", "new login")});
        cookie_store::saveAccount("acc", login, cookies_);
        const QString leftover = cookies_ + "/acc.~x7Z";
        QFile file(leftover);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("[{\"name\":\"sid\",\"value\":\"a login\"}]") > 0);
        QVERIFY(file.flush());
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                 QFileDevice::FileModificationTime));
        file.close();
        HANDLE holder = INVALID_HANDLE_VALUE;
        if (held) {
            holder = ::CreateFileW(native(leftover).c_str(), GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            QVERIFY(holder != INVALID_HANDLE_VALUE);
        }
        if (atStart)
            cookie_store::removeUnfinishedSaves(cookies_);
        else
            cookie_store::saveAccount("acc", login, cookies_);
        if (held)
            ::CloseHandle(holder);
        QCOMPARE(QFile::exists(leftover), held);
        QCOMPARE(cookie_store::loadAccount("acc", cookies_), login);
    }

    void listingTakesEveryEntryInDirectoryOrder()
    {
        // Entry, and the account it is listed as.
        const QHash<QString, QString> accountOf{
            {"a.b.json", "a.b"}, {"readme.txt", "readme"}, {"plain", "plain"},
            {"zz.json", "zz"},   {"folder.d", "folder"},
        };
        for (const QString& entry : accountOf.keys()) {
            if (entry == "folder.d")
                QVERIFY(QDir().mkdir(cookies_ + "/" + entry));
            else
                QVERIFY(QFile(cookies_ + "/" + entry).open(QIODevice::WriteOnly));
        }
        QStringList expected;
        for (const QString& entry : rawEntries(cookies_))
            expected << accountOf.value(entry, "unexpected entry " + entry);
        QCOMPARE(expected.size(), accountOf.size());
        QCOMPARE(cookie_store::listAccounts(cookies_), expected);
    }
};

ZORVANTI_TEST_MAIN(CookieStoreWindowsTest)
#include "test_cookie_store_windows.moc"
