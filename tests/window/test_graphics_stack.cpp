// SPDX-License-Identifier: GPL-3.0-or-later
// The window is drawn without the OpenGL stack: none of its libraries is mapped into the program.
#include <QFile>
#include <QMainWindow>
#include <QPixmap>
#include <QRegularExpression>
#include <QtTest>

#include "tests/support/shell_test_main.h"

using namespace zorvanti;

class GraphicsStackTest : public QObject {
    Q_OBJECT

private slots:
    void windowIsDrawnWithoutOpenGl()
    {
        QVERIFY(QTest::qWaitForWindowExposed(window_main));
        QVERIFY(!window_main->grab().isNull());
        // Also a moment later: the platform probes for OpenGL on the event loop, not only at start.
        QTest::qWait(200);

        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QRegularExpression openGl(
            QStringLiteral("libGLX_mesa|libEGL_mesa|_dri\\.so|libLLVM|libgallium"));
        QStringList mapped;
        for (const QString& line : QString::fromLocal8Bit(maps.readAll()).split('\n'))
            if (openGl.match(line).hasMatch())
                mapped.append(line.section(' ', -1));
        mapped.removeDuplicates();
        QVERIFY2(mapped.isEmpty(), qPrintable(mapped.join(", ")));
    }
};

ZORVANTI_SHELL_TEST_MAIN(GraphicsStackTest)

#include "test_graphics_stack.moc"
