// SPDX-License-Identifier: GPL-3.0-or-later
// The process-wide objects of the program and the handlers of the main window.
#pragma once

#include <memory>
#include <vector>

#include <QString>

#include "codes/hawei.h"
#include "common/myignals.h"
#include "ui/main.h"

class QApplication;
class QCloseEvent;
class QMainWindow;
class QThread;

namespace webdriver {
class Session;
}

namespace zorvanti {

// The GUI's name for `hw->start_kg`, not a copy of it.
class RunningFlag {
public:
    operator bool() const;
    RunningFlag& operator=(bool on);
};

// Made by create_process_objects() and never destroyed: a worker may still use them at the end.
extern Myignals* ms;
extern HaiWei* hw;
extern std::vector<QThread*>* t;
extern std::vector<std::shared_ptr<webdriver::Session>>* driver;
extern RunningFlag start;
extern QApplication* app;
extern QMainWindow* window_main;
extern Ui_MainWindow* ui_main;

// Everything the entry point does up to showing the window.
void create_process_objects(int& argc, char** argv);
// Returns the event loop's exit status.
int entry_point(int argc, char** argv);

void init_window_main();
void log_add(const QString& text);
void true_or_Flase();
void close(QCloseEvent* event);
void add();
void openWeb();

}  // namespace zorvanti
