#pragma once
// The one table of hostile passwords: texts holding what connection strings treat specially
// (";", "=", braces, quotes, outer blanks), attributes of their own, non-ASCII text and a long
// one. Every way the tool hands a password on must carry each of them to the server intact.

#include <QList>
#include <QString>

#include <utility>

namespace testsupport {

// Pairs of a row name and the password.
inline QList<std::pair<const char *, QString>> hostilePasswords()
{
    const QString pattern = QStringLiteral("aZ9;='\" 密码€{");
    QString long128;
    while (long128.size() < 128)
        long128 += pattern;
    long128.truncate(128);
    return {
        {"semicolon", QStringLiteral("pa;ss")},
        {"equals", QStringLiteral("a=b")},
        {"opening brace", QStringLiteral("{pw")},
        {"closing brace", QStringLiteral("pw}")},
        {"brace inside", QStringLiteral("a}b")},
        {"doubled closing braces", QStringLiteral("}}")},
        {"braced", QStringLiteral("{pw}")},
        {"brace then equals", QStringLiteral("a}b=c")},
        {"brace then semicolon later", QStringLiteral("{a}b;c")},
        {"quotes", QStringLiteral("\"q'uo\"te'")},
        {"quotes and blanks", QStringLiteral(" \"it's\" ")},
        {"outer blanks", QStringLiteral("  pw ")},
        {"only blanks", QStringLiteral("   ")},
        {"attribute", QStringLiteral("x;Initial Catalog=master")},
        {"attributes", QStringLiteral("x;Data Source=nowhere;Initial Catalog=master;User ID=guest")},
        {"driver attribute", QStringLiteral("x;DRIVER=other")},
        {"braced driver attribute", QStringLiteral("x;DRIVER={other}")},
        {"database attribute", QStringLiteral("x;DATABASE=master")},
        {"non-ASCII", QStringLiteral("密码Ä€😀")},
        {"chinese with a full-width semicolon", QStringLiteral("密码；测试")},
        {"chinese with a semicolon", QStringLiteral("密码;测试")},
        {"128 characters", long128},
    };
}

} // namespace testsupport
