// Answers the modal dialogs that the code under test opens, in the order they appear, from the
// event loop that the dialogs themselves run.
#pragma once

#include <deque>
#include <functional>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class QWidget;

class ModalScript : public QObject {
public:
    using Step = std::function<void(QWidget* modal)>;

    ModalScript();

    // Each step runs once, on the next modal widget that appears after the previous step's.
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
    void poll();

    QTimer timer_;
    std::deque<Step> steps_;
    QStringList seen_;
};
