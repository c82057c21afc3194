// SPDX-License-Identifier: GPL-3.0-or-later
// The dialogs the tool shows, as ModalScript::describe() reads them: "title|text".
#pragma once

#include <QString>

namespace shown {

inline const QString kNameDialog = QStringLiteral("请输入字符或者数字|账号备注名:");
inline const QString kReminder =
    QStringLiteral("提醒:|请在登入好账号后点击确定(不要主动关闭浏览器)");
inline const QString kCannotSave = QStringLiteral("错误:|请不要提前关闭浏览器!");
inline const QString kNoBrowser = QStringLiteral("错误:|您没有安装Google浏览器或者版本低于86");
// Followed by the absolute path of the cookies directory.
inline const QString kNoCookiesDirectory = QStringLiteral("错误:|找不到cookies目录,请先创建它:");

}  // namespace shown
