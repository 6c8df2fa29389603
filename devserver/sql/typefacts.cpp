#include "typefacts.h"

namespace devserver::sql {

TypeFacts factsOf(const TypeInfo &t)
{
    TypeFacts f;
    const int n = t.length;
    switch (t.type) {
    case SqlType::Bit:
        f = {-7, -7, -1, 1, 1, -1, -1, 104, 1, 50};
        break;
    case SqlType::TinyInt:
        f = {-6, -6, -1, 3, 1, 0, 10, 48, 1, 48};
        break;
    case SqlType::SmallInt:
        f = {5, 5, -1, 5, 2, 0, 10, 52, 2, 52};
        break;
    case SqlType::Int:
        f = {4, 4, -1, 10, 4, 0, 10, 56, 4, 56};
        break;
    case SqlType::BigInt:
        f = {-5, -5, -1, 19, 8, 0, 10, 127, 8, 108};
        break;
    case SqlType::Real:
        f = {7, 7, -1, 7, 4, -1, 10, 59, 4, 59};
        break;
    case SqlType::Float:
        f = {6, 6, -1, 15, 8, -1, 10, 62, 8, 62};
        break;
    case SqlType::Decimal:
    case SqlType::Numeric: {
        const int bytes = t.precision <= 9 ? 5 : t.precision <= 19 ? 9 : t.precision <= 28 ? 13 : 17;
        const bool dec = t.type == SqlType::Decimal;
        f = {dec ? 3 : 2, dec ? 3 : 2,     -1,    t.precision,    t.precision + 2, t.scale,
             10,          dec ? 106 : 108, bytes, dec ? 106 : 108};
        break;
    }
    case SqlType::DateTime:
        f = {93, 9, 3, 23, 16, 3, -1, 61, 8, 61};
        break;
    case SqlType::DateTime2:
        f = {93, 9, 3, 20 + (t.scale ? t.scale + 1 : 0) - 1 + 1, 16, t.scale, -1, 42, 8, 42};
        break;
    case SqlType::Char:
        f = {1, 1, -1, n, n, -1, -1, 175, n, 47};
        break;
    case SqlType::VarChar:
        f = {12, 12, -1, n < 0 ? 2147483647 : n, n < 0 ? 2147483647 : n, -1, -1, 167, n < 0 ? -1 : n, 39};
        break;
    case SqlType::NChar:
        f = {-8, -8, -1, n, 2LL * n, -1, -1, 239, 2 * n, 239};
        break;
    case SqlType::NVarChar:
        f = {-9, -9, -1,  n < 0 ? 1073741823 : n, n < 0 ? 2147483646 : 2LL * n,
             -1, -1, 231, n < 0 ? -1 : 2 * n,     231};
        break;
    case SqlType::Text:
        f = {-1, -1, -1, 2147483647, 2147483647, -1, -1, 35, 16, 35};
        break;
    case SqlType::NText:
        f = {-10, -10, -1, 1073741823, 2147483646, -1, -1, 99, 16, 99};
        break;
    case SqlType::Binary:
        f = {-2, -2, -1, n, n, -1, -1, 173, n, 45};
        break;
    case SqlType::VarBinary:
        f = {-3, -3, -1, n < 0 ? 2147483647 : n, n < 0 ? 2147483647 : n, -1, -1, 165, n < 0 ? -1 : n, 37};
        break;
    }
    if (t.type == SqlType::DateTime2)
        f.precision = t.scale == 0 ? 19 : 20 + t.scale;
    return f;
}

} // namespace devserver::sql
