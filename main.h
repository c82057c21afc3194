// The process-wide objects of the program and the handlers of the main window.
#pragma once

#include <memory>
#include <vector>

#include <QString>

#include "codes/hawei.h"
#include "myignals.h"
#include "ui/main.h"

class QApplication;
class QCloseEvent;
class QMainWindow;
class QThread;

namespace webdriver {
class Session;
}

namespace zorvanti {

// The running flag: the GUI's name for the engine's run switch `start_kg`, not a copy of it.
class RunningFlag {
public:
    operator bool() const;
    RunningFlag& operator=(bool on);
};

// Created once by create_process_objects() and kept until the process ends; never destroyed, so
// that a worker still inside a sleep or a browser call at shutdown never meets a dead object.
extern Myignals* ms;
extern HaiWei* hw;
extern std::vector<QThread*>* t;
extern std::vector<std::shared_ptr<webdriver::Session>>* driver;
extern RunningFlag start;
extern QApplication* app;
extern QMainWindow* window_main;
extern Ui_MainWindow* ui_main;

// Every step of the entry point up to and including showing the window.
void create_process_objects(int& argc, char** argv);
// The entry point: creates everything, runs the event loop, returns its exit status.
int entry_point(int argc, char** argv);

void init_window_main();
void log_add(const QString& text);
void true_or_Flase();
void close(QCloseEvent* event);
void add();
void openWeb();

}  // namespace zorvanti
