// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include "common/target_defaults.h"

void Ui_MainWindow::setupUi(QMainWindow* MainWindow)
{
    MainWindow->setObjectName(QString::fromUtf8("MainWindow"));
    MainWindow->resize(697, 430);
    centralwidget = new QWidget(MainWindow);
    centralwidget->setObjectName(QString::fromUtf8("centralwidget"));
    verticalLayout = new QVBoxLayout(centralwidget);
    verticalLayout->setSpacing(0);
    verticalLayout->setObjectName(QString::fromUtf8("verticalLayout"));
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    formLayout = new QFormLayout();
    formLayout->setObjectName(QString::fromUtf8("formLayout"));
    verticalLayout->addLayout(formLayout);

    uRLLabel = new QLabel(centralwidget);
    uRLLabel->setObjectName(QString::fromUtf8("uRLLabel"));
    formLayout->setWidget(0, QFormLayout::LabelRole, uRLLabel);
    ed_url = new QLineEdit(centralwidget);
    ed_url->setObjectName(QString::fromUtf8("ed_url"));
    formLayout->setWidget(0, QFormLayout::FieldRole, ed_url);
    lb_an = new QLabel(centralwidget);
    lb_an->setObjectName(QString::fromUtf8("lb_an"));
    formLayout->setWidget(1, QFormLayout::LabelRole, lb_an);
    ed_css = new QLineEdit(centralwidget);
    ed_css->setObjectName(QString::fromUtf8("ed_css"));
    formLayout->setWidget(1, QFormLayout::FieldRole, ed_css);

    textEdit = new QTextEdit(centralwidget);
    textEdit->setObjectName(QString::fromUtf8("textEdit"));
    verticalLayout->addWidget(textEdit);

    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QString::fromUtf8("horizontalLayout"));
    verticalLayout->addLayout(horizontalLayout);
    bt_add = new QPushButton(centralwidget);
    bt_add->setObjectName(QString::fromUtf8("bt_add"));
    horizontalLayout->addWidget(bt_add);
    bt_openWeb = new QPushButton(centralwidget);
    bt_openWeb->setObjectName(QString::fromUtf8("bt_openWeb"));
    horizontalLayout->addWidget(bt_openWeb);
    bt_start = new QPushButton(centralwidget);
    bt_start->setObjectName(QString::fromUtf8("bt_start"));
    horizontalLayout->addWidget(bt_start);

    ed_log = new QTextEdit(centralwidget);
    ed_log->setObjectName(QString::fromUtf8("ed_log"));
    ed_log->setMaximumSize(QSize(16777215, 150));
    verticalLayout->addWidget(ed_log);

    MainWindow->setCentralWidget(centralwidget);

    retranslateUi(MainWindow);
}

void Ui_MainWindow::retranslateUi(QMainWindow* MainWindow)
{
    MainWindow->setWindowTitle(QCoreApplication::translate("MainWindow", "MainWindow", nullptr));
    uRLLabel->setText(QCoreApplication::translate("MainWindow", "目标URL", nullptr));
    ed_url->setText(QCoreApplication::translate("MainWindow", target_defaults::kUrl, nullptr));
    lb_an->setText(QCoreApplication::translate("MainWindow", "目标按钮", nullptr));
    ed_css->setText(QCoreApplication::translate("MainWindow", target_defaults::kSelector, nullptr));
    textEdit->setHtml(QCoreApplication::translate(
        "MainWindow",
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" "
        "\"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
        "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
        "p, li { white-space: pre-wrap; }\n"
        "</style></head><body style=\" font-family:'SimSun'; font-size:9pt; font-weight:400; "
        "font-style:normal;\">\n"
        "<p style=\" margin-top:12px; margin-bottom:12px; margin-left:0px; margin-right:0px; "
        "-qt-block-indent:0; text-indent:0px;\"><span style=\" "
        "font-weight:600;\">使用步骤:</span><span style=\" font-weight:600; "
        "color:#0000ff;\">(抢购失败后,会自动继续返回重试,仅支持海威商城)</span></p>\n"
        "<p style=\" margin-top:12px; margin-bottom:12px; margin-left:0px; margin-right:0px; "
        "-qt-block-indent:0; text-indent:0px;\"><span style=\" font-weight:600; "
        "color:#0000ff;\">本工具依然是看脸,不过可以比普通人同时多看几次脸</span></p>\n"
        "<p style=\" margin-top:12px; margin-bottom:12px; margin-left:0px; margin-right:0px; "
        "-qt-block-indent:0; text-indent:0px;\">1.第一次使用请先点击[<span style=\" "
        "font-weight:600; "
        "color:#ff0000;\">增加账号cookies</"
        "span>]就是提前在网页中登录好账号,这个可以登入多个,会保存在cookies目录中</p>\n"
        "<p style=\" margin-top:12px; margin-bottom:12px; margin-left:0px; margin-right:0px; "
        "-qt-block-indent:0; text-indent:0px;\">2.设置好账号后,就可以点击[<span style=\" "
        "font-weight:600; "
        "color:#ff0000;\">启动浏览器</span>],意思就是会同时运行cookies目录中所有提前设置好的账号</"
        "p>\n"
        "<p style=\" margin-top:12px; margin-bottom:12px; margin-left:0px; margin-right:0px; "
        "-qt-block-indent:0; "
        "text-indent:0px;\">3.当浏览器都开启了之后,请自己把产品的尺寸,规格,型号等参数,网页上自己弄!"
        "[]</p>\n"
        "<p style=\" margin-top:12px; margin-bottom:12px; margin-left:0px; margin-right:0px; "
        "-qt-block-indent:0; text-indent:0px;\">4.设置好一切后,点击[<span style=\" "
        "font-weight:600; color:#ff0000;\">全部开始按钮</span>]</p>\n"
        "<p style=\" margin-top:12px; margin-bottom:12px; margin-left:0px; margin-right:0px; "
        "-qt-block-indent:0; text-indent:0px;\">(假如你只有一个号,你可以多点几次[<span style=\" "
        "font-weight:600; "
        "color:#ff0000;\">启动浏览器</span>],就可以形成一个账号多个页面同时抢购)</p>\n"
        "<p style=\" margin-top:12px; margin-bottom:12px; margin-left:0px; margin-right:0px; "
        "-qt-block-indent:0; text-indent:0px;\"><span style=\" "
        "font-weight:600;\">如果你要自定义别的产品:</span></p>\n"
        "<p style=\" margin-top:12px; margin-bottom:12px; margin-left:0px; margin-right:0px; "
        "-qt-block-indent:0; text-indent:0px;\">第一种情况:还是海威星岚40系列只是换成星岚40 pro+ "
        "或者典藏版,那就把目标URL换成产品网站就行了</p>\n"
        "<p style=\" margin-top:12px; margin-bottom:12px; margin-left:0px; margin-right:0px; "
        "-qt-block-indent:0; "
        "text-indent:0px;\">第二种情况:就是干脆是别的网站的产品了(这种情况按钮肯定是会变的,"
        "所以请按照下方的步骤获取目标按钮的css选择器文本)</p>\n"
        "<p style=\" margin-top:12px; margin-bottom:12px; margin-left:0px; margin-right:0px; "
        "-qt-block-indent:0; text-indent:0px;\"><span style=\" "
        "font-family:'-apple-system','BlinkMacSystemFont','Segoe UI','Tahoma','PingFang "
        "SC','Hiragino Sans GB','Microsoft Yahei','Simsun','sans-serif'; font-size:14px; "
        "color:#000000; background-color:#ffffff;\">天猫海威官方自营店抢购目标按钮文本</span><span "
        "style=\" font-family:'-apple-system','BlinkMacSystemFont','Segoe UI','Tahoma','PingFang "
        "SC','Hiragino Sans GB','Microsoft Yahei','Simsun','sans-serif'; font-size:14px; "
        "color:#62a362; background-color:#ffffff;\">:</span><span style=\" "
        "font-family:'-apple-system','BlinkMacSystemFont','Segoe UI','Tahoma','PingFang "
        "SC','Hiragino Sans GB','Microsoft Yahei','Simsun','sans-serif'; font-size:14px; "
        "color:#ff0000; background-color:#000000;\">#J_LinkBuy</span></p>\n"
        "<p style=\" margin-top:12px; margin-bottom:12px; margin-left:0px; margin-right:0px; "
        "-qt-block-indent:0; text-indent:0px;\"><span style=\" "
        "font-family:'-apple-system','BlinkMacSystemFont','Segoe UI','Tahoma','PingFang "
        "SC','Hiragino Sans GB','Microsoft Yahei','Simsun','sans-serif'; font-size:14px; "
        "color:#000000; background-color:#ffffff;\">京东海威官方自营店抢购目标按钮文本</span><span "
        "style=\" font-family:'-apple-system','BlinkMacSystemFont','Segoe UI','Tahoma','PingFang "
        "SC','Hiragino Sans GB','Microsoft Yahei','Simsun','sans-serif'; font-size:14px; "
        "color:#62a362; background-color:#ffffff;\">:</span><span style=\" "
        "font-family:'-apple-system','BlinkMacSystemFont','Segoe UI','Tahoma','PingFang "
        "SC','Hiragino Sans GB','Microsoft Yahei','Simsun','sans-serif'; font-size:14px; "
        "color:#ff0000; background-color:#000000;\">#choose-btn-ko</span></p>\n"
        "<p style=\" margin-top:12px; margin-bottom:12px; margin-left:0px; margin-right:0px; "
        "-qt-block-indent:0; text-indent:0px;\"><span style=\" "
        "font-family:'-apple-system','BlinkMacSystemFont','Segoe UI','Tahoma','PingFang "
        "SC','Hiragino Sans GB','Microsoft Yahei','Simsun','sans-serif'; font-size:14px; "
        "color:#000000; "
        "background-color:#ffffff;\">(如果不支持cookies提前保存,淘宝的反爬检测是有的,京东不清楚)</"
        "span><span style=\" font-family:'-apple-system','BlinkMacSystemFont','Segoe "
        "UI','Tahoma','PingFang SC','Hiragino Sans GB','Microsoft Yahei','Simsun','sans-serif'; "
        "font-size:14px; color:#000000;\">最后随便添加几次账号</span></p>\n"
        "<p style=\" margin-top:12px; margin-bottom:12px; margin-left:0px; margin-right:0px; "
        "-qt-block-indent:0; text-indent:0px;\"><span style=\" "
        "font-family:'-apple-system','BlinkMacSystemFont','Segoe UI','Tahoma','PingFang "
        "SC','Hiragino Sans GB','Microsoft Yahei','Simsun','sans-serif'; font-size:14px; "
        "color:#000000;\">(这样才能打开多个浏览器)然后直接点</span>[<span style=\" "
        "font-weight:600; color:#ff0000;\">启动浏览器]</span></p>\n"
        "<p style=\"-qt-paragraph-type:empty; margin-top:12px; margin-bottom:12px; "
        "margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px; font-weight:600; "
        "color:#ff0000;\"><br /></p>\n"
        "<p style=\" margin-top:12px; margin-bottom:12px; margin-left:0px; margin-right:0px; "
        "-qt-block-indent:0; text-indent:0px;\"><span style=\" "
        "font-weight:600;\">获取目标按钮css选择器文本方法:</span></p>\n"
        "<p style=\" margin-top:12px; margin-bottom:12px; margin-left:0px; margin-right:0px; "
        "-qt-block-indent:0; text-indent:0px;\"><span style=\" "
        "font-size:11pt;\">1.打开你的网站然后在浏览器中找到你需要不断点击的按钮 按f12 </span></p>\n"
        "<p style=\" margin-top:12px; margin-bottom:12px; margin-left:0px; margin-right:0px; "
        "-qt-block-indent:0; text-indent:0px;\"><span style=\" font-size:11pt; text-decoration: "
        "underline; "
        "color:#0000ff;\">https://img.zorvanti.example/guide/copy-css-selector.gif</span></p>\n"
        "<p style=\" margin-top:12px; margin-bottom:12px; margin-left:0px; margin-right:0px; "
        "-qt-block-indent:0; text-indent:0px;\"><span style=\" font-size:11pt; "
        "color:#ff007f;\">(有时候目标按钮的属性是动态的,所以最好是懂点css的基础,或者自己找规律来改)"
        "</span></p></body></html>",
        nullptr));
    bt_add->setText(QCoreApplication::translate("MainWindow", "1.增加账号cookies", nullptr));
    bt_openWeb->setText(QCoreApplication::translate("MainWindow", "2.启动浏览器", nullptr));
    bt_start->setText(QCoreApplication::translate("MainWindow", "3.全部开始", nullptr));
}
