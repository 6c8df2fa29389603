#pragma once

#include <QIcon>
#include <QPixmap>

// The button pictures, drawn in code. Each icon carries a normal image and a greyed one for the
// disabled state.
namespace glyphs {

inline constexpr int Size = 16; // pixels, square

QIcon yes();     // green check mark
QIcon ok();      // green check mark
QIcon no();      // red circle with a slash
QIcon retry();   // two green circular arrows
QIcon connect(); // a server with a plugged-in cable

// The disabled form of an image: every pixel turned to a light grey of its brightness, the
// shape kept.
QPixmap greyed(const QPixmap &normal);

} // namespace glyphs
