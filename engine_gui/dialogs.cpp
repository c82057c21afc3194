// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine_gui/dialogs.h"

#include <atomic>

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include "platform/program_end.h"

namespace dialogs {

namespace {

Answer& answerHook()
{
    static Answer answer;
    return answer;
}

Answer& shownHook()
{
    static Answer shown;
    return shown;
}

int run(QDialog& dialog)
{
    if (answerHook()) {
        dialog.setResult(QDialog::Rejected);
        answerHook()(&dialog);
        return dialog.result();
    }
    return dialog.exec();
}

void showBox(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text)
{
    if (platform::programEnding())
        return;
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    run(box);
}

}  // namespace

QString askText(QWidget* parent, const QString& title, const QString& label, bool* confirmed)
{
    *confirmed = false;
    if (platform::programEnding())
        return QString();
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setTextEchoMode(QLineEdit::Normal);
    dialog.setTextValue(QString());
    dialog.setInputMode(QInputDialog::TextInput);
    if (run(dialog) != QDialog::Accepted)
        return QString();
    *confirmed = true;
    return dialog.textValue();
}

void inform(QWidget* parent, const QString& title, const QString& text)
{
    showBox(QMessageBox::Information, parent, title, text);
}

void warn(QWidget* parent, const QString& title, const QString& text)
{
    showBox(QMessageBox::Warning, parent, title, text);
}

void showWithoutWaiting(QDialog* dialog)
{
    if (platform::programEnding()) {
        delete dialog;
        return;
    }
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    if (shownHook())
        shownHook()(dialog);
}

void watchShown(Answer shown)
{
    shownHook() = std::move(shown);
}

void answerWith(Answer answer)
{
    answerHook() = std::move(answer);
}

}  // namespace dialogs
