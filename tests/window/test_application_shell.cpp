// SPDX-License-Identifier: GPL-3.0-or-later
// The application shell: the window, the start/pause toggle, the log, the settings, and the end
// on close. The objects live for the whole run, so the functions run in declared order.
#include <cstdio>
#include <iostream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

#include "tests/support/shell_test_main.h"
#include "tests/support/x11_windows.h"

using namespace zorvanti;

namespace {

QTextDocument* logPane()
{
    return ui_main->ed_log->document();
}

QString lastLogParagraph()
{
    return logPane()->lastBlock().text();
}

// The log pane's paragraphs from `first` on.
QStringList logParagraphsFrom(int first)
{
    QStringList paragraphs;
    for (QTextBlock block = logPane()->findBlockByNumber(first); block.isValid();
         block = block.next())
        paragraphs.append(block.text());
    return paragraphs;
}

// Sends standard output into a pipe of its own until taken(). What the program wrote but did not
// flush stays behind in its buffer and so is missing from what taken() returns.
class StdoutPipe {
public:
    StdoutPipe()
    {
        std::cout.flush();
        std::fflush(stdout);
        int ends[2];
        QVERIFY(::pipe2(ends, O_NONBLOCK) == 0);
        reader_ = ends[0];
        original_ = ::dup(STDOUT_FILENO);
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[1]);
    }
    ~StdoutPipe()
    {
        restore();
        if (reader_ >= 0)
            ::close(reader_);
    }

    // Everything written to standard output since construction; restores the output.
    QString taken()
    {
        restore();
        QByteArray written;
        char buffer[4096];
        for (ssize_t count; (count = ::read(reader_, buffer, sizeof buffer)) > 0;)
            written.append(buffer, static_cast<int>(count));
        return QString::fromUtf8(written);
    }

private:
    void restore()
    {
        if (original_ < 0)
            return;
        ::dup2(original_, STDOUT_FILENO);
        ::close(original_);
        original_ = -1;
    }

    int reader_ = -1;
    int original_ = -1;
};

void clickStart()
{
    QTest::mouseClick(ui_main->bt_start, Qt::LeftButton);
}

// A program started in a working directory of its own; killed, if still running, at the end.
struct ProgramRun {
    ProgramRun(const QString& path, QProcess::ProcessChannelMode channels)
    {
        process.setWorkingDirectory(workingDirectory.path());
        process.setProcessChannelMode(channels);
        process.start(path, QStringList());
    }
    ~ProgramRun()
    {
        process.kill();
        process.waitForFinished();
    }

    QTemporaryDir workingDirectory;
    QProcess process;
};

}  // namespace

class ApplicationShellTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(QTest::qWaitForWindowExposed(window_main)); }

    void windowAsOpened()
    {
        QCOMPARE(window_main->windowTitle(), QStringLiteral("Zorvanti"));
        QCOMPARE(ui_main->ed_url->text(), HaiWei::kDefaultUrl);
        QCOMPARE(ui_main->bt_start->text(), QStringLiteral("3.全部开始"));
        QVERIFY(!hw->start_kg);
    }

    void toggleRefusedWithoutSessions()
    {
        QVERIFY(driver->empty());
        for (int click = 0; click < 2; ++click) {
            StdoutPipe output;
            clickStart();
            QCOMPARE(output.taken(), QStringLiteral("请先点击启动浏览器!\n"));
            QCOMPARE(lastLogParagraph(), QStringLiteral("请先点击启动浏览器!"));
            QCOMPARE(ui_main->bt_start->text(), QStringLiteral("3.全部开始"));
            QVERIFY(!start);
            QVERIFY(!hw->start_kg);
        }
    }

    void toggleWithASession()
    {
        driver->push_back(nullptr);  // stands in for a launched browser

        StdoutPipe output;
        clickStart();
        QCOMPARE(output.taken(), QStringLiteral("已经全部开始!\n"));
        QCOMPARE(lastLogParagraph(), QStringLiteral("已经全部开始!"));
        QCOMPARE(ui_main->bt_start->text(), QStringLiteral("3.全部暂停"));
        QVERIFY(hw->start_kg);

        StdoutPipe secondOutput;
        clickStart();
        QCOMPARE(secondOutput.taken(), QStringLiteral("已经全部暂停!\n"));
        QCOMPARE(lastLogParagraph(), QStringLiteral("已经全部暂停!"));
        QCOMPARE(ui_main->bt_start->text(), QStringLiteral("3.全部开始"));
        QVERIFY(!hw->start_kg);
    }

    void sink_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("account line") << QStringLiteral("账号:alice 保存成功!");
        QTest::newRow("tag") << QStringLiteral("<b>x");
        QTest::newRow("ampersand") << QStringLiteral("a & b");
        QTest::newRow("entity") << QStringLiteral("&lt;i&gt; &amp;");
        QTest::newRow("closed tags") << QStringLiteral("<i>y</i><br>z");
        QTest::newRow("surrounding blanks") << QStringLiteral("  two  blanks  ");
        QTest::newRow("empty") << QString();
    }

    void sink()
    {
        QFETCH(QString, line);
        // Bold text typed at the end of the pane must not make the next log line bold.
        QTextCursor typing(logPane());
        typing.movePosition(QTextCursor::End);
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        typing.insertText(QStringLiteral(" typed"), bold);
        const int paragraphs = logPane()->blockCount();

        StdoutPipe output;
        log_add(line);
        QCOMPARE(output.taken(), line + '\n');

        QCOMPARE(logPane()->blockCount(), paragraphs + 1);
        const QTextBlock added = logPane()->lastBlock();
        QCOMPARE(added.text(), line);
        for (auto it = added.begin(); !it.atEnd(); ++it) {
            QCOMPARE(it.fragment().charFormat().fontWeight(), int(QFont::Normal));
            QVERIFY(!it.fragment().charFormat().isAnchor());
        }
    }

    // Delivery from a worker is queued to the GUI thread: nothing reaches the pane before the
    // GUI thread's event loop turns, and each worker's lines arrive in its own order.
    void linesFromWorkerThreads()
    {
        constexpr int kLinesPerWorker = 200;
        const int first = logPane()->blockCount();
        auto work = [](const QString& worker) {
            for (int i = 0; i < kLinesPerWorker; ++i)
                emit ms->log_add(QStringLiteral("%1 %2").arg(worker).arg(i));
        };
        std::thread alice(work, QStringLiteral("alice"));
        std::thread bob(work, QStringLiteral("bob"));
        alice.join();
        bob.join();
        QCOMPARE(logPane()->blockCount(), first);

        StdoutPipe output;
        const bool allArrived =
            QTest::qWaitFor([&] { return logPane()->blockCount() == first + 2 * kLinesPerWorker; });
        const QString written = output.taken();
        QVERIFY(allArrived);
        const QStringList arrived = logParagraphsFrom(first);
        QCOMPARE(written, arrived.join('\n') + '\n');
        for (const QString& worker : {QStringLiteral("alice"), QStringLiteral("bob")}) {
            QStringList expected;
            for (int i = 0; i < kLinesPerWorker; ++i)
                expected.append(QStringLiteral("%1 %2").arg(worker).arg(i));
            QCOMPARE(arrived.filter(QRegularExpression('^' + worker + ' ')), expected);
        }
    }

    void lineEmittedOnGuiThreadArrivesAtOnce()
    {
        emit ms->log_add(QStringLiteral("账号:bob 恭喜您,成功抢到!,赶紧付款吧!"));
        QCOMPARE(lastLogParagraph(), QStringLiteral("账号:bob 恭喜您,成功抢到!,赶紧付款吧!"));
    }

    void setting_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QString>("expectedUrl");
        QTest::addColumn<QString>("expectedSelector");
        const QString url = QStringLiteral("http://127.0.0.1:8080/product/1.html");
        const QString selector = QStringLiteral("#J_LinkBuy");
        QTest::newRow("both typed") << url << selector << url << selector;
        QTest::newRow("both emptied")
            << QString() << QString() << HaiWei::kDefaultUrl << HaiWei::kDefaultSelector;
        QTest::newRow("url emptied") << QString() << selector << HaiWei::kDefaultUrl << selector;
        QTest::newRow("selector emptied") << url << QString() << url << HaiWei::kDefaultSelector;
        QTest::newRow("blanks only") << QStringLiteral("   ") << QStringLiteral(" ")
                                     << QStringLiteral("   ") << QStringLiteral(" ");
        QTest::newRow("surrounding blanks")
            << ' ' + url + ' ' << selector + "  " << ' ' + url + ' ' << selector + "  ";
    }

    void setting()
    {
        QFETCH(QString, url);
        QFETCH(QString, selector);
        QFETCH(QString, expectedUrl);
        QFETCH(QString, expectedSelector);
        ui_main->ed_url->setText(url);
        ui_main->ed_css->setText(selector);

        hw->setting(ui_main->ed_url->text(), ui_main->ed_css->text());

        QCOMPARE(hw->url.get(), expectedUrl);
        QCOMPARE(hw->selector.get(), expectedSelector);
        QCOMPARE(ui_main->ed_url->text(), url);
        QCOMPARE(ui_main->ed_css->text(), selector);
    }

    // The program itself, with a hook that closes its window on request. It logs a line as soon
    // as its event loop runs, and that line must reach the pipe while the program is still
    // running.
    void endOfProgram_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<int>("exitStatus");
        QTest::newRow("window closed") << QByteArray("close") << 0;
        QTest::newRow("event loop ended with 3") << QByteArray("exit 3") << 3;
    }

    void endOfProgram()
    {
        QFETCH(QByteArray, command);
        QFETCH(int, exitStatus);
        ProgramRun run(QStringLiteral(ZORVANTI_STDIN_COMMANDS), QProcess::ForwardedErrorChannel);
        QProcess& program = run.process;
        QVERIFY(program.waitForStarted());

        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += program.readAllStandardOutput()).contains("\n"), 30000);
        QCOMPARE(output, QByteArray("event loop running\n"));
        QCOMPARE(program.state(), QProcess::Running);

        program.write(command + '\n');
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), exitStatus);
        QCOMPARE(program.readAllStandardOutput(), QByteArray());
    }

    void programClosedByWindowManager()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X display");
        ProgramRun run(QStringLiteral(ZORVANTI_PROGRAM), QProcess::ForwardedChannels);
        QProcess& program = run.process;
        QVERIFY(program.waitForStarted());

        // QTRY checks its condition once more after it held, so the requests are added up.
        int requests = 0;
        QTRY_VERIFY_WITH_TIMEOUT((requests += closeWindowsOf(program.processId())) > 0, 30000);
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }
};

ZORVANTI_SHELL_TEST_MAIN(ApplicationShellTest)

#include "test_application_shell.moc"
