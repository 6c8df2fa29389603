// Functions that choose a value: COALESCE, ISNULL, NULLIF, IIF.

#include "builtins_p.h"

namespace devserver {

using namespace sql;

Sql sql::translateCoalesce(FunctionCall &call)
{
    TypeInfo t = makeType(SqlType::Int);
    bool first = true;
    for (const Sql &x : call.args) {
        if (x.nullLiteral)
            continue;
        t = first ? x.type : higher(t, x.type);
        first = false;
    }
    std::string list;
    for (const Sql &x : call.args)
        list += (list.empty() ? "" : ", ") + convertedTo(x, t).text;
    return typed(t, "coalesce(" + list + ")");
}

Sql sql::translateIsNull(FunctionCall &call)
{
    const Sql &a = call.args[0];
    Sql b = call.args[1];
    // The result has the first argument's type.
    const TypeInfo t = a.nullLiteral ? b.type : a.type;
    if (!b.nullLiteral && !a.nullLiteral && family(b.type) != family(t))
        b = castTo(b, t);
    return typed(t, "coalesce(" + a.text + ", " + b.text + ")", call.args[1].nullable);
}

Sql sql::translateNullIf(FunctionCall &call)
{
    Sql x = call.args[0], y = call.args[1];
    unify(x, y);
    return typed(call.args[0].type,
                 "nullif(" + (isCharType(x.type.type) ? collated(x) : x.text) + ", " + y.text + ")");
}

Sql sql::translateIif(FunctionCall &call)
{
    const Sql &condition = call.args[0];
    const Sql &a = call.args[1], &b = call.args[2];
    const TypeInfo t = a.nullLiteral ? b.type : b.nullLiteral ? a.type : higher(a.type, b.type);
    return typed(t, "CASE WHEN " + condition.text + " THEN " + convertedTo(a, t).text + " ELSE " +
                        convertedTo(b, t).text + " END");
}

} // namespace devserver
