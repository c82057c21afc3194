// SPDX-License-Identifier: GPL-3.0-or-later
// The main window at 100 to 200 % is the 100 % window, larger: size, log pane, the instructions'
// steps and the whole URL in view. Each row runs the window in its own process on that screen.
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QtTest>

#include "main.h"
#include "platform/end_requests.h"
#include "tests/support/process_end.h"
#include "tests/support/scaled_display.h"

namespace {

constexpr int kWait = 60000;
constexpr int kSettleWait = 10000;
// The steps of use, paragraphs 1 to 7 of the instructions.
constexpr int kFirstParagraphs = 7;

// How many paragraphs of the pane, from the first, are wholly in view.
int paragraphsInView(QTextEdit* pane)
{
    QTextDocument* document = pane->document();
    const int bottom = pane->verticalScrollBar()->value() + pane->viewport()->height();
    int inView = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (document->documentLayout()->blockBoundingRect(block).bottom() > bottom)
            break;
        ++inView;
    }
    return inView;
}

// Whether the field shows its whole text: with the cursor at its end, the text has not scrolled
// and begins at the field's left.
bool wholeTextInView(QLineEdit* field)
{
    field->end(false);
    const QRect inside = field->contentsRect();
    return field->cursorPositionAt(QPoint(inside.left() + 3, inside.center().y())) == 0;
}

// The child: the program's own window, as it starts, measured once it is shown.
[[noreturn]] void measure(int argc, char** argv)
{
    zorvanti::create_process_objects(argc, argv);
    QMainWindow* window = zorvanti::window_main;
    if (!QTest::qWaitForWindowExposed(window, kWait))
        platform::endProcessNow(1);
    // Under load the window can be exposed before its layout has taken the final size: measure
    // once the log pane has its height, or, if it never gets it, what there is then.
    static_cast<void>(
        QTest::qWaitFor([] { return zorvanti::ui_main->ed_log->height() == 150; }, kSettleWait));
    const QSize device = nativeClientSize(window->winId());
    const QJsonObject measured{
        {"deviceWidth", device.width()},
        {"deviceHeight", device.height()},
        {"scale", window->devicePixelRatioF()},
        {"logHeight", zorvanti::ui_main->ed_log->height()},
        {"paragraphsInView", paragraphsInView(zorvanti::ui_main->textEdit)},
        {"wholeUrl", wholeTextInView(zorvanti::ui_main->ed_url)},
    };
    std::fputs(QJsonDocument(measured).toJson(QJsonDocument::Compact).constData(), stdout);
    platform::endProcessNow(0);
}

}  // namespace

class HighDpiTest : public QObject {
    Q_OBJECT

private slots:
    void windowScalesWithTheScreen_data()
    {
        QTest::addColumn<int>("dpi");
        QTest::newRow("100 %") << 96;
        QTest::newRow("125 %") << 120;
        QTest::newRow("150 %") << 144;
        QTest::newRow("200 %") << 192;
    }

    void windowScalesWithTheScreen()
    {
        QFETCH(int, dpi);
        const double scale = dpi / 96.0;
        ScaledDisplay screen(dpi);
        QVERIFY2(screen.ready(), qPrintable(screen.problem()));
        QTemporaryDir workDir;
        QVERIFY(QDir(workDir.path()).mkdir("cookies"));
        QProcess program;
        program.setProcessEnvironment(screen.environment());
        program.setWorkingDirectory(workDir.path());
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QCoreApplication::applicationFilePath(), {QStringLiteral("measure")});
        QVERIFY(waitForEnd(program, kWait));
        QCOMPARE(program.exitCode(), 0);
        const QByteArray output = program.readAllStandardOutput();
        const QJsonObject measured = QJsonDocument::fromJson(output).object();
        QVERIFY2(!measured.isEmpty(), output.constData());

        QVERIFY2(qAbs(measured["deviceWidth"].toInt() - 697 * scale) <= 1, output.constData());
        QVERIFY2(qAbs(measured["deviceHeight"].toInt() - 430 * scale) <= 1, output.constData());
        QVERIFY2(measured["scale"].toDouble() == scale, output.constData());
        QVERIFY2(measured["logHeight"].toInt() == 150, output.constData());
        QVERIFY2(measured["paragraphsInView"].toInt() >= kFirstParagraphs, output.constData());
        QVERIFY2(measured["wholeUrl"].toBool(), output.constData());
    }
};

int main(int argc, char** argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "measure")
        measure(argc, argv);
    QApplication app(argc, argv);
    HighDpiTest test;
    platform::endProcessNow(QTest::qExec(&test, argc, argv));
}

#include "test_high_dpi.moc"
