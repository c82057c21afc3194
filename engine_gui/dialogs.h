// SPDX-License-Identifier: GPL-3.0-or-later
// Every dialog the program shows goes through here. None opens once the program is ending.
#pragma once

#include <functional>

#include <QString>

class QDialog;
class QWidget;

namespace dialogs {

// Empty, `confirmed` false, when cancelled.
QString askText(QWidget* parent, const QString& title, const QString& label, bool* confirmed);
// Modal boxes with one OK button; they return once closed.
void inform(QWidget* parent, const QString& title, const QString& text);
void warn(QWidget* parent, const QString& title, const QString& text);

// Takes the dialog and returns at once; it deletes itself when closed.
void showWithoutWaiting(QDialog* dialog);

// For tests: while set, a modal dialog goes to `answer` in place of being shown, and what it
// leaves in it is the outcome; a dialog shown without waiting goes to `shown`.
using Answer = std::function<void(QDialog* dialog)>;
void answerWith(Answer answer);
void watchShown(Answer shown);

}  // namespace dialogs
