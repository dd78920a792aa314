#pragma once

// Single-line texts placed in cells (centred, or aligned right, and centred vertically),
// clipped to their cell, for the texts the view draws on every paint. Laid-out texts are
// kept per font and text, so a repaint only draws glyphs.

#include <QHash>
#include <QRect>
#include <QStaticText>
#include <QString>

class QPainter;

namespace kivalo {

class CellTextPainter {
public:
    enum class Align { Centre, Right };

    // Draws `text` in `cell` with the painter's current font and pen.
    void Draw(QPainter& painter, const QRect& cell, Align align, const QString& text);

private:
    static constexpr int kMaxEntries = 1024;
    QHash<QString, QStaticText> Cache;
};

// The bitwise AND of two pictures of the same size and format (32-bit RGB) into a third:
// compose = background & foreground, pixel by pixel. White (all bits set) in the foreground
// leaves the background as it is; drawn pixels darken it.
void AndSurfaces(const QImage& background, const QImage& foreground, QImage& compose);

} // namespace kivalo
