#pragma once

#include <QString>

namespace locks {

// The lock list of the selected account set: every row of lockvouch.
QString lockListSql();

} // namespace locks
