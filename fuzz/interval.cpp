// The whole-number reader of the interval box against a reference written from the table of
// accepted forms below, and the millisecond interval derived from it.

#include "check.h"

#include "db/error.h"
#include "tasks/interval.h"

#include <QString>

#include <optional>

namespace {

// The forms a whole number may take after its leading blanks: a prefix, then digits of a base.
struct Form
{
    const char16_t *prefix;
    int base;
    bool signedDecimal; // "+" or "-" may stand before the digits
};

constexpr Form Forms[] = {
    {u"", 10, true},   {u"$", 16, false},  {u"x", 16, false},
    {u"X", 16, false}, {u"0x", 16, false}, {u"0X", 16, false},
};

int digitValue(char16_t c, int base)
{
    int v = -1;
    if (c >= u'0' && c <= u'9')
        v = c - u'0';
    else if (c >= u'a' && c <= u'z')
        v = c - u'a' + 10;
    else if (c >= u'A' && c <= u'Z')
        v = c - u'A' + 10;
    return v < base ? v : -1;
}

// The value of digits in a base, or nothing when they are not all digits, there are none, or the
// value exceeds limit (so that no arithmetic can overflow).
std::optional<quint64> digitsValue(QStringView digits, int base, quint64 limit)
{
    if (digits.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    for (QChar c : digits) {
        const int d = digitValue(c.unicode(), base);
        if (d < 0)
            return std::nullopt;
        value = value * quint64(base) + quint64(d);
        if (value > limit)
            return std::nullopt;
    }
    return value;
}

std::optional<qint32> reference(QStringView text)
{
    qsizetype blanks = 0;
    while (blanks < text.size() && text[blanks] == u' ')
        ++blanks;
    const QStringView rest = text.sliced(blanks);
    std::optional<qint32> result;
    int accepted = 0;
    for (const Form &form : Forms) {
        const QStringView prefix(form.prefix);
        if (!rest.startsWith(prefix))
            continue;
        QStringView digits = rest.sliced(prefix.size());
        bool negative = false;
        if (form.signedDecimal && !digits.isEmpty() && (digits[0] == u'+' || digits[0] == u'-')) {
            negative = digits[0] == u'-';
            digits = digits.sliced(1);
        }
        if (form.base == 10) {
            const quint64 limit = negative ? 0x80000000ull : 0x7FFFFFFFull;
            if (const auto v = digitsValue(digits, 10, limit)) {
                result = negative ? qint32(-qint64(*v)) : qint32(*v);
                ++accepted;
            }
        } else if (const auto v = digitsValue(digits, 16, 0xFFFFFFFFull)) {
            result = qint32(quint32(*v)); // the 32 bits read as a signed number
            ++accepted;
        }
    }
    // The forms never overlap: at most one accepts a text.
    return accepted == 1 ? result : std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<qint32> expected = reference(text);
    const std::optional<qint32> actual = tasks::parseWholeNumber(text);
    FUZZ_CHECK(actual == expected, data, size);

    bool threw = false;
    quint32 milliseconds = 0;
    QString message;
    try {
        milliseconds = tasks::intervalMilliseconds(text);
    } catch (const db::Error &e) {
        threw = true;
        message = e.message();
    }
    const QString notANumber = QStringLiteral("'%1' is not a valid integer value").arg(text);
    if (!expected) {
        FUZZ_CHECK(threw && message == notANumber, data, size);
    } else if (*expected >= 1 && *expected <= tasks::MaxIntervalSeconds) {
        FUZZ_CHECK(!threw && milliseconds == quint32(*expected) * 1000u, data, size);
    } else {
        FUZZ_CHECK(threw && message != notANumber && !message.isEmpty(), data, size);
    }
    return 0;
}
