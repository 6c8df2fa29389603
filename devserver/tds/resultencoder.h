#pragma once
// Result sets and return values on the wire: the SQL side's declared column types become TYPE_INFO,
// its values (whole numbers, floats, UTF-8 text, bytes) become the bytes of that type.

#include "protocol.h"

#include "sql/engine.h"

#include <string>
#include <vector>

namespace devserver::tds {

class CodePage;

// How one column or parameter travels.
struct WireColumn
{
    enum class Kind : uint8_t
    {
        IntN,
        BitN,
        FltN,
        Decimal,
        DateTimN,
        DateTime2N,
        DateTime2Text,
        Char,
        VarChar,
        NChar,
        NVarChar,
        Binary,
        VarBinary,
        VarCharPlp,
        NVarCharPlp,
        VarBinaryPlp,
        Text,
        NText,
        Image,
    };
    Kind kind = Kind::NVarChar;
    uint8_t wireType = 0;
    int size = 0;      // bytes: INTN/FLTN width, the maximum of a variable type, the width of a fixed one
    int precision = 0; // decimal/numeric
    int scale = 0;     // decimal/numeric, datetime2
};

class ResultEncoder
{
public:
    // codePage converts UTF-8 to the server collation's code page for VARCHAR data.
    ResultEncoder(Dialect dialect, CodePage &codePage) : m_dialect(dialect), m_codePage(codePage) {}

    WireColumn plan(const TypeInfo &type) const;

    // COLMETADATA for these columns; keeps their plans for the rows that follow.
    void columnMetadata(std::string &out, const std::vector<ColumnInfo> &columns);
    // A ROW of the columns last described.
    void row(std::string &out, const std::vector<Value> &values);
    size_t columnCount() const { return m_plans.size(); }

    // RETURNVALUE of an output parameter; ordinal is its position in the request.
    void returnValue(std::string &out, uint16_t ordinal, const std::string &name, const Parameter &parameter);

    void typeInfo(std::string &out, const WireColumn &column, bool withTableName) const;
    void value(std::string &out, const WireColumn &column, const Value &value);

private:
    Dialect m_dialect;
    CodePage &m_codePage;
    std::vector<WireColumn> m_plans;
    std::string m_scratch;
};

} // namespace devserver::tds
