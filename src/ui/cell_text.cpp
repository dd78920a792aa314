/*
 * Draws single-line texts into table cells from a layout cache, and combines two images pixel by
 * pixel. Draw lays out each font-and-text pair once as a QStaticText, keeps it in Cache and reuses
 * it on later paints; AndSurfaces ANDs the 32-bit pixels of two images into a third.
 */
#include "ui/cell_text.h"

#include <algorithm>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

namespace kivalo {

void CellTextPainter::Draw(QPainter& painter, const QRect& cell, Align align, const QString& text) {
    if (text.isEmpty()) {
        return;
    }
    const QFont& font = painter.font();
    // The 0x1F separator keeps the font part and the text part of a key apart.
    const QString key = font.key() + QChar(0x1F) + text;
    auto it = Cache.find(key);
    if (it == Cache.end()) {
        // Reaching kMaxEntries empties the whole cache; texts are laid out again as they are
        // drawn.
        if (Cache.size() >= kMaxEntries) {
            Cache.clear();
        }
        QStaticText st(text);
        st.setTextFormat(Qt::PlainText);
        st.prepare(QTransform(), font);
        it = Cache.insert(key, st);
    }
    const QStaticText& st = it.value();
    const QFontMetrics metrics(font);
    const qreal w = st.size().width();
    const qreal h = metrics.height();
    const qreal x = align == Align::Centre ? cell.left() + (cell.width() - w) / 2.0
                                           : cell.left() + cell.width() - w;
    const qreal y = cell.top() + (cell.height() - h) / 2.0;
    // Like a single-line text drawn into a rectangle: nothing outside the cell.
    const bool clip = w > cell.width() || h > cell.height();
    if (clip) {
        painter.save();
        painter.setClipRect(cell, Qt::IntersectClip);
    }
    painter.drawStaticText(QPointF(qRound(x), qRound(y)), st);
    if (clip) {
        painter.restore();
    }
}

void AndSurfaces(const QImage& background, const QImage& foreground, QImage& compose) {
    // Only the overlap of the three images is touched, so differing sizes leave compose's other
    // pixels as they were; each pixel is read as one 32-bit word.
    const int w = std::min({background.width(), foreground.width(), compose.width()});
    const int h = std::min({background.height(), foreground.height(), compose.height()});
    for (int y = 0; y < h; ++y) {
        const auto* b = reinterpret_cast<const quint32*>(background.constScanLine(y));
        const auto* f = reinterpret_cast<const quint32*>(foreground.constScanLine(y));
        auto* c = reinterpret_cast<quint32*>(compose.scanLine(y));
        for (int x = 0; x < w; ++x) {
            c[x] = b[x] & f[x];
        }
    }
}

} // namespace kivalo
