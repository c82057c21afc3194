// SPDX-License-Identifier: GPL-3.0-or-later
// The cause lines reach a file the user can open: the working directory's, else the per-user
// one, else none; the no-driver box names the file written, or says that none could be.
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include "diagnostics/failure_log.h"
#include "driver_install/driver_install_error.h"
#include "engine_gui/start_failure.h"
#include "tests/support/test_files.h"
#include "tests/support/test_main.h"

namespace {

#ifdef Q_OS_WIN
const char* const kPerUserBase = "LOCALAPPDATA";
const QString kPerUserFolder = QStringLiteral("Zorvanti");
const QByteArray kFileStart = "\xEF\xBB\xBF";
const QByteArray kLineEnd = "\r\n";
#else
const char* const kPerUserBase = "XDG_STATE_HOME";
const QString kPerUserFolder = QStringLiteral("zorvanti");
const QByteArray kFileStart;
const QByteArray kLineEnd = "\n";
#endif

const QString kNotWritten =
    QStringLiteral("详细原因没能写进日志文件:当前文件夹和用户数据文件夹都不能写入");

QString boxFor(const QString& product)
{
    using driver_install::DriverInstallError;
    return start_failure::noticeFor(
               std::make_exception_ptr(DriverInstallError(DriverInstallError::Cause::DownloadFailed,
                                                          "no chromedriver", "131.0.6778.85",
                                                          QStringLiteral("/cache"), product)))
        .text;
}

// A path the log cannot be written at: a folder stands there.
void blockFile(const QString& path)
{
    QVERIFY(QDir().mkpath(path));
}

// A folder that cannot be made: a file stands there.
void blockFolder(const QString& path)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    writeFile(path, "not a folder");
}

}  // namespace

class FailureLogTest : public QObject {
    Q_OBJECT

    QString startDirectory_ = QDir::currentPath();
    QByteArray perUserBase_ = qgetenv(kPerUserBase);
    QByteArray home_ = qgetenv("HOME");

private slots:
    void cleanup()
    {
        QVERIFY(QDir::setCurrent(startDirectory_));
        qputenv(kPerUserBase, perUserBase_);
        qputenv("HOME", home_);
    }

    void lineGoesToTheFirstPlaceThatTakesIt_data()
    {
        QTest::addColumn<bool>("workingWritable");
        QTest::addColumn<bool>("perUserWritable");
        QTest::addColumn<QString>("written");  // "working", "per user" or ""
        QTest::newRow("working folder") << true << true << "working";
        QTest::newRow("working folder, no per-user folder") << true << false << "working";
        QTest::newRow("working folder not writable") << false << true << "per user";
        QTest::newRow("neither writable") << false << false << "";
    }
    void lineGoesToTheFirstPlaceThatTakesIt()
    {
        QFETCH(bool, workingWritable);
        QFETCH(bool, perUserWritable);
        QFETCH(QString, written);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString working = root.filePath("work");
        const QString perUser = root.filePath("local/" + kPerUserFolder);
        QVERIFY(QDir().mkpath(working));
        QVERIFY(QDir::setCurrent(working));
        qputenv(kPerUserBase, QFile::encodeName(QDir::toNativeSeparators(root.filePath("local"))));
        if (!workingWritable)
            blockFile(QDir(working).filePath(diagnostics::kFileName));
        if (!perUserWritable)
            blockFolder(perUser);

        diagnostics::writeFailure("the browser could not be started", QStringLiteral("first"),
                                  QStringLiteral("张三"));
        diagnostics::writeFailure("the browser could not be started", QStringLiteral("second"));

        const QString file =
            written.isEmpty()
                ? QString()
                : QDir(written == "working" ? working : perUser).filePath(diagnostics::kFileName);
        QCOMPARE(diagnostics::logFilePath(), QDir::toNativeSeparators(file));
        const QString box = boxFor("Google Chrome");
        if (file.isEmpty()) {
            QVERIFY2(box.endsWith("\n" + kNotWritten), qPrintable(box));
            return;
        }
        QVERIFY2(box.endsWith(QStringLiteral("详细原因写在这个文件里:\n")
                              + QDir::toNativeSeparators(file)),
                 qPrintable(box));
        // Two lines, each with this system's line end; a byte order mark on Windows only.
        const QByteArray content = fileContent(file);
        QVERIFY2(content.startsWith(kFileStart), content.constData());
        const QStringList lines =
            QString::fromUtf8(content.mid(kFileStart.size())).split(QString::fromLatin1(kLineEnd));
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.last(), QString());
        QVERIFY2(lines[0].startsWith(QDate::currentDate().toString(Qt::ISODate)),
                 qPrintable(lines[0]));
        QVERIFY2(
            lines[0].endsWith(QStringLiteral(" 账号:张三 the browser could not be started: first")),
            qPrintable(lines[0]));
        QVERIFY2(lines[1].endsWith(QStringLiteral(" the browser could not be started: second")),
                 qPrintable(lines[1]));
        QVERIFY(!lines.join(QString()).contains(QLatin1Char('\r')));
        // The working folder gets no file when the line went elsewhere.
        if (written == "per user")
            QVERIFY(QFileInfo(QDir(working).filePath(diagnostics::kFileName)).isDir());
    }

    // The line in the file that was written last: one that failed names none.
    void aLineThatFailsNamesNoEarlierFile()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QVERIFY(QDir::setCurrent(root.path()));
        qputenv(kPerUserBase, QFile::encodeName(QDir::toNativeSeparators(root.filePath("local"))));
        blockFolder(root.filePath("local/" + kPerUserFolder));
        diagnostics::writeFailure("first", QStringLiteral("written"));
        QCOMPARE(diagnostics::logFilePath(),
                 QDir::toNativeSeparators(root.filePath(diagnostics::kFileName)));
        QVERIFY(QFile::remove(root.filePath(diagnostics::kFileName)));
        blockFile(root.filePath(diagnostics::kFileName));
        diagnostics::writeFailure("second", QStringLiteral("not written"));
        QCOMPARE(diagnostics::logFilePath(), QString());
    }

#ifndef Q_OS_WIN
    // Without an absolute XDG_STATE_HOME the per-user folder is ~/.local/state/zorvanti, made
    // for the user alone.
    void perUserFolderWithoutAStateHome_data()
    {
        QTest::addColumn<QString>("stateHome");
        QTest::newRow("unset") << QString();
        QTest::newRow("relative") << "state";
    }
    void perUserFolderWithoutAStateHome()
    {
        QFETCH(QString, stateHome);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QVERIFY(QDir::setCurrent(root.path()));
        blockFile(root.filePath(diagnostics::kFileName));
        qputenv("HOME", QFile::encodeName(root.filePath("home")));
        if (stateHome.isNull())
            qunsetenv(kPerUserBase);
        else
            qputenv(kPerUserBase, stateHome.toUtf8());
        diagnostics::writeFailure("the browser could not be started", QStringLiteral("cause"));
        const QString folder = root.filePath("home/.local/state/zorvanti");
        QCOMPARE(diagnostics::logFilePath(), QDir(folder).filePath(diagnostics::kFileName));
        QCOMPARE(QFile::permissions(folder) & 0x0077, QFile::Permissions());
        QVERIFY(!QDir(root.filePath("state")).exists());
    }
#endif

    // The box names the browser that was found.
    void boxNamesTheBrowserFound_data()
    {
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("shown");
        QTest::newRow("Google Chrome") << "Google Chrome" << QStringLiteral("Google浏览器");
        QTest::newRow("Chromium") << "Chromium" << QStringLiteral("Chromium浏览器");
        QTest::newRow("not known") << "" << QStringLiteral("Google浏览器");
    }
    void boxNamesTheBrowserFound()
    {
        QFETCH(QString, product);
        QFETCH(QString, shown);
        const QString box = boxFor(product);
        const QString start = QStringLiteral("没有与") + shown
                              + QStringLiteral("131.0.6778.85匹配的驱动程序:驱动程序没能下载!\n");
        QVERIFY2(box.startsWith(start), qPrintable(box));
    }
};

ZORVANTI_TEST_MAIN(FailureLogTest)
#include "test_failure_log.moc"
