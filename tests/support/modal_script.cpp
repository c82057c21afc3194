// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/modal_script.h"

#include <QDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "engine_gui/dialogs.h"

ModalScript::ModalScript()
{
    dialogs::answerWith([this](QDialog* dialog) { answer(dialog); });
}

ModalScript::~ModalScript()
{
    dialogs::answerWith(nullptr);
}

void ModalScript::then(Step step)
{
    steps_.push_back(std::move(step));
}

ModalScript::Step ModalScript::enterText(const QString& text)
{
    return [text](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        if (!dialog)
            return;
        dialog->setTextValue(text);
        dialog->accept();
    };
}

ModalScript::Step ModalScript::cancel()
{
    return [](QWidget* modal) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
    };
}

ModalScript::Step ModalScript::pressOk(std::function<void()> before)
{
    return [before](QWidget* modal) {
        if (before)
            before();
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box && box->button(QMessageBox::Ok))
            box->button(QMessageBox::Ok)->click();
        else if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->accept();
    };
}

QString ModalScript::describe(QWidget* modal)
{
    QString text;
    if (auto* box = qobject_cast<QMessageBox*>(modal))
        text = box->text();
    else if (auto* dialog = qobject_cast<QInputDialog*>(modal))
        text = dialog->labelText();
    return modal->windowTitle() + "|" + text;
}

void ModalScript::answer(QWidget* modal)
{
    seen_.append(describe(modal));
    if (steps_.empty()) {
        cancel()(modal);
        return;
    }
    const Step step = std::move(steps_.front());
    steps_.pop_front();
    step(modal);
}
