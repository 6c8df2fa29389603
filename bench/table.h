#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace bench {

// A titled text table with right-aligned columns, printed as it would read in a report.
class Table
{
public:
    Table(QString title, QStringList headers) : m_title(std::move(title)), m_headers(std::move(headers)) {}

    void setTitle(const QString &title) { m_title = title; }
    void addRow(const QStringList &cells) { m_rows.push_back(cells); }
    void addNote(const QString &note) { m_notes << note; }
    // True when every row has a cell under every header and none is empty.
    bool complete() const;
    QString text() const;

private:
    QString m_title;
    QStringList m_headers;
    std::vector<QStringList> m_rows;
    QStringList m_notes;
};

QString fixed(double value, int decimals);
QString ratio(double numerator, double denominator); // "1.23x", "-" when the denominator is 0
QString count(qint64 value);                         // 1,000,000

double median(std::vector<double> values);

} // namespace bench
