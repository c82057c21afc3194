// The one door through which the program shows its modal dialogs: the text input dialog and the
// message boxes, each modal over its parent with one OK button (the input dialog: OK and Cancel).
#pragma once

#include <functional>

#include <QString>

class QDialog;
class QWidget;

namespace dialogs {

// Asks for one line of text; empty and `confirmed` false when cancelled.
QString askText(QWidget* parent, const QString& title, const QString& label, bool* confirmed);
// An information box; returns once it is closed.
void inform(QWidget* parent, const QString& title, const QString& text);
// A warning box; returns once it is closed.
void warn(QWidget* parent, const QString& title, const QString& text);

// For tests: while set, every dialog, made ready as it would be shown, is handed to `answer`
// instead of being shown; what the answer leaves in it (its result, its text) is the outcome.
using Answer = std::function<void(QDialog* dialog)>;
void answerWith(Answer answer);

}  // namespace dialogs
