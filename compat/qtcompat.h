#pragma once

// The sources are written against Qt 6 (Linux) and build against Qt 5.15 too (the Windows build,
// for Windows 7 and 32-bit Windows). Where the two spell something differently, the sources use
// Qt 6's spelling and this header supplies it under Qt 5, or a name of its own for both.

#include <QLibraryInfo>
#include <QList>
#include <QPointF>
#include <QString>
#include <QVariant>
#include <QtGlobal>

#ifdef QT_GUI_LIB
#include <QFontDatabase>
#endif

#include <cstddef>

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)

using QLatin1StringView = QLatin1String;

namespace Qt {
inline namespace Literals {
inline namespace StringLiterals {

// u"text"_s: a QString of a UTF-16 literal.
inline QString operator""_s(const char16_t *text, std::size_t size)
{
    return QString(reinterpret_cast<const QChar *>(text), int(size));
}

} // namespace StringLiterals
} // namespace Literals
} // namespace Qt

// u"text"_qs, the older spelling of the same.
inline QString operator""_qs(const char16_t *text, std::size_t size)
{
    return QString(reinterpret_cast<const QChar *>(text), int(size));
}

#endif

namespace qtcompat {

// One of Qt's own folders (translations, plugins, ...).
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
inline QString libraryPath(QLibraryInfo::LibraryPath which)
{
    return QLibraryInfo::path(which);
}
#else
inline QString libraryPath(QLibraryInfo::LibraryLocation which)
{
    return QLibraryInfo::location(which);
}
#endif

// n copies of value, as Qt 6's QList(n, value).
template <typename T> QList<T> filledList(qsizetype n, const T &value)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QList<T>(n, value);
#else
    QList<T> list;
    list.reserve(int(n));
    for (qsizetype i = 0; i < n; ++i)
        list.append(value);
    return list;
#endif
}

// A null QVariant of type T, as a NULL of that type read from a database is.
template <typename T> QVariant nullVariant()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QVariant(QMetaType::fromType<T>());
#else
    return QVariant(QVariant::Type(qMetaTypeId<T>())); // QVariant(type, nullptr) would not be null
#endif
}

// Where a mouse event happened, in the receiving widget's coordinates and on the screen.
template <typename MouseEvent> QPointF position(const MouseEvent *event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return event->position();
#else
    return event->localPos();
#endif
}

template <typename MouseEvent> QPointF globalPosition(const MouseEvent *event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return event->globalPosition();
#else
    return event->screenPos();
#endif
}

#ifdef QT_GUI_LIB
// Whether the font database knows a family of that name.
inline bool hasFontFamily(const QString &family)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QFontDatabase::hasFamily(family);
#else
    return QFontDatabase().hasFamily(family);
#endif
}
#endif

} // namespace qtcompat
