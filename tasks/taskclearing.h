#pragma once

#include <QString>

namespace tasks {

// Abnormal tasks are those with a log row whose state is above 4. First every UA_Task row of such
// a task goes, found through the abnormal log rows, then those log rows themselves; the order
// cannot be swapped. Sent as one batch.
QString clearAbnormalSql();

// Empties both tables, UA_Task first. Sent as one batch.
QString clearAllSql();

QString abnormalClearedText(); // shown after the abnormal tasks were cleared
QString clearAllQuestion();    // asked before all tasks are cleared
QString allClearedText();      // shown after all tasks were cleared

} // namespace tasks
