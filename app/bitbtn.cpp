#include "bitbtn.h"

#include "glyphs.h"

BitBtn::BitBtn(const QString &text, const QIcon &glyph, QWidget *parent) : QPushButton(glyph, text, parent)
{
    setAutoDefault(false);
    setDefault(false);
    setIconSize(QSize(glyphs::Size, glyphs::Size));
}
