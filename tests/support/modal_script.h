// SPDX-License-Identifier: GPL-3.0-or-later
// While it exists, answers the program's modal dialogs (engine_gui/dialogs.h) in the order they
// open.
#pragma once

#include <deque>
#include <functional>

#include <QObject>
#include <QString>
#include <QStringList>

class QWidget;

class ModalScript : public QObject {
public:
    using Step = std::function<void(QWidget* modal)>;

    ModalScript();
    ~ModalScript() override;

    // Each step runs once, on the next dialog opened after the previous step's.
    void then(Step step);
    bool done() const { return steps_.empty(); }

    // "title|text" of every modal seen, in order; an unexpected one is closed and listed too.
    const QStringList& seen() const { return seen_; }

    // Steps
    static Step enterText(const QString& text);
    static Step cancel();
    static Step pressOk(std::function<void()> before = {});

    static QString describe(QWidget* modal);

private:
    void answer(QWidget* modal);

    std::deque<Step> steps_;
    QStringList seen_;
};
