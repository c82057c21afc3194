// SPDX-License-Identifier: GPL-3.0-or-later
// The icon as installed: logo.ico holds every size a window or a Windows desktop asks for and
// reads back in the program's own toolkit; each PNG of the icon theme has the size it stands for.
#include <QImage>
#include <QImageReader>
#include <QSet>
#include <QtTest>

#include "tests/support/test_main.h"

class IconsTest : public QObject {
    Q_OBJECT

private slots:
    void windowIconHoldsEverySize()
    {
        QImageReader reader(QStringLiteral(ZORVANTI_ICONS "/logo.ico"));
        QVERIFY2(reader.canRead(), qPrintable(reader.errorString()));
        QSet<int> sizes;
        for (int i = 0; i < reader.imageCount(); ++i) {
            QVERIFY(reader.jumpToImage(i));
            const QImage image = reader.read();
            QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
            QCOMPARE(image.width(), image.height());
            QVERIFY(image.hasAlphaChannel());
            sizes.insert(image.width());
        }
        QCOMPARE(sizes, QSet<int>({16, 24, 32, 48, 64, 256}));
    }

    void themeImagesHaveTheirSizes_data()
    {
        QTest::addColumn<int>("size");
        for (int size : {16, 24, 32, 48, 64, 128, 256})
            QTest::newRow(qPrintable(QString::number(size))) << size;
    }
    void themeImagesHaveTheirSizes()
    {
        QFETCH(int, size);
        const QImage image(QStringLiteral(ZORVANTI_ICONS "/hicolor/%1x%1/zorvanti.png").arg(size));
        QCOMPARE(image.size(), QSize(size, size));
        // The corners are outside the rounded tile, the middle is on it.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
    }
};

ZORVANTI_TEST_MAIN(IconsTest)

#include "test_icons.moc"
