// SPDX-License-Identifier: GPL-3.0-or-later
// The files a test lays out before it runs the code under test.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtTest>

// Writes the file whole, replacing what was there; a file that cannot be written fails the test.
inline void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), qint64(content.size()));
}

// The file's content; empty when it cannot be read.
inline QByteArray fileContent(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}
