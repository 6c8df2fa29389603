#pragma once

#include <QString>

// The program's title, shown on message boxes and the taskbar: the program file's name without
// folder, cut at its first ".", with the first character kept and all others in lower case
// ("ZdClean.exe" gives "Zdclean").
QString programTitle(const QString &programFile);
