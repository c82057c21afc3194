// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's form: its widget tree and every text it shows.
#pragma once

class QFormLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPushButton;
class QTextEdit;
class QVBoxLayout;
class QWidget;

class Ui_MainWindow {
public:
    QWidget* centralwidget = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QFormLayout* formLayout = nullptr;
    QLabel* uRLLabel = nullptr;
    QLineEdit* ed_url = nullptr;
    QLabel* lb_an = nullptr;
    QLineEdit* ed_css = nullptr;
    QTextEdit* textEdit = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QPushButton* bt_add = nullptr;
    QPushButton* bt_openWeb = nullptr;
    QPushButton* bt_start = nullptr;
    QTextEdit* ed_log = nullptr;

    void setupUi(QMainWindow* MainWindow);
    void retranslateUi(QMainWindow* MainWindow);
};
