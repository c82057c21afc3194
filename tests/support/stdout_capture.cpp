#include "tests/support/stdout_capture.h"

#include <cstdio>
#include <iostream>

#include <unistd.h>

#include <QFile>

StdoutCapture::StdoutCapture()
{
    file_.open();
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(file_.handle(), STDOUT_FILENO);
}

QString StdoutCapture::text() const
{
    std::cout.flush();
    QFile file(file_.fileName());
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}
