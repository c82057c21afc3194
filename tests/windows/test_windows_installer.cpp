// The installer as a Windows user meets it, on a Windows where nothing of Zorvanti was before:
// run silently, it installs for this user alone into %LOCALAPPDATA%\Programs\Zorvanti, makes the
// data folder %LOCALAPPDATA%\Zorvanti with cookies\ for this user only and logo.ico, shortcuts
// that start the program there with that icon on its window, and an entry in Apps & features
// whose uninstaller removes the program and leaves the saved logins. The slots run in order:
// each goes on from the one before.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QtTest>

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "tests/support/test_main.h"
#include "tests/windows/owner_only.h"
#include "tests/windows/windows_processes.h"

namespace {

constexpr int kWait = 30000;
const QString kUninstallKey = QStringLiteral(
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zorvanti");
const QByteArray kSavedLogin = "[{\"name\":\"session\",\"value\":\"kept\"}]";

QString knownFolder(REFKNOWNFOLDERID id)
{
    PWSTR path = nullptr;
    QString folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path)))
        folder = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    ::CoTaskMemFree(path);
    return folder;
}

QString installFolder()
{
    return knownFolder(FOLDERID_LocalAppData) + "/Programs/Zorvanti";
}

QString dataFolder()
{
    return knownFolder(FOLDERID_LocalAppData) + "/Zorvanti";
}

QString startMenuShortcut()
{
    return knownFolder(FOLDERID_Programs) + "/Zorvanti.lnk";
}

QString desktopShortcut()
{
    return knownFolder(FOLDERID_Desktop) + "/Zorvanti.lnk";
}

const wchar_t* wide(const QString& text)
{
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

struct Shortcut {
    QString target;
    QString workingFolder;
};

Shortcut readShortcut(const QString& path)
{
    Shortcut read;
    IShellLinkW* link = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link))))
        return read;
    IPersistFile* file = nullptr;
    wchar_t text[MAX_PATH] = {};
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))
        && SUCCEEDED(file->Load(wide(QDir::toNativeSeparators(path)), STGM_READ))) {
        if (SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, 0)))
            read.target = QDir::fromNativeSeparators(QString::fromWCharArray(text));
        if (SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH)))
            read.workingFolder = QDir::fromNativeSeparators(QString::fromWCharArray(text));
    }
    if (file)
        file->Release();
    link->Release();
    return read;
}

bool samePath(const QString& a, const QString& b)
{
    return QDir::cleanPath(a).compare(QDir::cleanPath(b), Qt::CaseInsensitive) == 0;
}

HWND mainWindow()
{
    return ::FindWindowW(nullptr, L"Zorvanti");
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Under Wine a Windows process is a Linux one too, whose working folder is the Windows process's:
// that folder, seen through /proc, of the running program.
QString linuxWorkingFolderOf(const QString& program)
{
    const QString wanted = QDir::toNativeSeparators(program);
    for (const QString& id : QDir("Z:/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile commandLine("Z:/proc/" + id + "/cmdline");
        if (commandLine.open(QIODevice::ReadOnly)
            && QString::fromUtf8(commandLine.readAll()).startsWith(wanted, Qt::CaseInsensitive))
            return "Z:/proc/" + id + "/cwd";
    }
    return QString();
}

// Under Wine the program's window is an X11 window, whose icon is the one Wine took from the
// window: read as xprop prints it, through a shell and a file, since a Linux program's output
// reaches no Windows pipe. (Wine answers no other process's WM_GETICON.)
QByteArray x11IconPrinted()
{
    const QString file =
        QStringLiteral("/tmp/zorvanti-installer-test-icon-%1").arg(::GetCurrentProcessId());
    const QString script =
        QStringLiteral("xprop -name Zorvanti _NET_WM_ICON >%1.part; mv %1.part %1");
    QFile::remove("Z:" + file);
    if (!QProcess::startDetached("Z:\\bin\\sh", {"-c", script.arg(file)}))
        return {};
    QFile printed("Z:" + file);
    for (int waited = 0; !printed.exists() && waited < kWait; waited += 50)
        QTest::qWait(50);
    const QByteArray icon = printed.open(QIODevice::ReadOnly) ? printed.readAll() : QByteArray();
    printed.remove();
    return icon;
}

// The main window's icon once Wine has shown the window on the X11 display.
QByteArray x11IconOfMainWindow()
{
    QByteArray icon;
    for (int tries = 0; !icon.contains("Icon (") && tries < 50; ++tries) {
        if (tries > 0)
            QTest::qWait(100);
        icon = x11IconPrinted();
    }
    return icon;
}

}  // namespace

class WindowsInstallerTest : public QObject {
    Q_OBJECT

    QList<QByteArray> shortcutIcons_;

private slots:
    void initTestCase()
    {
        QVERIFY(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        QVERIFY2(!QDir(installFolder()).exists() && !QDir(dataFolder()).exists(),
                 "the prefix is not a fresh one");
    }

    void installsSilentlyForThisUser()
    {
        QCOMPARE(QProcess::execute(QStringLiteral(SETUP_EXE), {"/S"}), 0);
        QVERIFY(QFile::exists(installFolder() + "/zorvanti.exe"));
        QVERIFY(QFile::exists(installFolder() + "/platforms/qwindows.dll"));
        QVERIFY(ownerOnly(dataFolder() + "/cookies"));
        QVERIFY(QFile::exists(dataFolder() + "/logo.ico"));
        // The logins and the icon live in the data folder only.
        QVERIFY(!QFile::exists(installFolder() + "/cookies"));
        QVERIFY(!QFile::exists(installFolder() + "/logo.ico"));

        QSettings entry(kUninstallKey, QSettings::NativeFormat);
        QCOMPARE(entry.value("DisplayName").toString(), QStringLiteral("Zorvanti"));
        QCOMPARE(entry.value("DisplayVersion").toString(), QStringLiteral(ZORVANTI_VERSION));
        const QString uninstaller = entry.value("UninstallString").toString().remove('"');
        QVERIFY(
            samePath(QDir::fromNativeSeparators(uninstaller), installFolder() + "/uninstall.exe"));
        QVERIFY(QFile::exists(uninstaller));
    }

    // A program that a failed check left running would hold its files against the uninstaller.
    void cleanup()
    {
        if (mainWindow())
            ::PostMessageW(mainWindow(), WM_CLOSE, 0, 0);
        QTRY_VERIFY_WITH_TIMEOUT(processesNamed("zorvanti.exe").empty(), kWait);
    }

    void shortcutStartsTheProgramInTheDataFolder_data()
    {
        QTest::addColumn<QString>("shortcut");
        QTest::newRow("start menu") << startMenuShortcut();
        QTest::newRow("desktop") << desktopShortcut();
    }

    void shortcutStartsTheProgramInTheDataFolder()
    {
        QFETCH(QString, shortcut);
        const Shortcut read = readShortcut(shortcut);
        QVERIFY2(samePath(read.target, installFolder() + "/zorvanti.exe"), qPrintable(read.target));
        QVERIFY2(samePath(read.workingFolder, dataFolder()), qPrintable(read.workingFolder));

        // Started as Explorer starts it; nothing of the build on PATH.
        qputenv("PATH", "C:\\windows\\system32;C:\\windows");
        SHELLEXECUTEINFOW start = {};
        start.cbSize = sizeof start;
        const QString native = QDir::toNativeSeparators(shortcut);
        start.lpFile = wide(native);
        start.nShow = SW_SHOWNORMAL;
        QVERIFY(::ShellExecuteExW(&start));
        QTRY_VERIFY_WITH_TIMEOUT(mainWindow() != nullptr, kWait);
        // In the data folder: its logins and the window's icon are there, and nothing else of
        // the program.
        const QString workingFolder = linuxWorkingFolderOf(installFolder() + "/zorvanti.exe");
        QVERIFY(!workingFolder.isEmpty());
        QVERIFY(QDir(workingFolder + "/cookies").exists());
        QVERIFY(QFile::exists(workingFolder + "/logo.ico"));
        QVERIFY(!QFile::exists(workingFolder + "/zorvanti.exe"));
        // Its window shows an icon; which one, windowIconIsTheDataFoldersLogo() tells.
        const QByteArray icon = x11IconOfMainWindow();
        QVERIFY2(icon.contains("Icon (32 x 32)"), icon.constData());
        shortcutIcons_ << icon;
        ::PostMessageW(mainWindow(), WM_CLOSE, 0, 0);
        QTRY_VERIFY_WITH_TIMEOUT(processesNamed("zorvanti.exe").empty(), kWait);
    }

    // The icon the shortcuts' windows showed is not the one a window of the program gets
    // where no logo.ico is: started in its own folder.
    void windowIconIsTheDataFoldersLogo()
    {
        QVERIFY(!shortcutIcons_.isEmpty());
        QProcess program;
        program.setWorkingDirectory(installFolder());
        program.start(installFolder() + "/zorvanti.exe", QStringList());
        QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(mainWindow() != nullptr, kWait);
        const QByteArray withoutLogo = x11IconOfMainWindow();
        ::PostMessageW(mainWindow(), WM_CLOSE, 0, 0);
        QVERIFY(program.waitForFinished(kWait));
        QVERIFY2(withoutLogo.contains("Icon ("), withoutLogo.constData());
        for (const QByteArray& icon : shortcutIcons_)
            QVERIFY(icon != withoutLogo);
    }

    void uninstallerRemovesTheProgramAndKeepsTheLogins()
    {
        QFile login(dataFolder() + "/cookies/account.json");
        QVERIFY(login.open(QIODevice::WriteOnly));
        login.write(kSavedLogin);
        login.close();

        const QString uninstaller = QSettings(kUninstallKey, QSettings::NativeFormat)
                                        .value("UninstallString")
                                        .toString()
                                        .remove('"');
        // It copies itself out of the folder it removes and runs from there.
        QCOMPARE(QProcess::execute(uninstaller, {"/S"}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(installFolder()).exists(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(processesNamed("Au_.exe").empty(), kWait);
        QVERIFY(!QSettings(kUninstallKey, QSettings::NativeFormat).contains("DisplayName"));
        QVERIFY(!QFile::exists(startMenuShortcut()));
        QVERIFY(!QFile::exists(desktopShortcut()));

        QCOMPARE(readAll(dataFolder() + "/cookies/account.json"), kSavedLogin);
        QVERIFY(QFile::exists(dataFolder() + "/logo.ico"));
    }
};

ZORVANTI_TEST_MAIN(WindowsInstallerTest)
#include "test_windows_installer.moc"
