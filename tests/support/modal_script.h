// Answers the modal dialogs that the code under test opens, in the order they are opened: while
// it exists, every dialog goes to it through the program's dialogs (ui/dialogs.h) instead of the
// screen.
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

    // "title|text" of every modal seen, in order; one that no step expected is closed and
    // listed too, so a test never hangs on it.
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
