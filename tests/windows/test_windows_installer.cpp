// SPDX-License-Identifier: GPL-3.0-or-later
// The installer on a fresh Windows: a per-user install, the private data folder, shortcuts, the
// uninstaller that keeps the logins, updates and downgrades, and no file touched while Zorvanti
// runs. The slots go on from each other, in order. ZORVANTI_PICTURES keeps the dialogs as pictures.
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QMap>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QtTest>

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "tests/support/process_end.h"
#include "tests/support/test_main.h"
#include "tests/windows/owner_only.h"
#include "tests/windows/windows_processes.h"

namespace {

constexpr int kWait = 30000;
const QString kUninstallKey = QStringLiteral(
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zorvanti");
const QByteArray kSavedLogin = "[{\"name\":\"session\",\"value\":\"kept\"}]";
const QString kSetup = QStringLiteral(SETUP_EXE);
const QString kOlderSetup = QStringLiteral(SETUP_DIR "/zorvanti-setup-0.0.1.exe");
const QString kNewerSetup = QStringLiteral(SETUP_DIR "/zorvanti-setup-99.0.0.exe");
// The release before the program held its mutex, made by that release's installer script.
const QString kEarlierSetup = QStringLiteral(SETUP_DIR "/zorvanti-setup-earlier.exe");
const QString kEarlierVersion = QStringLiteral("0.1.0");
const QString kInstallerTitle = QStringLiteral("Zorvanti 安装");
const QString kUninstallerTitle = QStringLiteral("Zorvanti 卸载");
// The installer's exit statuses.
constexpr int kCancelled = 1;
constexpr int kZorvantiRuns = 2;
constexpr int kNewerInstalled = 3;
// The NSIS window's buttons and its page.
constexpr int kNextButton = 1;
constexpr int kPage = 1018;
constexpr int kComponentsTree = 1032;
constexpr int kLicenceText = 1000;
// A message box's text.
constexpr int kMessageText = 0xFFFF;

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
    return knownFolder(FOLDERID_Programs) + "/Zorvanti/Zorvanti.lnk";
}

QString guideShortcut()
{
    return knownFolder(FOLDERID_Programs) + "/Zorvanti/Zorvanti 使用说明.lnk";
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
        // The item list has the target's name in Unicode, also outside the code page.
        PIDLIST_ABSOLUTE items = nullptr;
        if (SUCCEEDED(link->GetIDList(&items)) && ::SHGetPathFromIDListW(items, text))
            read.target = QDir::fromNativeSeparators(QString::fromWCharArray(text));
        ::CoTaskMemFree(items);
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

QString installedVersion()
{
    return QSettings(kUninstallKey, QSettings::NativeFormat).value("DisplayVersion").toString();
}

QString uninstaller()
{
    return QSettings(kUninstallKey, QSettings::NativeFormat)
        .value("UninstallString")
        .toString()
        .remove('"');
}

// The running program's working folder, read through /proc (under Wine it is a Linux process).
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

// The icon Wine gave the window's X11 window, as xprop prints it, through a shell and a file:
// Wine answers no other process's WM_GETICON, and a Linux program's output reaches no pipe.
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

// The text of a window of another process, asked of the window itself.
QString textOf(HWND window)
{
    wchar_t text[2048] = {};
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(window, WM_GETTEXT, std::size(text), LPARAM(text), SMTO_ABORTIFHUNG,
                          kWait, &ignored);
    return QString::fromWCharArray(text);
}

struct Found {
    QString title;
    int control;
    HWND window = nullptr;
};

BOOL CALLBACK takeDialogWithControl(HWND window, LPARAM wanted)
{
    Found& found = *reinterpret_cast<Found*>(wanted);
    wchar_t className[64] = {};
    ::GetClassNameW(window, className, int(std::size(className)));
    if (::IsWindowVisible(window) && QString::fromWCharArray(className) == "#32770"
        && textOf(window).startsWith(found.title) && ::GetDlgItem(window, found.control)) {
        found.window = window;
        return FALSE;
    }
    return TRUE;
}

// The visible dialog of that title that holds a control of that id, once there is one.
HWND waitForDialog(const QString& title, int control)
{
    Found found{title, control};
    QDeadlineTimer deadline(kWait);
    while (!deadline.hasExpired()) {
        ::EnumWindows(takeDialogWithControl, LPARAM(&found));
        if (found.window)
            return found.window;
        QTest::qWait(50);
    }
    return nullptr;
}

HWND waitForMessageBox(const QString& title)
{
    return waitForDialog(title, kMessageText);
}

QString messageOf(HWND box)
{
    return textOf(::GetDlgItem(box, kMessageText));
}

// Presses the button as the user does, without waiting for what it starts.
void press(HWND dialog, int button)
{
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                   LPARAM(::GetDlgItem(dialog, button)));
}

// A control of the wizard's current page, with this text in it or, for a text of "", this id.
struct Control {
    QString text;
    int id = 0;
    HWND window = nullptr;
};

BOOL CALLBACK takeControl(HWND window, LPARAM wanted)
{
    Control& found = *reinterpret_cast<Control*>(wanted);
    const bool matches = found.text.isEmpty() ? ::GetDlgCtrlID(window) == found.id
                                              : textOf(window).contains(found.text);
    if (matches && ::IsWindowVisible(window)) {
        found.window = window;
        return FALSE;
    }
    return TRUE;
}

HWND waitForControl(HWND wizard, const QString& text, int id = 0)
{
    QDeadlineTimer deadline(kWait);
    while (!deadline.hasExpired()) {
        Control found{text, id};
        ::EnumChildWindows(wizard, takeControl, LPARAM(&found));
        if (found.window)
            return found.window;
        QTest::qWait(50);
    }
    return nullptr;
}

// The wizard shows its components page; returns the tree of what to install.
HWND waitForComponentsPage(HWND wizard)
{
    return waitForControl(wizard, QString(), kComponentsTree);
}

// Keeps the window as a picture in ZORVANTI_PICTURES, if that is set.
void keepPicture(HWND window, const QString& name)
{
    const QString folder = qEnvironmentVariable("ZORVANTI_PICTURES");
    if (folder.isEmpty() || !window)
        return;
    QTest::qWait(500);  // for its painting to settle
    RECT frame = {};
    ::GetWindowRect(window, &frame);
    QGuiApplication::primaryScreen()
        ->grabWindow(0, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top)
        .save(folder + "/" + name + ".png");
}

// The wizard shows the program's licence first, to read; its button goes on to the next page.
bool passLicencePage(HWND wizard)
{
    const HWND licence = waitForControl(wizard, QString(), kLicenceText);
    if (!licence || !textOf(licence).contains("GNU GENERAL PUBLIC LICENSE"))
        return false;
    keepPicture(wizard, "installer-licence");
    press(wizard, kNextButton);
    return true;
}

// Zorvanti started as its shortcuts start it, in the data folder.
bool startInstalledProgram(QProcess& program)
{
    program.setWorkingDirectory(dataFolder());
    program.start(installFolder() + "/zorvanti.exe", QStringList());
    if (!program.waitForStarted())
        return false;
    QDeadlineTimer deadline(kWait);
    while (!mainWindow() && !deadline.hasExpired())
        QTest::qWait(50);
    return mainWindow() != nullptr;
}

bool closeProgram(QProcess& program)
{
    ::PostMessageW(mainWindow(), WM_CLOSE, 0, 0);
    return waitForEnd(program, kWait);
}

// Every file under the folder, by its path inside it, with its content.
QMap<QString, QByteArray> filesUnder(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator found(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (found.hasNext()) {
        const QString path = found.next();
        files.insert(QDir(folder).relativeFilePath(path), readAll(path));
    }
    return files;
}

// The uninstall entry's values, as Apps & features reads them.
QMap<QString, QString> uninstallEntry()
{
    QSettings entry(kUninstallKey, QSettings::NativeFormat);
    QMap<QString, QString> values;
    for (const QString& name : entry.childKeys())
        values.insert(name, entry.value(name).toString());
    return values;
}

// Holds the file as Windows holds a running program's: others may read it, not write or
// delete it.
HANDLE holdAsARunningProgramDoes(const QString& path)
{
    return ::CreateFileW(wide(QDir::toNativeSeparators(path)), GENERIC_READ, FILE_SHARE_READ,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs the command line as Windows runs a registered command, and waits for its status.
int runCommandLine(const QString& commandLine)
{
    std::wstring command = commandLine.toStdWString();
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &started))
        return -1;
    ::CloseHandle(started.hThread);
    DWORD status = DWORD(-1);
    if (::WaitForSingleObject(started.hProcess, 2 * kWait) == WAIT_OBJECT_0)
        ::GetExitCodeProcess(started.hProcess, &status);
    ::CloseHandle(started.hProcess);
    return int(status);
}

struct InstalledState {
    QString version;
    QByteArray program;
};

InstalledState installedState()
{
    return {installedVersion(), readAll(installFolder() + "/zorvanti.exe")};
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

    // A program that a failed check left running would hold its files against the uninstaller.
    void cleanup()
    {
        if (mainWindow())
            ::PostMessageW(mainWindow(), WM_CLOSE, 0, 0);
        QTRY_VERIFY_WITH_TIMEOUT(processesNamed("zorvanti.exe").empty(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(processesNamed("zorvanti-watch.exe").empty(), kWait);
    }

    void olderVersionInstallsSilently()
    {
        QCOMPARE(runToEnd(kOlderSetup, {"/S"}), 0);
        QCOMPARE(installedVersion(), QStringLiteral("0.0.1"));
        QVERIFY(QFile::exists(installFolder() + "/only-in-0.0.1/left-by-0.0.1.txt"));
    }

    void updateInstallsSilentlyForThisUserAndRemovesTheOldFiles()
    {
        QCOMPARE(runToEnd(kSetup, {"/S"}), 0);
        QVERIFY(QFile::exists(installFolder() + "/zorvanti.exe"));
        QVERIFY(QFile::exists(installFolder() + "/zorvanti-watch.exe"));
        QVERIFY(QFile::exists(installFolder() + "/platforms/qwindows.dll"));
        // The program's licence, and those of the libraries with where their sources are.
        QVERIFY(readAll(installFolder() + "/LICENSE.txt").contains("GNU GENERAL PUBLIC LICENSE"));
        QVERIFY(readAll(installFolder() + "/licenses/README.txt").contains("Source: "));
        QVERIFY(QFile::exists(installFolder() + "/licenses/Qt.txt"));
        QVERIFY(!QDir(installFolder() + "/only-in-0.0.1").exists());
        QVERIFY(ownerOnly(dataFolder() + "/cookies"));
        QVERIFY(QFile::exists(dataFolder() + "/logo.ico"));
        // The logins and the icon live in the data folder only.
        QVERIFY(!QFile::exists(installFolder() + "/cookies"));
        QVERIFY(!QFile::exists(installFolder() + "/logo.ico"));

        QSettings entry(kUninstallKey, QSettings::NativeFormat);
        QCOMPARE(entry.value("DisplayName").toString(), QStringLiteral("Zorvanti"));
        QCOMPARE(entry.value("DisplayVersion").toString(), QStringLiteral(ZORVANTI_VERSION));
        QCOMPARE(entry.value("Publisher").toString(), QStringLiteral("Zorvanti developers"));
        QVERIFY(samePath(QDir::fromNativeSeparators(uninstaller()),
                         installFolder() + "/uninstall.exe"));
        QVERIFY(QFile::exists(uninstaller()));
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
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", "C:\\windows\\system32;C:\\windows");
        SHELLEXECUTEINFOW start = {};
        start.cbSize = sizeof start;
        const QString native = QDir::toNativeSeparators(shortcut);
        start.lpFile = wide(native);
        start.nShow = SW_SHOWNORMAL;
        QVERIFY(::ShellExecuteExW(&start));
        qputenv("PATH", path);
        QTRY_VERIFY_WITH_TIMEOUT(mainWindow() != nullptr, kWait);
        // The data folder has its logins and the window's icon, and nothing else of it.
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

    // Started in its own folder, without logo.ico, the window gets another icon.
    void windowIconIsTheDataFoldersLogo()
    {
        QVERIFY(!shortcutIcons_.isEmpty());
        QProcess program;
        program.setWorkingDirectory(installFolder());
        program.start(installFolder() + "/zorvanti.exe", QStringList());
        QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(mainWindow() != nullptr, kWait);
        const QByteArray withoutLogo = x11IconOfMainWindow();
        QVERIFY(closeProgram(program));
        QVERIFY2(withoutLogo.contains("Icon ("), withoutLogo.constData());
        for (const QByteArray& icon : shortcutIcons_)
            QVERIFY(icon != withoutLogo);
    }

    void guideIsInTheStartMenu()
    {
        const Shortcut read = readShortcut(guideShortcut());
        QVERIFY2(samePath(read.target, installFolder() + "/使用说明.txt"), qPrintable(read.target));
        QVERIFY(QFile::exists(read.target));
    }

    // Silently over a running copy, installer and uninstaller fail and change nothing.
    void silentlyOverARunningCopyNothingChanges()
    {
        QProcess program;
        QVERIFY(startInstalledProgram(program));
        const InstalledState before = installedState();
        QCOMPARE(runToEnd(kNewerSetup, {"/S"}), kZorvantiRuns);
        // In place, so that the status is its own, not that of a copy it starts.
        QCOMPARE(runToEnd(uninstaller(),
                                   {"/S", "_?=" + QDir::toNativeSeparators(installFolder())}),
                 kZorvantiRuns);
        QVERIFY(mainWindow() != nullptr);
        const InstalledState after = installedState();
        QCOMPARE(after.version, before.version);
        QVERIFY(after.program == before.program);
        QVERIFY(!QDir(installFolder() + "/only-in-99.0.0").exists());
        QVERIFY(QFile::exists(startMenuShortcut()));
        QVERIFY(closeProgram(program));
    }

    // A file locked by another program (a virus scanner, say) fails the installation openly,
    // as a running copy does; the entry keeps its version.
    void fileThatCannotBeReplacedFailsTheInstallation()
    {
        const QString held = QDir::toNativeSeparators(installFolder() + "/zorvanti.exe");
        HANDLE file = ::CreateFileW(wide(held), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        QVERIFY(file != INVALID_HANDLE_VALUE);
        const int status = runToEnd(kNewerSetup, {"/S"});
        ::CloseHandle(file);
        QCOMPARE(status, kZorvantiRuns);
        QCOMPARE(installedVersion(), QStringLiteral(ZORVANTI_VERSION));
        // Once it is closed, the installation goes through again.
        QCOMPARE(runToEnd(kSetup, {"/S"}), 0);
        QVERIFY(QFile::exists(installFolder() + "/zorvanti.exe"));
        QVERIFY(QFile::exists(installFolder() + "/installed-files.txt"));
    }

    // Interactively it asks for Zorvanti to be closed: retry asks again while it runs, cancel
    // changes nothing, retry once closed goes on to the finish page, which starts Zorvanti.
    void interactivelyOverARunningCopyItAsksFirst()
    {
        QProcess program;
        QVERIFY(startInstalledProgram(program));
        const InstalledState before = installedState();

        QProcess setup;
        setup.start(kNewerSetup, QStringList());
        HWND box = waitForMessageBox(kInstallerTitle);
        QVERIFY(box);
        QVERIFY2(messageOf(box).contains("Zorvanti 正在运行"), qPrintable(messageOf(box)));
        keepPicture(box, "installer-zorvanti-runs");
        press(box, IDRETRY);
        QTRY_VERIFY_WITH_TIMEOUT((box = waitForMessageBox(kInstallerTitle)) != nullptr, kWait);
        press(box, IDCANCEL);
        QVERIFY(waitForEnd(setup, kWait));
        QCOMPARE(setup.exitCode(), kCancelled);
        QCOMPARE(installedState().version, before.version);
        QVERIFY(installedState().program == before.program);

        setup.start(kNewerSetup, QStringList());
        QVERIFY((box = waitForMessageBox(kInstallerTitle)) != nullptr);
        QVERIFY(closeProgram(program));
        press(box, IDRETRY);
        const HWND wizard = waitForDialog(kInstallerTitle, kPage);
        QVERIFY(wizard);
        QVERIFY(passLicencePage(wizard));
        QVERIFY(waitForComponentsPage(wizard));
        keepPicture(wizard, "installer-components");
        press(wizard, kNextButton);
        QVERIFY(waitForControl(wizard, "运行 Zorvanti"));
        keepPicture(wizard, "installer-finish");
        press(wizard, kNextButton);
        QVERIFY(waitForEnd(setup, kWait));
        QCOMPARE(setup.exitCode(), 0);
        QCOMPARE(installedVersion(), QStringLiteral("99.0.0"));
        QVERIFY(QFile::exists(installFolder() + "/only-in-99.0.0/left-by-99.0.0.txt"));
        // 运行 Zorvanti, ticked by default, starts it in the data folder.
        QTRY_VERIFY_WITH_TIMEOUT(mainWindow() != nullptr, kWait);
        const QString workingFolder = linuxWorkingFolderOf(installFolder() + "/zorvanti.exe");
        QVERIFY(QDir(workingFolder + "/cookies").exists());
        QVERIFY(QFile::exists(workingFolder + "/logo.ico"));
    }

    // Over a newer version it refuses silently, and asks interactively; no keeps the newer one.
    void olderOverNewerAsksFirst()
    {
        QCOMPARE(runToEnd(kSetup, {"/S"}), kNewerInstalled);
        QCOMPARE(installedVersion(), QStringLiteral("99.0.0"));

        QProcess setup;
        setup.start(kSetup, QStringList());
        const HWND box = waitForMessageBox(kInstallerTitle);
        QVERIFY(box);
        QVERIFY2(messageOf(box).contains("较新的 Zorvanti 99.0.0"), qPrintable(messageOf(box)));
        keepPicture(box, "installer-older-over-newer");
        press(box, IDNO);
        QVERIFY(waitForEnd(setup, kWait));
        QCOMPARE(setup.exitCode(), kCancelled);
        QCOMPARE(installedVersion(), QStringLiteral("99.0.0"));
    }

    // Yes installs the older version, the newer one's files removed (by its own uninstaller
    // where it kept no list). Without the desktop shortcut, 运行 Zorvanti ticked off.
    void olderOverNewerOnceConfirmed()
    {
        QVERIFY(QFile::remove(installFolder() + "/installed-files.txt"));
        QProcess setup;
        setup.start(kSetup, QStringList());
        const HWND box = waitForMessageBox(kInstallerTitle);
        QVERIFY(box);
        press(box, IDYES);
        const HWND wizard = waitForDialog(kInstallerTitle, kPage);
        QVERIFY(wizard);
        QVERIFY(passLicencePage(wizard));
        // The second component, ticked off with the space bar.
        const HWND tree = waitForComponentsPage(wizard);
        QVERIFY(tree);
        const auto first = ::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0);
        const auto desktop = ::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, first);
        QVERIFY(desktop);
        ::SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, desktop);
        ::SendMessageW(tree, WM_CHAR, VK_SPACE, 0);
        press(wizard, kNextButton);
        const HWND run = waitForControl(wizard, "运行 Zorvanti");
        QVERIFY(run);
        ::SendMessageW(run, BM_SETCHECK, BST_UNCHECKED, 0);
        press(wizard, kNextButton);
        QVERIFY(waitForEnd(setup, kWait));
        QCOMPARE(setup.exitCode(), 0);
        QVERIFY(processesNamed("zorvanti.exe").empty());

        QCOMPARE(installedVersion(), QStringLiteral(ZORVANTI_VERSION));
        QVERIFY(!QDir(installFolder() + "/only-in-99.0.0").exists());
        QVERIFY(QFile::exists(installFolder() + "/installed-files.txt"));
        QVERIFY(!QFile::exists(desktopShortcut()));
        QVERIFY(QFile::exists(startMenuShortcut()));
    }

    void desktopShortcutStaysLeftOutOnUpdate()
    {
        QCOMPARE(runToEnd(kSetup, {"/S"}), 0);
        QVERIFY(!QFile::exists(desktopShortcut()));
        QVERIFY(QFile::exists(startMenuShortcut()));
    }

    // The uninstaller asks for a running Zorvanti to be closed; a cancel keeps everything.
    void uninstallWhileRunningAsksFirst()
    {
        QProcess program;
        QVERIFY(startInstalledProgram(program));
        const InstalledState before = installedState();
        // It copies itself out of the folder it removes, as Un.exe, and runs from there.
        QVERIFY(QProcess::startDetached(uninstaller(), QStringList()));
        const HWND box = waitForMessageBox(kUninstallerTitle);
        QVERIFY(box);
        QVERIFY(!processesNamed("Un.exe").empty());
        QVERIFY2(messageOf(box).contains("Zorvanti 正在运行"), qPrintable(messageOf(box)));
        keepPicture(box, "uninstaller-zorvanti-runs");
        press(box, IDCANCEL);
        QTRY_VERIFY_WITH_TIMEOUT(processesNamed("Un.exe").empty(), kWait);
        QVERIFY(mainWindow() != nullptr);
        QCOMPARE(installedState().version, before.version);
        QVERIFY(installedState().program == before.program);
        QVERIFY(QFile::exists(startMenuShortcut()));
        QVERIFY(closeProgram(program));
    }

    // It says that the logins stay, removes the program, and keeps them.
    void uninstallerRemovesTheProgramAndKeepsTheLogins()
    {
        QFile login(dataFolder() + "/cookies/account.json");
        QVERIFY(login.open(QIODevice::WriteOnly));
        login.write(kSavedLogin);
        login.close();

        QVERIFY(QProcess::startDetached(uninstaller(), QStringList()));
        const HWND wizard = waitForDialog(kUninstallerTitle, kPage);
        QVERIFY(wizard);
        const HWND saying = waitForControl(wizard, "您保存的登录");
        QVERIFY(saying);
        QVERIFY2(textOf(saying).contains(QDir::toNativeSeparators(dataFolder() + "/cookies")),
                 qPrintable(textOf(saying)));
        keepPicture(wizard, "uninstaller-logins-stay");
        press(wizard, kNextButton);
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(installFolder()).exists(), kWait);
        // Done: its button now closes it.
        QTRY_VERIFY_WITH_TIMEOUT(::IsWindowEnabled(::GetDlgItem(wizard, kNextButton)), kWait);
        press(wizard, kNextButton);
        QTRY_VERIFY_WITH_TIMEOUT(processesNamed("Un.exe").empty(), kWait);
        QVERIFY(!QSettings(kUninstallKey, QSettings::NativeFormat).contains("DisplayName"));
        QVERIFY(!QFile::exists(startMenuShortcut()));
        QVERIFY(!QFile::exists(guideShortcut()));
        QVERIFY(!QDir(knownFolder(FOLDERID_Programs) + "/Zorvanti").exists());

        QCOMPARE(readAll(dataFolder() + "/cookies/account.json"), kSavedLogin);
        QVERIFY(QFile::exists(dataFolder() + "/logo.ico"));
    }

    // The release before this one holds no mutex. While its program runs, an update asks for it
    // to be closed and changes nothing: not its files, shortcuts or entry (its own uninstaller
    // would remove them all but the running program). Once it has ended, the update goes on.
    void updateOverARunningEarlierReleaseChangesNothing()
    {
        QCOMPARE(runToEnd(kEarlierSetup, {"/S"}), 0);
        QCOMPARE(installedVersion(), kEarlierVersion);
        const QString earlierShortcut = knownFolder(FOLDERID_Programs) + "/Zorvanti.lnk";
        const QMap<QString, QByteArray> files = filesUnder(installFolder());
        QVERIFY2(files.contains("platforms/qwindows.dll") && files.contains("uninstall.exe"),
                 qPrintable(QStringList(files.keys()).join(", ")));
        QVERIFY(!files.contains("installed-files.txt"));
        const QMap<QString, QString> entry = uninstallEntry();
        QVERIFY(QFile::exists(earlierShortcut));
        QVERIFY(QFile::exists(desktopShortcut()));

        HANDLE held = holdAsARunningProgramDoes(installFolder() + "/zorvanti.exe");
        QVERIFY(held != INVALID_HANDLE_VALUE);
        const int silently = runToEnd(kSetup, {"/S"});
        QProcess setup;
        setup.start(kSetup, QStringList());
        const HWND box = waitForMessageBox(kInstallerTitle);
        const QString asked = box ? messageOf(box) : QString();
        if (box)
            press(box, IDCANCEL);
        const bool ended = waitForEnd(setup, kWait);
        ::CloseHandle(held);
        QCOMPARE(silently, kZorvantiRuns);
        QVERIFY2(asked.contains("Zorvanti 正在运行"), qPrintable(asked));
        QVERIFY(ended);
        QCOMPARE(setup.exitCode(), kCancelled);
        QCOMPARE(filesUnder(installFolder()), files);
        QCOMPARE(uninstallEntry(), entry);
        QVERIFY(QFile::exists(earlierShortcut));
        QVERIFY(QFile::exists(desktopShortcut()));
        QVERIFY(!QFile::exists(startMenuShortcut()));

        QCOMPARE(runToEnd(kSetup, {"/S"}), 0);
        QCOMPARE(installedVersion(), QStringLiteral(ZORVANTI_VERSION));
        QVERIFY(QFile::exists(installFolder() + "/installed-files.txt"));
        // Each of its files removed or replaced.
        for (const QByteArray& content : filesUnder(installFolder()))
            QVERIFY2(!content.contains("of the earlier release"), content.constData());
        QVERIFY(!QFile::exists(earlierShortcut));
        QVERIFY(QFile::exists(startMenuShortcut()));
        QVERIFY(QFile::exists(desktopShortcut()));
    }

    // The quiet uninstall as registered, the command Apps & features and package tools run:
    // it waits for the uninstall and reports its status, 2 while Zorvanti runs, changing nothing,
    // and once it is closed 0 with nothing of the program left.
    void registeredQuietUninstallReportsItsStatus()
    {
        const QString command = uninstallEntry().value("QuietUninstallString");
        QVERIFY(command.startsWith('"' + QDir::toNativeSeparators(installFolder())
                                   + "\\uninstall.exe\" /S"));
        QProcess program;
        QVERIFY(startInstalledProgram(program));
        const QMap<QString, QByteArray> files = filesUnder(installFolder());
        const QMap<QString, QString> entry = uninstallEntry();
        QCOMPARE(runCommandLine(command), kZorvantiRuns);
        QVERIFY(mainWindow() != nullptr);
        QCOMPARE(filesUnder(installFolder()), files);
        QCOMPARE(uninstallEntry(), entry);
        QVERIFY(QFile::exists(startMenuShortcut()));
        QVERIFY(closeProgram(program));

        // Its watcher still cleaning up is waited for. Done when it ends: of the program at most
        // the uninstaller's own file is left, which Windows lets a running program move out of
        // the folder and Wine does not.
        QCOMPARE(runCommandLine(command), 0);
        const QStringList left = filesUnder(installFolder()).keys();
        QVERIFY2(left.isEmpty() || left == QStringList{"uninstall.exe"},
                 qPrintable(left.join(", ")));
        QVERIFY(uninstallEntry().isEmpty());
        QVERIFY(!QFile::exists(startMenuShortcut()));
        QVERIFY(!QFile::exists(desktopShortcut()));
        QCOMPARE(readAll(dataFolder() + "/cookies/account.json"), kSavedLogin);
    }
};

ZORVANTI_TEST_MAIN(WindowsInstallerTest)
#include "test_windows_installer.moc"
