// The headers nearly every suite includes, parsed once for all of them (cmake/ZdTests.cmake).
// Qt Test and Qt Widgets make up most of a suite's compile time.
#pragma once

// Qt 6's spellings under Qt 5 as well (u"…"_s).
#include "compat/qtcompat.h"

#include <QSignalSpy>
#include <QTest>

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
