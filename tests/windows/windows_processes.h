// Reads the Windows process table.
#pragma once

#include <vector>

#include <QString>

// The ids of the running processes whose executable file is named `name`, such as "zorvanti.exe".
std::vector<unsigned long> processesNamed(const QString& name);
