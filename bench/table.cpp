/*
 * Lays out figures as a Markdown table and formats the numbers that go into it. The header row
 * decides how many columns there are; text() measures all cells first and then pads each line to
 * those widths. complete() is a separate check that text() does not make, so an incomplete table
 * still prints.
 */
#include "table.h"

#include <algorithm>

namespace bench {

bool Table::complete() const
{
    // Without this, all_of would call a table with no rows complete.
    if (m_rows.empty())
        return false;
    return std::all_of(m_rows.begin(), m_rows.end(), [this](const QStringList &row) {
        return row.size() == m_headers.size() &&
               std::none_of(row.begin(), row.end(), [](const QString &cell) { return cell.isEmpty(); });
    });
}

QString Table::text() const
{
    std::vector<qsizetype> widths;
    for (const QString &h : m_headers)
        widths.push_back(h.size());
    for (const QStringList &row : m_rows) {
        // Cells beyond the last header are ignored here and left out of the output.
        for (qsizetype c = 0; c < row.size() && c < qsizetype(widths.size()); ++c)
            widths[size_t(c)] = std::max(widths[size_t(c)], row[c].size());
    }
    const auto line = [&](const QStringList &cells) {
        QStringList padded;
        for (size_t c = 0; c < widths.size(); ++c) {
            // A short row is filled up with blank cells.
            const QString cell = qsizetype(c) < cells.size() ? cells[qsizetype(c)] : QString();
            padded << (c == 0 ? cell.leftJustified(widths[c]) : cell.rightJustified(widths[c]));
        }
        return QStringLiteral("| ") + padded.join(QStringLiteral(" | ")) + QStringLiteral(" |\n");
    };
    QString out = m_title + QStringLiteral("\n\n") + line(m_headers);
    // The colon marks the alignment and takes one dash's place: at width 5 the first column gets
    // ":----", the others "----:".
    QStringList rule;
    for (size_t c = 0; c < widths.size(); ++c)
        rule << (c == 0 ? QStringLiteral(":") + QString(widths[c] - 1, QLatin1Char('-'))
                        : QString(widths[c] - 1, QLatin1Char('-')) + QStringLiteral(":"));
    out += QStringLiteral("| ") + rule.join(QStringLiteral(" | ")) + QStringLiteral(" |\n");
    for (const QStringList &row : m_rows)
        out += line(row);
    // The table already ends in a line break, so the first note follows a blank line and later
    // ones sit directly below it.
    for (const QString &note : m_notes)
        out += QStringLiteral("\n") + note;
    return out + QStringLiteral("\n");
}

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

QString ratio(double numerator, double denominator)
{
    if (denominator <= 0)
        return QStringLiteral("-");
    return QString::number(numerator / denominator, 'f', 2) + QLatin1Char('x');
}

QString count(qint64 value)
{
    QString digits = QString::number(value);
    // Works from the right so that an insertion does not shift the positions still to come:
    // 1234567 becomes 1234,567, then 1,234,567.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return digits;
}

// Sorts its own copy, so the caller's order stays. An even count averages the middle two: 4, 1, 3,
// 2 gives 2.5. No values give 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

} // namespace bench
