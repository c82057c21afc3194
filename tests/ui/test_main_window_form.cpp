// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's form as the user meets it: size, fields, buttons, the log pane's height, and
// the instructions text paragraph by paragraph.
#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtTest>

#include "codes/hawei.h"
#include "tests/support/test_main.h"
#include "ui/main.h"

namespace {

const QStringList kDocumentFamily{QStringLiteral("SimSun")};
const QStringList kWebFamilies{
    QStringLiteral("-apple-system"),   QStringLiteral("BlinkMacSystemFont"),
    QStringLiteral("Segoe UI"),        QStringLiteral("Tahoma"),
    QStringLiteral("PingFang SC"),     QStringLiteral("Hiragino Sans GB"),
    QStringLiteral("Microsoft Yahei"), QStringLiteral("Simsun"),
    QStringLiteral("sans-serif")};

// One run of the instructions text as the user sees it. An empty colour means the run has none of
// its own and shows in the pane's text colour.
struct Run {
    QString text;
    int weight = QFont::Normal;
    QString color;
    QString background;
    QStringList families = kDocumentFamily;
    QString size = QStringLiteral("9pt");
    bool underline = false;
    bool italic = false;
    bool link = false;
};

Run plain(const QString& text)
{
    Run run;
    run.text = text;
    return run;
}

Run bold(const QString& text, const QString& color = QString())
{
    Run run = plain(text);
    run.weight = QFont::Bold;
    run.color = color;
    return run;
}

Run web(const QString& text, const QString& color, const QString& background = QString())
{
    Run run = plain(text);
    run.color = color;
    run.background = background;
    run.families = kWebFamilies;
    run.size = QStringLiteral("14px");
    return run;
}

Run large(const QString& text, const QString& color = QString(), bool underline = false)
{
    Run run = plain(text);
    run.color = color;
    run.size = QStringLiteral("11pt");
    run.underline = underline;
    return run;
}

Run runOf(const QTextFragment& fragment)
{
    const QTextCharFormat format = fragment.charFormat();
    Run run = plain(fragment.text());
    run.weight = format.fontWeight();
    if (format.hasProperty(QTextFormat::ForegroundBrush))
        run.color = format.foreground().color().name();
    if (format.hasProperty(QTextFormat::BackgroundBrush))
        run.background = format.background().color().name();
    run.families = format.property(QTextFormat::FontFamilies).toStringList();
    run.size = format.hasProperty(QTextFormat::FontPixelSize)
                   ? QStringLiteral("%1px").arg(format.intProperty(QTextFormat::FontPixelSize))
                   : QStringLiteral("%1pt").arg(format.fontPointSize());
    run.underline = format.fontUnderline();
    run.italic = format.fontItalic();
    run.link = format.isAnchor();
    return run;
}

QTextBlock paragraph(const QTextDocument* document, int number)
{
    return document->findBlockByNumber(number - 1);
}

const QString kDefaultUrl =
    QStringLiteral("https://www.haiweimall.example/product/10086726905036.html");
const QString kDefaultSelector = QStringLiteral("#pro-operation > a.product-button02");

const QString kBlue = QStringLiteral("#0000ff");
const QString kRed = QStringLiteral("#ff0000");
const QString kGreen = QStringLiteral("#62a362");
const QString kPink = QStringLiteral("#ff007f");
const QString kBlack = QStringLiteral("#000000");
const QString kWhite = QStringLiteral("#ffffff");

}  // namespace

Q_DECLARE_METATYPE(QVector<Run>)

class MainWindowFormTest : public QObject {
    Q_OBJECT

    QMainWindow window_;
    Ui_MainWindow form_;

    QTextDocument* instructionsText() const { return form_.textEdit->document(); }

private slots:
    void initTestCase()
    {
        form_.setupUi(&window_);
        window_.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window_));
    }

    void windowAtStart()
    {
        QCOMPARE(window_.size(), QSize(697, 430));
        QCOMPARE(window_.objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(window_.windowTitle(), QStringLiteral("MainWindow"));
        QCOMPARE(form_.uRLLabel->text(), QStringLiteral("目标URL"));
        QCOMPARE(form_.lb_an->text(), QStringLiteral("目标按钮"));
        QCOMPARE(form_.ed_url->text(), kDefaultUrl);
        QCOMPARE(form_.ed_css->text(), kDefaultSelector);
        QCOMPARE(form_.bt_add->text(), QStringLiteral("1.增加账号cookies"));
        QCOMPARE(form_.bt_openWeb->text(), QStringLiteral("2.启动浏览器"));
        QCOMPARE(form_.bt_start->text(), QStringLiteral("3.全部开始"));
        for (QLineEdit* field : {form_.ed_url, form_.ed_css}) {
            QVERIFY(!field->validator());
            QVERIFY(field->placeholderText().isEmpty());
        }
        QVERIFY(!window_.menuWidget());
        QVERIFY(!window_.findChild<QStatusBar*>());
    }

    // Emptied fields put the same page and button in force that the form shows at start.
    void engineDefaultsAreTheFormsInitialTexts()
    {
        HaiWei engine;
        engine.setting(QString(), QString());
        QCOMPARE(engine.url.get(), kDefaultUrl);
        QCOMPARE(engine.selector.get(), kDefaultSelector);
    }

    // The handlers find the widgets by these names, and the user sees them in this order.
    void widgetTree()
    {
        QCOMPARE(window_.centralWidget(), form_.centralwidget);
        QCOMPARE(form_.centralwidget->layout(), form_.verticalLayout);
        QCOMPARE(form_.verticalLayout->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(form_.verticalLayout->spacing(), 0);
        QCOMPARE(form_.verticalLayout->count(), 4);
        QCOMPARE(form_.verticalLayout->itemAt(0)->layout(), form_.formLayout);
        QCOMPARE(form_.verticalLayout->itemAt(1)->widget(), form_.textEdit);
        QCOMPARE(form_.verticalLayout->itemAt(2)->layout(), form_.horizontalLayout);
        QCOMPARE(form_.verticalLayout->itemAt(3)->widget(), form_.ed_log);

        QCOMPARE(form_.formLayout->rowCount(), 2);
        QCOMPARE(form_.formLayout->itemAt(0, QFormLayout::LabelRole)->widget(), form_.uRLLabel);
        QCOMPARE(form_.formLayout->itemAt(0, QFormLayout::FieldRole)->widget(), form_.ed_url);
        QCOMPARE(form_.formLayout->itemAt(1, QFormLayout::LabelRole)->widget(), form_.lb_an);
        QCOMPARE(form_.formLayout->itemAt(1, QFormLayout::FieldRole)->widget(), form_.ed_css);

        QCOMPARE(form_.horizontalLayout->count(), 3);
        QCOMPARE(form_.horizontalLayout->itemAt(0)->widget(), form_.bt_add);
        QCOMPARE(form_.horizontalLayout->itemAt(1)->widget(), form_.bt_openWeb);
        QCOMPARE(form_.horizontalLayout->itemAt(2)->widget(), form_.bt_start);

        const QList<QObject*> named{
            form_.centralwidget, form_.verticalLayout, form_.formLayout,
            form_.uRLLabel,      form_.ed_url,         form_.lb_an,
            form_.ed_css,        form_.textEdit,       form_.horizontalLayout,
            form_.bt_add,        form_.bt_openWeb,     form_.bt_start,
            form_.ed_log};
        for (QObject* object : named)
            QCOMPARE(window_.findChild<QObject*>(object->objectName()), object);
    }

    void bothPanesTakeTyping()
    {
        for (QTextEdit* pane : {form_.textEdit, form_.ed_log}) {
            pane->moveCursor(QTextCursor::End);
            QTest::keyClicks(pane, QStringLiteral("typed"));
            QVERIFY2(pane->toPlainText().endsWith(QStringLiteral("typed")),
                     qPrintable(pane->objectName()));
        }
        form_.retranslateUi(&window_);
        form_.ed_log->clear();
    }

    void logPaneHeight_data()
    {
        QTest::addColumn<int>("windowHeight");
        QTest::newRow("as opened") << 430;
        QTest::newRow("screen high") << 1080;
        QTest::newRow("far taller than the screen") << 4000;
    }

    void logPaneHeight()
    {
        QFETCH(int, windowHeight);
        window_.resize(697, windowHeight);
        QTRY_COMPARE(form_.centralwidget->height(), windowHeight);
        QVERIFY2(form_.ed_log->height() <= 150, QByteArray::number(form_.ed_log->height()));
        QCOMPARE(form_.ed_log->geometry().bottom() + 1, windowHeight);
        window_.resize(697, 430);
    }

    void instructions_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QVector<Run>>("runs");

        QTest::newRow("1")
            << 1
            << QVector<Run>{
                   bold(QStringLiteral("使用步骤:")),
                   bold(QStringLiteral("(抢购失败后,会自动继续返回重试,仅支持海威商城)"), kBlue)};
        QTest::newRow("2") << 2
                           << QVector<Run>{bold(
                                  QStringLiteral("本工具依然是看脸,不过可以比普通人同时多看几次脸"),
                                  kBlue)};
        QTest::newRow("3")
            << 3
            << QVector<Run>{
                   plain(QStringLiteral("1.第一次使用请先点击[")),
                   bold(QStringLiteral("增加账号cookies"), kRed),
                   plain(QStringLiteral(
                       "]就是提前在网页中登录好账号,这个可以登入多个,会保存在cookies目录中"))};
        QTest::newRow("4") << 4
                           << QVector<Run>{
                                  plain(QStringLiteral("2.设置好账号后,就可以点击[")),
                                  bold(QStringLiteral("启动浏览器"), kRed),
                                  plain(QStringLiteral(
                                      "],意思就是会同时运行cookies目录中所有提前设置好的账号"))};
        QTest::newRow("5")
            << 5
            << QVector<Run>{plain(QStringLiteral(
                   "3.当浏览器都开启了之后,请自己把产品的尺寸,规格,型号等参数,网页上自己弄![]"))};
        QTest::newRow("6") << 6
                           << QVector<Run>{plain(QStringLiteral("4.设置好一切后,点击[")),
                                           bold(QStringLiteral("全部开始按钮"), kRed),
                                           plain(QStringLiteral("]"))};
        QTest::newRow("7") << 7
                           << QVector<Run>{
                                  plain(QStringLiteral("(假如你只有一个号,你可以多点几次[")),
                                  bold(QStringLiteral("启动浏览器"), kRed),
                                  plain(QStringLiteral("],就可以形成一个账号多个页面同时抢购)"))};
        QTest::newRow("8") << 8 << QVector<Run>{bold(QStringLiteral("如果你要自定义别的产品:"))};
        QTest::newRow("9") << 9
                           << QVector<Run>{plain(
                                  QStringLiteral("第一种情况:还是海威星岚40系列只是换成星岚40 pro+ "
                                                 "或者典藏版,那就把目标URL换成产品网站就行了"))};
        QTest::newRow("10") << 10
                            << QVector<Run>{plain(QStringLiteral(
                                   "第二种情况:就是干脆是别的网站的产品了(这种情况按钮肯定是会变的,"
                                   "所以请按照下方的步骤获取目标按钮的css选择器文本)"))};
        QTest::newRow("11") << 11
                            << QVector<Run>{
                                   web(QStringLiteral("天猫海威官方自营店抢购目标按钮文本"), kBlack,
                                       kWhite),
                                   web(QStringLiteral(":"), kGreen, kWhite),
                                   web(QStringLiteral("#J_LinkBuy"), kRed, kBlack)};
        QTest::newRow("12") << 12
                            << QVector<Run>{
                                   web(QStringLiteral("京东海威官方自营店抢购目标按钮文本"), kBlack,
                                       kWhite),
                                   web(QStringLiteral(":"), kGreen, kWhite),
                                   web(QStringLiteral("#choose-btn-ko"), kRed, kBlack)};
        QTest::newRow("13")
            << 13
            << QVector<Run>{web(QStringLiteral(
                                    "(如果不支持cookies提前保存,淘宝的反爬检测是有的,京东不清楚)"),
                                kBlack, kWhite),
                            web(QStringLiteral("最后随便添加几次账号"), kBlack)};
        QTest::newRow("14")
            << 14
            << QVector<Run>{web(QStringLiteral("(这样才能打开多个浏览器)然后直接点"), kBlack),
                            plain(QStringLiteral("[")), bold(QStringLiteral("启动浏览器]"), kRed)};
        QTest::newRow("15 (empty)") << 15 << QVector<Run>{};
        QTest::newRow("16") << 16
                            << QVector<Run>{bold(QStringLiteral("获取目标按钮css选择器文本方法:"))};
        QTest::newRow("17") << 17
                            << QVector<Run>{large(QStringLiteral(
                                   "1.打开你的网站然后在浏览器中找到你需要不断点击的按钮 按f12 "))};
        QTest::newRow("18") << 18
                            << QVector<Run>{large(
                                   QStringLiteral(
                                       "https://img.zorvanti.example/guide/copy-css-selector.gif"),
                                   kBlue, true)};
        QTest::newRow("19")
            << 19
            << QVector<Run>{large(
                   QStringLiteral(
                       "(有时候目标按钮的属性是动态的,所以最好是懂点css的基础,或者自己找规律来改)"),
                   kPink)};
    }

    void instructions()
    {
        QFETCH(int, number);
        QFETCH(QVector<Run>, runs);
        QCOMPARE(instructionsText()->blockCount(), 19);

        const QTextBlock block = paragraph(instructionsText(), number);
        const QTextBlockFormat format = block.blockFormat();
        QCOMPARE(format.topMargin(), 12.0);
        QCOMPARE(format.bottomMargin(), 12.0);
        QCOMPARE(format.leftMargin(), 0.0);
        QCOMPARE(format.rightMargin(), 0.0);
        QCOMPARE(format.indent(), 0);
        QCOMPARE(format.textIndent(), 0.0);

        QVector<Run> shown;
        for (auto it = block.begin(); !it.atEnd(); ++it)
            shown.append(runOf(it.fragment()));
        QCOMPARE(shown.size(), runs.size());
        for (int i = 0; i < runs.size(); ++i) {
            const QByteArray where = QByteArray::number(i + 1) + ": " + runs[i].text.toUtf8();
            QCOMPARE(shown[i].text, runs[i].text);
            QVERIFY2(shown[i].weight == runs[i].weight, where);
            QVERIFY2(shown[i].color == runs[i].color, where + " shows " + shown[i].color.toUtf8());
            QVERIFY2(shown[i].background == runs[i].background,
                     where + " on " + shown[i].background.toUtf8());
            QVERIFY2(shown[i].families == runs[i].families,
                     where + " in " + shown[i].families.join(',').toUtf8());
            QVERIFY2(shown[i].size == runs[i].size, where + " at " + shown[i].size.toUtf8());
            QVERIFY2(shown[i].underline == runs[i].underline, where);
            QVERIFY2(!shown[i].italic, where);
            QVERIFY2(!shown[i].link, where);
        }
    }

    // What the user types at the start of the empty paragraph comes out bold and red.
    void emptyParagraphKeepsItsFormat()
    {
        const QTextBlock block = paragraph(instructionsText(), 15);
        QVERIFY(block.text().isEmpty());
        QCOMPARE(block.charFormat().fontWeight(), int(QFont::Bold));
        QCOMPARE(block.charFormat().foreground().color().name(), kRed);
    }
};

ZORVANTI_TEST_MAIN(MainWindowFormTest)

#include "test_main_window_form.moc"
