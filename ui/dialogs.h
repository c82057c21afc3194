// Every dialog the program shows goes through here: the text input dialog and the message boxes,
// each modal over its parent with one OK button (the input dialog: OK and Cancel), and the
// driver fetch's progress dialog, which does not wait. None opens once the program's end began.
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

// Shows the dialog and returns at once; the dialog closes and deletes itself.
void showWithoutWaiting(QDialog* dialog);

// For tests: while set, every dialog that waits, made ready as it would be shown, is handed to
// `answer` instead of being shown; what the answer leaves in it (its result, its text) is the
// outcome. Every dialog shown without waiting is handed to `shown` once it is shown.
using Answer = std::function<void(QDialog* dialog)>;
void answerWith(Answer answer);
void watchShown(Answer shown);

}  // namespace dialogs
