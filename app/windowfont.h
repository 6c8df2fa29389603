#pragma once

#include <QFont>

// The window's font: "宋体", regular, 13 pixels high at 96 dots per inch. Where 宋体 is not
// installed, a Song-style face stands in for it.
namespace windowfont {

inline constexpr int DesignedHeight = 13; // pixels, at 96 dpi
inline constexpr qreal DesignedDpi = 96.0;

// Registers the stand-in faces for 宋体 with the font database. Safe to call more than once.
void registerSubstitutes();

// The font for a screen of the given logical resolution: the designed height scaled by dpi / 96.
QFont font(qreal logicalDpi);

// The factor for every position and size of the layout: 1 when the font's measured text height is
// the designed 13 pixels, otherwise that height / 13.
qreal layoutScale(const QFont &font);

} // namespace windowfont
