// SPDX-License-Identifier: GPL-3.0-or-later
// The cookie store on a real directory: saving, listing and loading accounts, and what a failed
// save or a bad file does.
#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "codes/cookie_store.h"
#include "codes/json_written_form.h"
#include "tests/support/test_files.h"
#include "tests/support/test_main.h"

using Json = nlohmann::ordered_json;

namespace {

const char kSecretValue[] = "s3cr3t-登录";

Json cookie(const std::string& name, const std::string& value)
{
    return Json{{"domain", ".shop.example"},
                {"expiry", 1767225600},
                {"httpOnly", true},
                {"name", name},
                {"path", "/"},
                {"sameSite", "Lax"},
                {"secure", false},
                {"value", value}};
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

unsigned permissionBits(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return 0xFFFF;
    return status.st_mode & 07777;
}

// The raw entry names, in the order the system's directory reading returns them.
QList<QByteArray> rawEntries(const QString& directory)
{
    QList<QByteArray> entries;
    DIR* dir = ::opendir(QFile::encodeName(directory).constData());
    if (!dir)
        return entries;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            entries << name;
    }
    ::closedir(dir);
    return entries;
}

// Restores a process-wide setting when the test that changed it ends, also when it fails.
class Restore {
public:
    explicit Restore(std::function<void()> undo) : undo_(std::move(undo)) {}
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;
    ~Restore() { undo_(); }

private:
    std::function<void()> undo_;
};

// What lies beside the cookie files in unfinishedSaves*(): `kind` is "file", "held file" (open
// and locked, as a save under way in another copy holds it), "folder" or "link".
void placeEntry(const QString& path, const QString& kind, bool old, std::unique_ptr<QFile>& held)
{
    if (kind == "folder") {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == "link") {
        writeFile(path + "-target", "[{\"name\":\"sid\",\"value\":\"linked login\"}]");
        QVERIFY(QFile::link(path + "-target", path));
    } else {
        writeFile(path, "[{\"name\":\"sid\",\"value\":\"a login\"}]");
    }
    if (old) {
        const QByteArray encoded = QFile::encodeName(path);
        const timespec hourAgo{::time(nullptr) - 3600, 0};
        const timespec times[2] = {hourAgo, hourAgo};
        QVERIFY(::utimensat(AT_FDCWD, encoded.constData(), times, AT_SYMLINK_NOFOLLOW) == 0);
    }
    if (kind == "held file") {
        held = std::make_unique<QFile>(path);
        QVERIFY(held->open(QIODevice::ReadWrite));
        QVERIFY(::flock(held->handle(), LOCK_EX | LOCK_NB) == 0);
    }
}

// Saves a large login for the account in a child that the kernel ends part of the way through
// the write, as a crash or a power cut would; answers the child's wait status (-1 if none).
int saveCutOffByTheKernel(const QString& account, const QString& cookies)
{
    Json larger = Json::array();
    for (int i = 0; i < 2000; ++i)
        larger.push_back(cookie("c" + std::to_string(i), kSecretValue));
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit small{16 * 1024, 16 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &small);
        try {
            cookie_store::saveAccount(account, larger, cookies);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child ? status : -1;
}

}  // namespace

class CookieStoreTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void saveThenLoadKeepsChineseValues();
    void savingTwiceKeepsTheSecondLogin();
    void savedFileIsOwnerOnly();
    void chineseAccountNameIsUtf8OnDisk();
    void namesAreUsedUnchanged_data();
    void namesAreUsedUnchanged();
    void namesLeavingTheDirectoryWriteNothing_data();
    void namesLeavingTheDirectoryWriteNothing();
    void namesTooLongWriteNothing_data();
    void namesTooLongWriteNothing();
    void saveIntoMissingDirectoryFails();
    void failedWriteKeepsTheEarlierFile();
    void failedReplaceLeavesNoTemporaryFile();

    void listingTakesEveryEntryInDirectoryOrder();
    void interruptedSaveIsNoAccount();
    void unfinishedSaveNamesAreNoAccount_data();
    void unfinishedSaveNamesAreNoAccount();
    void listingMissingOrUnreadableDirectoryFails();
    void unfinishedSavesGoAtTheAccountsNextSave_data();
    void unfinishedSavesGoAtTheAccountsNextSave();
    void unfinishedSavesGoAtStart_data();
    void unfinishedSavesGoAtStart();
    void saveCutShortGoesAtTheNextSave();

    void loadAcceptsAnyJsonLayout_data();
    void loadAcceptsAnyJsonLayout();
    void loadFailures_data();
    void loadFailures();
    void loadOfADirectoryFails();

private:
    std::unique_ptr<QTemporaryDir> base_;
    QString cookies_;
};

void CookieStoreTest::init()
{
    base_ = std::make_unique<QTemporaryDir>();
    QVERIFY(base_->isValid());
    cookies_ = base_->filePath(QStringLiteral("cookies"));
    QVERIFY(QDir().mkdir(cookies_));
}

void CookieStoreTest::saveThenLoadKeepsChineseValues()
{
    const Json cookies = Json::array({cookie("会话", "值:张三😀"), cookie("sid", kSecretValue)});
    cookie_store::saveAccount(QStringLiteral("acc"), cookies, cookies_);

    const QByteArray written = readAll(cookies_ + "/acc.json");
    QCOMPARE(written, QByteArray::fromStdString(toWrittenForm(cookies)));
    QVERIFY(written.contains(R"("value": "\u503c:\u5f20\u4e09\ud83d\ude00")"));
    QVERIFY(std::all_of(written.cbegin(), written.cend(),
                        [](char c) { return c >= 0x20 && c <= 0x7E; }));

    const Json loaded = cookie_store::loadAccount(QStringLiteral("acc"), cookies_);
    QCOMPARE(loaded, cookies);
    QCOMPARE(toWrittenForm(loaded), toWrittenForm(cookies));  // member order too
}

void CookieStoreTest::savingTwiceKeepsTheSecondLogin()
{
    cookie_store::saveAccount(QStringLiteral("acc"), Json::array({cookie("sid", "first")}),
                              cookies_);
    const Json second = Json::array({cookie("sid", "second"), cookie("cart", "x")});
    cookie_store::saveAccount(QStringLiteral("acc"), second, cookies_);

    QCOMPARE(cookie_store::loadAccount(QStringLiteral("acc"), cookies_), second);
    QCOMPARE(rawEntries(cookies_), QList<QByteArray>{"acc.json"});
}

void CookieStoreTest::savedFileIsOwnerOnly()
{
    const mode_t earlierMask = ::umask(0);
    Restore restoreMask([earlierMask] { ::umask(earlierMask); });

    cookie_store::saveAccount(QStringLiteral("new"), Json::array(), cookies_);
    QCOMPARE(permissionBits(cookies_ + "/new.json"), 0600u);

    // An earlier file readable by everyone is replaced by an owner-only one.
    writeFile(cookies_ + "/old.json", "[]");
    QVERIFY(::chmod(QFile::encodeName(cookies_ + "/old.json").constData(), 0644) == 0);
    cookie_store::saveAccount(QStringLiteral("old"), Json::array({cookie("sid", "v")}), cookies_);
    QCOMPARE(permissionBits(cookies_ + "/old.json"), 0600u);
}

// The test runs under the C locale (see CMakeLists.txt); file names must still be UTF-8.
void CookieStoreTest::chineseAccountNameIsUtf8OnDisk()
{
    const QString name = QStringLiteral("张三");
    QCOMPARE(QFile::encodeName(name), name.toUtf8());

    cookie_store::saveAccount(name, Json::array({cookie("sid", "v")}), cookies_);
    QCOMPARE(rawEntries(cookies_), QList<QByteArray>{QByteArray("张三.json")});
    QCOMPARE(cookie_store::listAccounts(cookies_), QStringList{name});
    QCOMPARE(cookie_store::loadAccount(name, cookies_), Json::array({cookie("sid", "v")}));
}

void CookieStoreTest::namesAreUsedUnchanged_data()
{
    QTest::addColumn<QString>("name");
    // Every name whose file name "{name}.json" fits the file system's 255 bytes.
    const QString longest(250, QLatin1Char('n'));
    const QString longestChinese = QString(83, QChar(0x4E09)) + QLatin1Char('x');
    QCOMPARE(longestChinese.toUtf8().size(), 250);
    QTest::newRow("dot_inside") << QString("a.b");
    QTest::newRow("mail_address") << QString("bob@mail.com");
    QTest::newRow("trailing_dot") << QString("carol.");
    QTest::newRow("blanks_kept") << QString(" padded name ");
    QTest::newRow("markup_and_quotes") << QString("<b>'x\"&amp;<b>");
    QTest::newRow("backslash") << QString("x\\y");
    QTest::newRow("leading_dot") << QString(".hidden");
    QTest::newRow("leading_dots") << QString("...x");
    QTest::newRow("dot") << QString(".");
    QTest::newRow("dot_dot") << QString("..");
    QTest::newRow("empty") << QString();
    QTest::newRow("longest") << longest;
    QTest::newRow("longest_chinese") << longestChinese;
}

// Saved as "{name}.json", listed and loaded back as the same account.
void CookieStoreTest::namesAreUsedUnchanged()
{
    QFETCH(QString, name);
    cookie_store::saveAccount(name, Json::array({cookie("sid", "v")}), cookies_);
    QCOMPARE(rawEntries(cookies_), QList<QByteArray>{(name + ".json").toUtf8()});
    QCOMPARE(cookie_store::listAccounts(cookies_), QStringList{name});
    QCOMPARE(cookie_store::loadAccount(name, cookies_), Json::array({cookie("sid", "v")}));
}

void CookieStoreTest::namesLeavingTheDirectoryWriteNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("slash") << QString("x/y");
    QTest::newRow("parent_then_name") << QString("../escaped");
    QTest::newRow("absolute") << QDir::temp().filePath("zorvanti-absolute-name");
    QTest::newRow("nul") << QString::fromUtf8("x\0y", 3);
}

void CookieStoreTest::namesLeavingTheDirectoryWriteNothing()
{
    QFETCH(QString, name);
    QDir().mkdir(cookies_ + "/x");
    QVERIFY_EXCEPTION_THROWN(cookie_store::saveAccount(name, Json::array(), cookies_),
                             cookie_store::CookieStoreError);
    QCOMPARE(rawEntries(cookies_), QList<QByteArray>{"x"});
    QVERIFY(rawEntries(cookies_ + "/x").isEmpty());
    QCOMPARE(rawEntries(base_->path()), QList<QByteArray>{"cookies"});
    QVERIFY(!QFileInfo::exists(QDir::temp().filePath("zorvanti-absolute-name.json")));
}

void CookieStoreTest::namesTooLongWriteNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("one byte too many") << QString(251, QLatin1Char('n'));
    QTest::newRow("far too long") << QString(300, QLatin1Char('n'));
    QTest::newRow("chinese, 252 bytes") << QString(84, QChar(0x4E09));
}

void CookieStoreTest::namesTooLongWriteNothing()
{
    QFETCH(QString, name);
    QVERIFY_EXCEPTION_THROWN(cookie_store::saveAccount(name, Json::array(), cookies_),
                             cookie_store::CookieStoreError);
    QVERIFY(rawEntries(cookies_).isEmpty());
}

void CookieStoreTest::saveIntoMissingDirectoryFails()
{
    const QString missing = base_->filePath("absent");
    QVERIFY_EXCEPTION_THROWN(cookie_store::saveAccount("acc", Json::array(), missing),
                             cookie_store::CookieStoreError);
    QVERIFY(!QFileInfo::exists(missing));
}

// The new content is far larger than the process may write, so the write fails part of the way;
// this works for root too, whom file permissions would not stop.
void CookieStoreTest::failedWriteKeepsTheEarlierFile()
{
    const Json earlier = Json::array({cookie("sid", "earlier login")});
    cookie_store::saveAccount(QStringLiteral("acc"), earlier, cookies_);
    const QByteArray earlierBytes = readAll(cookies_ + "/acc.json");

    Json larger = Json::array();
    for (int i = 0; i < 2000; ++i)
        larger.push_back(cookie("c" + std::to_string(i), kSecretValue));
    {
        rlimit limit{};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &limit) == 0);
        const rlimit earlierLimit = limit;
        const auto earlierHandler = std::signal(SIGXFSZ, SIG_IGN);
        Restore restoreLimit([earlierLimit, earlierHandler] {
            ::setrlimit(RLIMIT_FSIZE, &earlierLimit);
            std::signal(SIGXFSZ, earlierHandler);
        });
        limit.rlim_cur = 16 * 1024;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &limit) == 0);

        try {
            cookie_store::saveAccount(QStringLiteral("acc"), larger, cookies_);
            QFAIL("the save did not fail");
        } catch (const cookie_store::CookieStoreError& error) {
            QVERIFY2(!QByteArray(error.what()).contains("s3cr3t"), error.what());
        }
    }
    QCOMPARE(readAll(cookies_ + "/acc.json"), earlierBytes);
    QCOMPARE(permissionBits(cookies_ + "/acc.json"), 0600u);
    QCOMPARE(rawEntries(cookies_), QList<QByteArray>{"acc.json"});
    QCOMPARE(cookie_store::loadAccount(QStringLiteral("acc"), cookies_), earlier);
}

void CookieStoreTest::failedReplaceLeavesNoTemporaryFile()
{
    QVERIFY(QDir().mkdir(cookies_ + "/acc.json"));
    QVERIFY_EXCEPTION_THROWN(cookie_store::saveAccount("acc", Json::array(), cookies_),
                             cookie_store::CookieStoreError);
    QCOMPARE(rawEntries(cookies_), QList<QByteArray>{"acc.json"});
    QVERIFY(QFileInfo(cookies_ + "/acc.json").isDir());
}

void CookieStoreTest::listingTakesEveryEntryInDirectoryOrder()
{
    // Entry, and the account it is listed as.
    const QList<QPair<QByteArray, QString>> entries{
        {"a.b.json", "a.b"},
        {"bob@mail.com.json", "bob@mail.com"},
        {"carol..json", "carol."},
        {"..json", "."},
        {".hidden.json", ".hidden"},
        {"zz.json", "zz"},
        {"a.json", "a"},
        {"readme.txt", "readme"},
        {"alice.json.bak", "alice"},
        {"plain", "plain"},
        {"folder.d", "folder"},
        {"dangling.json", "dangling"},
        {"\xff\xfe.json", QString(2, QChar::ReplacementCharacter)},
        {"x\xff.txt", QStringLiteral("x") + QChar(QChar::ReplacementCharacter)},
    };
    // Qt's own removal of the directory would not see the names that are not UTF-8.
    Restore removeEntries([this, entries] {
        for (const auto& entry : entries)
            ::unlink((QFile::encodeName(cookies_) + "/" + entry.first).constData());
    });
    QHash<QByteArray, QString> accountOf;
    for (const auto& [entry, account] : entries) {
        accountOf.insert(entry, account);
        const QByteArray path = QFile::encodeName(cookies_) + "/" + entry;
        if (entry == "folder.d")
            QVERIFY(::mkdir(path.constData(), 0700) == 0);
        else if (entry == "dangling.json")
            QVERIFY(::symlink("nowhere", path.constData()) == 0);
        else
            QVERIFY(::close(::open(path.constData(), O_WRONLY | O_CREAT, 0600)) == 0);
    }

    QStringList expected;
    for (const QByteArray& entry : rawEntries(cookies_))
        expected << accountOf.value(
            entry, QStringLiteral("(unexpected %1)").arg(QString::fromLatin1(entry)));
    QCOMPARE(expected.size(), entries.size());
    QCOMPARE(cookie_store::listAccounts(cookies_), expected);

    QVERIFY(QDir().mkdir(base_->filePath("empty")));
    QCOMPARE(cookie_store::listAccounts(base_->filePath("empty")), QStringList());
}

// A save cut off by the end of the process leaves its unfinished file beside the account's; it
// is not taken for an account, and the login saved before stays as it was.
void CookieStoreTest::interruptedSaveIsNoAccount()
{
    const Json earlier = Json::array({cookie("sid", "earlier login")});
    cookie_store::saveAccount(QStringLiteral("bob@mail.com"), earlier, cookies_);
    const int status = saveCutOffByTheKernel(QStringLiteral("bob@mail.com"), cookies_);
    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ, QByteArray::number(status));

    const QList<QByteArray> left = rawEntries(cookies_);
    QCOMPARE(left.size(), 2);
    for (const QByteArray& entry : left) {
        QCOMPARE(entry.size(), QByteArray("bob@mail.com.json").size());
        QCOMPARE(permissionBits(cookies_ + "/" + QString::fromUtf8(entry)), 0600u);
    }
    QCOMPARE(cookie_store::listAccounts(cookies_), QStringList{"bob@mail.com"});
    QCOMPARE(cookie_store::loadAccount(QStringLiteral("bob@mail.com"), cookies_), earlier);
}

// Whatever letters a save in progress drew for its file's name, the listing skips that file.
void CookieStoreTest::unfinishedSaveNamesAreNoAccount_data()
{
    QTest::addColumn<QString>("unfinished");
    QTest::newRow("lower-case") << "bob@mail.com.~abc";
    QTest::newRow("upper-case") << "bob@mail.com.~XYZ";
    QTest::newRow("digits") << "bob@mail.com.~907";
    QTest::newRow("mixed") << "bob@mail.com.~q7Z";
    QTest::newRow("of an account never saved") << "carol.~Kb2";
}

void CookieStoreTest::unfinishedSaveNamesAreNoAccount()
{
    QFETCH(QString, unfinished);
    cookie_store::saveAccount(QStringLiteral("bob@mail.com"), Json::array({cookie("sid", "x")}),
                              cookies_);
    writeFile(cookies_ + "/" + unfinished, "[{\"name\":");
    QCOMPARE(cookie_store::listAccounts(cookies_), QStringList{"bob@mail.com"});
}

// Entries beside bob@mail.com's cookie file; which go at bob's next save and which at start.
void CookieStoreTest::unfinishedSavesGoAtTheAccountsNextSave_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("old");
    QTest::addColumn<bool>("goesAtSave");
    QTest::addColumn<bool>("goesAtStart");
    QTest::newRow("the account's") << "bob@mail.com.~a1Z"
                                   << "file" << true << true << true;
    QTest::newRow("another account's") << "carol.~a1Z"
                                       << "file" << true << false << true;
    QTest::newRow("of an account whose name begins as this one's")
        << "bob@mail.com.~a.~b1Z"
        << "file" << true << false << true;
    QTest::newRow("changed just now, maybe a save under way") << "bob@mail.com.~a1Z"
                                                              << "file" << false << false << false;
    QTest::newRow("held by a save under way") << "bob@mail.com.~a1Z"
                                              << "held file" << true << false << false;
    QTest::newRow("a folder") << "bob@mail.com.~a1Z"
                              << "folder" << true << false << false;
    QTest::newRow("a link") << "bob@mail.com.~a1Z"
                            << "link" << true << false << false;
    QTest::newRow("another account's cookie file") << "bob@mail.com.~a.json"
                                                   << "file" << true << false << false;
    QTest::newRow("a cookie file ending as a save in progress would")
        << "bob@mail.com.~abc.json"
        << "file" << true << false << false;
}

void CookieStoreTest::unfinishedSavesGoAtTheAccountsNextSave()
{
    QFETCH(QString, entry);
    QFETCH(QString, kind);
    QFETCH(bool, old);
    QFETCH(bool, goesAtSave);
    const QString path = cookies_ + "/" + entry;
    std::unique_ptr<QFile> held;
    placeEntry(path, kind, old, held);
    const Json login = Json::array({cookie("sid", "new login")});
    cookie_store::saveAccount(QStringLiteral("bob@mail.com"), login, cookies_);
    QCOMPARE(!QFileInfo(path).exists() && !QFileInfo(path).isSymLink(), goesAtSave);
    QCOMPARE(cookie_store::loadAccount(QStringLiteral("bob@mail.com"), cookies_), login);
    if (kind == "link")
        QVERIFY(QFileInfo::exists(path + "-target"));
}

void CookieStoreTest::unfinishedSavesGoAtStart_data()
{
    unfinishedSavesGoAtTheAccountsNextSave_data();
}

void CookieStoreTest::unfinishedSavesGoAtStart()
{
    QFETCH(QString, entry);
    QFETCH(QString, kind);
    QFETCH(bool, old);
    QFETCH(bool, goesAtStart);
    const Json login = Json::array({cookie("sid", "saved login")});
    cookie_store::saveAccount(QStringLiteral("bob@mail.com"), login, cookies_);
    const QString path = cookies_ + "/" + entry;
    std::unique_ptr<QFile> held;
    placeEntry(path, kind, old, held);
    cookie_store::removeUnfinishedSaves(cookies_);
    QCOMPARE(!QFileInfo(path).exists() && !QFileInfo(path).isSymLink(), goesAtStart);
    QCOMPARE(cookie_store::loadAccount(QStringLiteral("bob@mail.com"), cookies_), login);
    if (kind == "link")
        QVERIFY(QFileInfo::exists(path + "-target"));
}

// A save cut off by the kernel, then the next save of the account once the first is a while
// past: only the account's new file is left.
void CookieStoreTest::saveCutShortGoesAtTheNextSave()
{
    const int status = saveCutOffByTheKernel(QStringLiteral("bob@mail.com"), cookies_);
    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ, QByteArray::number(status));
    const QList<QByteArray> cutShort = rawEntries(cookies_);
    QCOMPARE(cutShort.size(), 1);
    const QString leftover = cookies_ + "/" + QString::fromUtf8(cutShort.front());
    QFile file(leftover);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-60),
                             QFileDevice::FileModificationTime));
    file.close();

    const Json login = Json::array({cookie("sid", "new login")});
    cookie_store::saveAccount(QStringLiteral("bob@mail.com"), login, cookies_);
    QCOMPARE(rawEntries(cookies_), QList<QByteArray>{"bob@mail.com.json"});
    QCOMPARE(cookie_store::loadAccount(QStringLiteral("bob@mail.com"), cookies_), login);
}

void CookieStoreTest::listingMissingOrUnreadableDirectoryFails()
{
    QVERIFY_EXCEPTION_THROWN(cookie_store::listAccounts(base_->filePath("absent")),
                             cookie_store::CookieStoreError);
    writeFile(base_->filePath("a_file"), "[]");
    QVERIFY_EXCEPTION_THROWN(cookie_store::listAccounts(base_->filePath("a_file")),
                             cookie_store::CookieStoreError);

    if (::geteuid() == 0)
        QSKIP("root reads every directory whatever its permissions");
    QVERIFY(::chmod(QFile::encodeName(cookies_).constData(), 0) == 0);
    Restore restoreMode([this] { ::chmod(QFile::encodeName(cookies_).constData(), 0700); });
    QVERIFY_EXCEPTION_THROWN(cookie_store::listAccounts(cookies_), cookie_store::CookieStoreError);
}

void CookieStoreTest::loadAcceptsAnyJsonLayout_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("writtenForm");
    const QByteArray one = R"([{"domain": "d", "name": "n", "path": "/", "value": "\u503c"}])";
    QTest::newRow("written_form") << one << one;
    QTest::newRow("indented_unescaped_with_line_end") << QByteArray(
        "[\n  {\n    \"domain\": \"d\",\n    \"name\": \"n\",\n    \"path\": \"\\/\",\n"
        "    \"value\": \"值\"\n  }\n]\n") << one;
    QTest::newRow("byte_order_mark") << QByteArray("\xEF\xBB\xBF") + one << one;
    QTest::newRow("empty_array") << QByteArray(" [ ] ") << QByteArray("[]");
    QTest::newRow("other_members_kept")
        << QByteArray(
               R"([{"value":"v","extra":{"k":[1.5,null]},"path":"/","name":"n","domain":"d"}])")
        << QByteArray(
               R"([{"value": "v", "extra": {"k": [1.5, null]}, "path": "/", "name": "n", "domain": "d"}])");
}

void CookieStoreTest::loadAcceptsAnyJsonLayout()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, writtenForm);
    writeFile(cookies_ + "/acc.json", content);
    QCOMPARE(QByteArray::fromStdString(toWrittenForm(cookie_store::loadAccount("acc", cookies_))),
             writtenForm);
}

void CookieStoreTest::loadFailures_data()
{
    QTest::addColumn<QByteArray>("content");  // empty: no file at all
    const QByteArray secret(kSecretValue);
    const auto withValue = [&](const char* before, const char* after) {
        return QByteArray(before) + secret + after;
    };
    QTest::newRow("missing_file") << QByteArray();
    QTest::newRow("empty_file") << QByteArray(" ");
    QTest::newRow("not_json") << withValue(
        R"([{"domain": "d", "name": "n", "path": "/", "value": ")", "");
    QTest::newRow("number_out_of_range") << withValue(
        R"([{"domain": "d", "name": "n", "path": "/", "value": ")", "\", \"expiry\": 1E400}]");
    QTest::newRow("invalid_utf8") << withValue(
        R"([{"domain": "d", "name": "n", "path": "/", "value": ")", "\xff\"}]");
    QTest::newRow("not_an_array") << withValue(
        R"({"domain": "d", "name": "n", "path": "/", "value": ")", "\"}");
    QTest::newRow("element_not_an_object") << withValue(R"([")", "\"]");
    QTest::newRow("lacks_domain") << withValue(R"([{"name": "n", "path": "/", "value": ")", "\"}]");
    QTest::newRow("lacks_name") << withValue(R"([{"domain": "d", "path": "/", "value": ")", "\"}]");
    QTest::newRow("lacks_path") << withValue(R"([{"domain": "d", "name": "n", "value": ")", "\"}]");
    QTest::newRow("lacks_value") << withValue(
        R"([{"domain": "d", "name": "n", "path": "/", "v": ")", "\"}]");
    QTest::newRow("value_not_a_text")
        << QByteArray(R"([{"domain": "d", "name": "n", "path": "/", "value": 7}])");
    QTest::newRow("second_cookie_bad") << withValue(
        R"([{"domain": "d", "name": "n", "path": "/", "value": ")", "\"}, {\"domain\": \"d\"}]");
}

void CookieStoreTest::loadFailures()
{
    QFETCH(QByteArray, content);
    if (!content.isEmpty())
        writeFile(cookies_ + "/acc.json", content);
    try {
        cookie_store::loadAccount(QStringLiteral("acc"), cookies_);
        QFAIL("the load did not fail");
    } catch (const cookie_store::CookieStoreError& error) {
        QVERIFY2(!QByteArray(error.what()).contains("s3cr3t"), error.what());
    }
}

void CookieStoreTest::loadOfADirectoryFails()
{
    QVERIFY(QDir().mkdir(cookies_ + "/folder.json"));
    QVERIFY_EXCEPTION_THROWN(cookie_store::loadAccount("folder", cookies_),
                             cookie_store::CookieStoreError);
}

ZORVANTI_TEST_MAIN(CookieStoreTest)
#include "test_cookie_store.moc"
