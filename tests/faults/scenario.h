#pragma once
// What the fault tests share: a seeded system database and two account sets, and a few ways of
// driving and reading the window.

#include "bitbtn.h"
#include "clicklabel.h"
#include "lookupbox.h"
#include "messagebox.h"
#include "windowtest.h"

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace faults {

// zdsystem with three tasks (0001 normal, 0002 and 0003 abnormal), account sets zddata_001 (two
// locks) and zddata_002 (one lock). In statements every version from 2000 on takes (one row per
// INSERT), as the stand-in plays each version's SQL.
QString seedScript();

// The task IDs left in UA_TaskLog, and the IDs of the locks of an account set, as the server
// holds them (read over the fixture's own connection).
QStringList taskIds(const testsupport::DevServer &server);
QStringList lockIds(const testsupport::DevServer &server, const QString &accountSet);

// Every cell of a grid, row by row, as shown.
using testsupport::gridRows;

// The names of the switchable controls that are enabled, in window order.
QStringList enabledControls(const TMainFm &fm);
extern const QStringList Disconnected;
extern const QStringList Connected;

void click(QWidget *widget);
void connectTo(TMainFm &fm, const QString &server, const QString &password);
// Chooses an entry of a lookup box by typing its text, as a user does with the list closed.
void choose(QWidget *lookupBox, const QString &text);
// Chooses the entry in a given row with the Down key, the list closed.
void chooseRow(QWidget *lookupBox, int row);

// The boxes shown since the last call, and the texts of the error boxes among them.
QList<MessageBox::Shown> shown();
using testsupport::errorTexts;

} // namespace faults
