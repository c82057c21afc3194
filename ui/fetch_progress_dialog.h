// The dialog shown while a missing chromedriver is fetched: what is fetched, how far it is, and a
// button that cancels it. It closes itself when the fetch ends. It is no modal dialog: the main
// window takes no input during a launch anyway, and its close must still end the program.
#pragma once

#include <memory>

#include <QProgressDialog>

#include "driver_install/fetch_progress.h"

class QTimer;

class FetchProgressDialog : public QProgressDialog {
public:
    FetchProgressDialog(std::shared_ptr<driver_install::FetchProgress> progress, QWidget* parent);

    // Escape, like the cancel button and closing the window, cancels the fetch.
    void reject() override;

private:
    void follow();
    void cancelFetch();

    std::shared_ptr<driver_install::FetchProgress> progress_;
    QTimer* poll_;
};

// Shows a FetchProgressDialog over `parent` on the GUI thread for every fetch, from the thread
// that fetches.
class FetchProgressObserver : public driver_install::FetchObserver {
public:
    explicit FetchProgressObserver(QWidget* parent) : parent_(parent) {}
    void fetchStarted(std::shared_ptr<driver_install::FetchProgress> progress) override;

private:
    QWidget* parent_;
};
