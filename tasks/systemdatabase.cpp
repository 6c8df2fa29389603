#include "tasks/systemdatabase.h"

#include "tasks/cleartaskbyid.h"
#include "tasks/taskclearing.h"
#include "tasks/tasklist.h"

namespace tasks {

SystemDatabase::SystemDatabase(QObject *owner)
    : connection(QStringLiteral("ADOC3"), owner),
      taskList(QStringLiteral("ADOQ1"), &connection, taskListSql(), owner),
      clearAbnormal(&connection, clearAbnormalSql()), clearAll(&connection, clearAllSql()),
      clearTask(&connection, clearTaskSql()), sessions(&taskList)
{
}

} // namespace tasks
