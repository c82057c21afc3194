// SPDX-License-Identifier: GPL-3.0-or-later
// The progress of a chromedriver fetch, with a cancel button; it closes when the fetch ends.
// Not modal, so that closing the main window still ends the program.
#pragma once

#include <memory>

#include <QProgressDialog>

#include "driver_install/fetch_progress.h"

class QTimer;

class FetchProgressDialog : public QProgressDialog {
public:
    FetchProgressDialog(std::shared_ptr<driver_install::FetchProgress> progress, QWidget* parent);

    // Escape cancels the fetch, like the button.
    void reject() override;

private:
    void follow();
    void cancelFetch();

    std::shared_ptr<driver_install::FetchProgress> progress_;
    QTimer* poll_;
};

// Called on the fetching thread; shows a FetchProgressDialog on the GUI thread.
class FetchProgressObserver : public driver_install::FetchObserver {
public:
    explicit FetchProgressObserver(QWidget* parent) : parent_(parent) {}
    void fetchStarted(std::shared_ptr<driver_install::FetchProgress> progress) override;

private:
    QWidget* parent_;
};
