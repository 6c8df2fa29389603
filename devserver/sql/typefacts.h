#pragma once
// What the catalog views and the catalog procedures say about a type (ODBC's type numbers,
// precision, length, system_type_id ...), and shorthand for the types of their columns.

#include "engine.h"
#include "sqltypes.h"

#include <cstdint>

namespace devserver::sql {

struct TypeFacts
{
    int odbc = 0;
    int sqlDataType = 0;
    int datetimeSub = -1;
    int64_t precision = 0;
    int64_t length = 0;
    int scale = -1;
    int radix = -1;
    int systemTypeId = 0;
    int maxLength = 0;
    int ssDataType = 0;
};

TypeFacts factsOf(const TypeInfo &t);

inline TypeInfo sysname()
{
    return makeType(SqlType::NVarChar, 128);
}
inline TypeInfo nvar(int n)
{
    return makeType(SqlType::NVarChar, n);
}
inline TypeInfo var(int n)
{
    return makeType(SqlType::VarChar, n);
}
inline TypeInfo chr(int n)
{
    return makeType(SqlType::Char, n);
}
inline TypeInfo i32()
{
    return makeType(SqlType::Int);
}
inline TypeInfo i16()
{
    return makeType(SqlType::SmallInt);
}
inline TypeInfo u8()
{
    return makeType(SqlType::TinyInt);
}
inline TypeInfo bit()
{
    return makeType(SqlType::Bit);
}
inline TypeInfo dt()
{
    return makeType(SqlType::DateTime);
}
inline TypeInfo vbin(int n)
{
    return makeType(SqlType::VarBinary, n);
}

inline Value orNull(int64_t v, bool null)
{
    return null ? Value() : Value(v);
}

} // namespace devserver::sql
