// SPDX-License-Identifier: GPL-3.0-or-later
// What Explorer, shortcuts and the loader read from zorvanti.exe itself: every size of the
// project's icon, the version information (also the watcher's), and a manifest that names the
// supported Windows versions, DPI awareness and the common controls.
#include <QFile>
#include <QtTest>

#include <windows.h>

#include "tests/support/test_main.h"

namespace {

// One image of an .ico file or of an executable's icon group, as both describe it.
struct IconImage {
    int width;
    int height;
    int bitCount;
    QByteArray data;
};

int byteAt(const QByteArray& bytes, int at)
{
    return static_cast<unsigned char>(bytes.at(at));
}

int wordAt(const QByteArray& bytes, int at)
{
    return byteAt(bytes, at) | byteAt(bytes, at + 1) << 8;
}

qint64 dwordAt(const QByteArray& bytes, int at)
{
    return qint64(wordAt(bytes, at)) | qint64(wordAt(bytes, at + 2)) << 16;
}

// An .ico header and entry stores 256 as 0.
int iconSide(int stored)
{
    return stored == 0 ? 256 : stored;
}

QList<IconImage> imagesOfIcoFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray ico = file.readAll();
    QList<IconImage> images;
    for (int i = 0; i < wordAt(ico, 4); ++i) {
        const int entry = 6 + 16 * i;
        images.append(IconImage{
            iconSide(byteAt(ico, entry)), iconSide(byteAt(ico, entry + 1)), wordAt(ico, entry + 6),
            ico.mid(int(dwordAt(ico, entry + 12)), int(dwordAt(ico, entry + 8)))});
    }
    return images;
}

// The resource types, in their wide forms.
const LPCWSTR kIconType = MAKEINTRESOURCEW(3);
const LPCWSTR kIconGroupType = MAKEINTRESOURCEW(14);
const LPCWSTR kManifestType = MAKEINTRESOURCEW(24);

QByteArray resource(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    HRSRC found = ::FindResourceW(module, name, type);
    if (!found)
        return {};
    const void* data = ::LockResource(::LoadResource(module, found));
    return QByteArray(static_cast<const char*>(data), int(::SizeofResource(module, found)));
}

BOOL CALLBACK takeFirstName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR first)
{
    *reinterpret_cast<LPWSTR*>(first) = name;
    return FALSE;
}

// The images of the first icon group, the one Explorer shows for the file.
QList<IconImage> imagesOfExecutableIcon(HMODULE module)
{
    LPWSTR firstGroup = nullptr;
    ::EnumResourceNamesW(module, kIconGroupType, takeFirstName, LONG_PTR(&firstGroup));
    if (!firstGroup)
        return {};
    const QByteArray group = resource(module, firstGroup, kIconGroupType);
    QList<IconImage> images;
    for (int i = 0; i < wordAt(group, 4); ++i) {
        const int entry = 6 + 14 * i;
        images.append(
            IconImage{iconSide(byteAt(group, entry)), iconSide(byteAt(group, entry + 1)),
                      wordAt(group, entry + 6),
                      resource(module, MAKEINTRESOURCEW(wordAt(group, entry + 12)), kIconType)});
    }
    return images;
}

QString versionString(const QByteArray& info, const QString& name)
{
    void* value = nullptr;
    UINT length = 0;
    const QString path = QStringLiteral("\\StringFileInfo\\040904b0\\") + name;
    if (!::VerQueryValueW(info.constData(), reinterpret_cast<LPCWSTR>(path.utf16()), &value,
                          &length))
        return QString();
    return QString::fromWCharArray(static_cast<const wchar_t*>(value)).left(int(length));
}

QByteArray versionInformation(const QString& executable)
{
    const auto file = reinterpret_cast<const wchar_t*>(executable.utf16());
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file, &ignored);
    QByteArray info(int(size), '\0');
    if (size == 0 || !::GetFileVersionInfoW(file, 0, size, info.data()))
        return {};
    return info;
}

const wchar_t* const kExecutable = L"" ZORVANTI_EXE;

}  // namespace

class ExecutableResourcesTest : public QObject {
    Q_OBJECT

    HMODULE executable_ = nullptr;

private slots:
    void initTestCase()
    {
        executable_ = ::LoadLibraryExW(kExecutable, nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        QVERIFY2(executable_, qPrintable(qt_error_string(int(::GetLastError()))));
    }

    void iconHoldsEverySizeOfTheLogo_data()
    {
        QTest::addColumn<int>("index");
        const QList<IconImage> logo = imagesOfIcoFile(QStringLiteral(LOGO_ICO));
        QVERIFY(!logo.isEmpty());
        for (int i = 0; i < logo.size(); ++i)
            QTest::addRow("%dx%d", logo[i].width, logo[i].height) << i;
    }

    void iconHoldsEverySizeOfTheLogo()
    {
        QFETCH(int, index);
        const IconImage wanted = imagesOfIcoFile(QStringLiteral(LOGO_ICO)).at(index);
        bool found = false;
        for (const IconImage& image : imagesOfExecutableIcon(executable_)) {
            if (image.width == wanted.width && image.height == wanted.height
                && image.bitCount == wanted.bitCount) {
                QVERIFY(image.data == wanted.data);
                found = true;
            }
        }
        QVERIFY(found);
    }

    void versionInformationNamesTheProduct_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        const QString program = QStringLiteral(ZORVANTI_EXE);
        const QString watcher = QStringLiteral(WATCHER_EXE);
        QTest::newRow("product name") << program << "ProductName"
                                      << "Zorvanti";
        QTest::newRow("product version") << program << "ProductVersion" << ZORVANTI_VERSION;
        QTest::newRow("file version") << program << "FileVersion" << ZORVANTI_VERSION;
        // Task Manager names a process by its description; 使用说明 names the same.
        QTest::newRow("description") << program << "FileDescription"
                                     << "Zorvanti";
        QTest::newRow("file name") << program << "OriginalFilename"
                                   << "zorvanti.exe";
        QTest::newRow("company") << program << "CompanyName"
                                 << "Zorvanti developers";
        QTest::newRow("copyright") << program << "LegalCopyright"
                                   << "Copyright (C) 2026 Zorvanti developers";
        QTest::newRow("watcher's description")
            << watcher << "FileDescription" << QStringLiteral("Zorvanti 看守程序");
        QTest::newRow("watcher's file name") << watcher << "OriginalFilename"
                                             << "zorvanti-watch.exe";
        QTest::newRow("watcher's version") << watcher << "ProductVersion" << ZORVANTI_VERSION;
        QTest::newRow("watcher's company") << watcher << "CompanyName"
                                           << "Zorvanti developers";
    }

    void versionInformationNamesTheProduct()
    {
        QFETCH(QString, executable);
        QFETCH(QString, name);
        QFETCH(QString, value);
        const QByteArray info = versionInformation(executable);
        QVERIFY(!info.isEmpty());
        QCOMPARE(versionString(info, name), value);

        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        QVERIFY(
            ::VerQueryValueW(info.constData(), L"\\", reinterpret_cast<void**>(&fixed), &length));
        const QString numbers = QStringLiteral("%1.%2.%3")
                                    .arg(HIWORD(fixed->dwProductVersionMS))
                                    .arg(LOWORD(fixed->dwProductVersionMS))
                                    .arg(HIWORD(fixed->dwProductVersionLS));
        QCOMPARE(numbers, QStringLiteral(ZORVANTI_VERSION));
    }

    // The guide tells the user what Task Manager's 进程 tab shows for each program.
    void guideNamesWhatTaskManagerShows_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::newRow("program") << QStringLiteral(ZORVANTI_EXE);
        QTest::newRow("watcher") << QStringLiteral(WATCHER_EXE);
    }
    void guideNamesWhatTaskManagerShows()
    {
        QFETCH(QString, executable);
        const QString description =
            versionString(versionInformation(executable), QStringLiteral("FileDescription"));
        QVERIFY(!description.isEmpty());
        QFile guide(QStringLiteral(GUIDE));
        QVERIFY(guide.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(guide.readAll());
        QVERIFY2(text.contains(QStringLiteral("“%1”").arg(description)), qPrintable(description));
    }

    void manifestDeclaresWhatWindowsReads_data()
    {
        QTest::addColumn<QString>("declaration");
        QTest::newRow("Windows 10 and 11")
            << "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>";
        QTest::newRow("Windows 7")
            << "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>";
        QTest::newRow("DPI awareness per monitor") << ">PerMonitor</dpiAwareness>";
        QTest::newRow("DPI awareness before Windows 10") << ">true/pm</dpiAware>";
        QTest::newRow("common controls 6")
            << "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"";
        QTest::newRow("the user's own rights") << "<requestedExecutionLevel level=\"asInvoker\"";
    }

    void manifestDeclaresWhatWindowsReads()
    {
        QFETCH(QString, declaration);
        // The one the loader reads for a program: resource 1 of the manifest type.
        const QString manifest =
            QString::fromUtf8(resource(executable_, MAKEINTRESOURCEW(1), kManifestType));
        QVERIFY(!manifest.isEmpty());
        QVERIFY2(manifest.simplified().contains(declaration), qPrintable(manifest));
    }
};

ZORVANTI_TEST_MAIN(ExecutableResourcesTest)
#include "test_executable_resources.moc"
