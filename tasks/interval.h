#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace tasks {

// A whole number as the interval box accepts it: optional leading blanks; then either an optional
// "+" or "-" and decimal digits within the signed 32-bit range, or hexadecimal digits (at most
// 32 bits, read as a signed 32-bit pattern) after "$", "x", "X", "0x" or "0X"; nothing after the
// digits. Anything else, an empty text and trailing blanks included, is not a whole number.
std::optional<qint32> parseWholeNumber(QStringView text);

// The seconds the timer can run with: 1 to MaxIntervalSeconds, whose milliseconds fit an
// unsigned 32-bit count.
constexpr qint64 MaxIntervalSeconds = 4294967;

// The interval in milliseconds read from the box's text. Throws db::Error with
// "'<text>' is not a valid integer value" for a text that is not a whole number, and with a
// Chinese sentence naming the allowed range for 0, negative and too large numbers.
quint32 intervalMilliseconds(const QString &text);

} // namespace tasks
