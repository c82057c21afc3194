// SPDX-License-Identifier: GPL-3.0-or-later
// The launcher the package puts on the PATH: it gives each user a working directory of their own
// with cookies/ (0700) and logo.ico, and starts the program there with the arguments it got.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/support/test_main.h"

namespace {

// The installed layout: bin/zorvanti, libexec/zorvanti/zorvanti and share/zorvanti/logo.ico under
// one prefix. The program here only notes where it runs and what it was given.
class InstalledLayout {
public:
    InstalledLayout()
    {
        QDir prefix(root_.path());
        prefix.mkpath("bin");
        prefix.mkpath("libexec/zorvanti");
        prefix.mkpath("share/zorvanti");
        QFile::copy(QStringLiteral(ZORVANTI_LAUNCHER), launcher());
        QFile::copy(QStringLiteral(ZORVANTI_LOGO), prefix.filePath("share/zorvanti/logo.ico"));
        QFile program(prefix.filePath("libexec/zorvanti/zorvanti"));
        program.open(QIODevice::WriteOnly);
        program.write("#!/bin/sh\npwd > \"$RECORD\"\nprintf '%s\\n' \"$@\" >> \"$RECORD\"\n");
        program.close();
        program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString launcher() const { return root_.filePath("bin/zorvanti"); }
    QString home() const { return root_.filePath("home"); }
    QString record() const { return root_.filePath("record"); }
    QString logo() const { return root_.filePath("share/zorvanti/logo.ico"); }

    // Runs the launcher with HOME and, unless null, XDG_DATA_HOME; returns its exit code.
    int run(const QString& dataHome, const QStringList& arguments = {}) const
    {
        QProcessEnvironment environment;
        environment.insert("PATH", "/usr/bin:/bin");
        environment.insert("HOME", home());
        environment.insert("RECORD", record());
        if (!dataHome.isNull())
            environment.insert("XDG_DATA_HOME", dataHome);
        QProcess launcher;
        launcher.setProcessEnvironment(environment);
        launcher.setWorkingDirectory(root_.path());
        launcher.start(QStringLiteral("/bin/sh"), QStringList{this->launcher()} + arguments);
        if (!launcher.waitForFinished(10000))
            return -1;
        return launcher.exitStatus() == QProcess::NormalExit ? launcher.exitCode() : -1;
    }

    // What the program noted: its working directory, then one line per argument.
    QStringList recorded() const
    {
        QFile file(record());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir root_;
};

const QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// The permission bits, as `ls -l` shows them in octal.
int modeOf(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : -1;
}

}  // namespace

class LauncherTest : public QObject {
    Q_OBJECT

private slots:
    void makesWorkingDirectory_data()
    {
        QTest::addColumn<QString>("dataHome");       // null: unset; relative to the layout's root
        QTest::addColumn<QString>("workDirectory");  // relative to the layout's root

        QTest::newRow("unset") << QString() << "home/.local/share/zorvanti";
        QTest::newRow("empty") << QString("") << "home/.local/share/zorvanti";
        QTest::newRow("absolute") << QString("/data home") << "data home/zorvanti";
        QTest::newRow("relative is ignored") << QString("data") << "home/.local/share/zorvanti";
    }
    void makesWorkingDirectory()
    {
        QFETCH(QString, dataHome);
        QFETCH(QString, workDirectory);
        InstalledLayout layout;
        QDir root(QFileInfo(layout.home()).path());
        if (dataHome.startsWith('/'))
            dataHome = root.path() + dataHome;

        QCOMPARE(layout.run(dataHome, {"-style", "fusion"}), 0);

        const QString work = root.filePath(workDirectory);
        QCOMPARE(layout.recorded(), QStringList({work, "-style", "fusion"}));
        QCOMPARE(modeOf(work + "/cookies"), 0700);
        QVERIFY(QDir(work).exists("logo.ico"));
        QFile copied(work + "/logo.ico"), original(layout.logo());
        QVERIFY(copied.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
        QCOMPARE(copied.readAll(), original.readAll());
    }

    // A second start keeps the user's logins and icon, and closes a cookies directory that was
    // left open to others.
    void keepsWhatIsThere()
    {
        InstalledLayout layout;
        const QString work = layout.home() + "/.local/share/zorvanti";
        QVERIFY(QDir().mkpath(work + "/cookies"));
        QFile::setPermissions(work + "/cookies", kOwnerOnly | QFile::ReadGroup | QFile::ExeGroup
                                                     | QFile::ReadOther | QFile::ExeOther);
        QFile login(work + "/cookies/account.json");
        QVERIFY(login.open(QIODevice::WriteOnly));
        login.write("[]");
        login.close();
        QFile icon(work + "/logo.ico");
        QVERIFY(icon.open(QIODevice::WriteOnly));
        icon.write("the user's own icon");
        icon.close();

        QCOMPARE(layout.run(QString()), 0);

        QCOMPARE(layout.recorded().value(0), work);
        QCOMPARE(modeOf(work + "/cookies"), 0700);
        QVERIFY(login.open(QIODevice::ReadOnly));
        QCOMPARE(login.readAll(), QByteArray("[]"));
        QVERIFY(icon.open(QIODevice::ReadOnly));
        QCOMPARE(icon.readAll(), QByteArray("the user's own icon"));
    }

    void failsWithoutHome()
    {
        InstalledLayout layout;
        QProcess launcher;
        QProcessEnvironment environment;
        environment.insert("PATH", "/usr/bin:/bin");
        environment.insert("RECORD", layout.record());
        launcher.setProcessEnvironment(environment);
        launcher.start(QStringLiteral("/bin/sh"), {layout.launcher()});
        QVERIFY(launcher.waitForFinished(10000));
        QVERIFY(launcher.exitCode() != 0);
        QVERIFY(launcher.readAllStandardError().contains("HOME is not set"));
        QVERIFY(!QFile::exists(layout.record()));
    }
};

ZORVANTI_TEST_MAIN(LauncherTest)

#include "test_launcher.moc"
