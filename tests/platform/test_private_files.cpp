// SPDX-License-Identifier: GPL-3.0-or-later
// A new private file is only ever a new file: a file or a link already at its name is neither
// written through nor replaced, and nothing is created where a link points.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/files.h"
#include "tests/support/test_main.h"

namespace {

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

}  // namespace

class PrivateFilesTest : public QObject {
    Q_OBJECT

private slots:
    void somethingAlreadyAtTheName_data()
    {
        QTest::addColumn<QString>("there");
        QTest::newRow("a file") << "file";
        QTest::newRow("a link to a file") << "link";
        QTest::newRow("a link to nothing yet") << "dangling link";
    }

    void somethingAlreadyAtTheName()
    {
        QFETCH(QString, there);
        QTemporaryDir directory;
        const QString path = directory.filePath("account.json.saving");
        const QString target = directory.filePath("elsewhere.json");
        if (there == "file") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("earlier");
        } else {
            if (there == "link") {
                QFile file(target);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("earlier");
            }
            QVERIFY(QFile::link(target, path));
        }

        QString error;
        QVERIFY(!platform::writeNewPrivateFile(path, "new login", error));
        QVERIFY(!error.isEmpty());
        if (there == "file")
            QCOMPARE(contentOf(path), QByteArray("earlier"));
        else
            QVERIFY(QFileInfo(path).isSymLink());
        QCOMPARE(contentOf(target),
                 there == "link" ? QByteArray("earlier") : QByteArray("(missing)"));
    }

    void newFileIsTheOwnersOnly()
    {
        QTemporaryDir directory;
        const QString path = directory.filePath("account.json");
        QString error;
        QVERIFY2(platform::writeNewPrivateFile(path, "new login", error), qPrintable(error));
        QCOMPARE(contentOf(path), QByteArray("new login"));
        QCOMPARE(
            QFile::permissions(path)
                & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
            QFile::Permissions());
    }
};

ZORVANTI_TEST_MAIN(PrivateFilesTest)
#include "test_private_files.moc"
