#include "ui/view_fonts.h"

#include <algorithm>
#include <map>
#include <utility>

#include <QFontMetrics>
#include <QStringList>

#include "platform/text_cp932.h"

namespace kivalo {

namespace {

QFont WithPixelSize(const QString& face, int px) {
    QFont font;
    font.setFamilies(
        QStringList{face, QString::fromLatin1(kFallbackGothicFace), QStringLiteral("IPAGothic")});
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setPixelSize(std::max(1, px));
    return font;
}

int CellHeight(const QFont& font) {
    const QFontMetrics m(font);
    return m.ascent() + m.descent();
}

QFont BuildFont(const QString& face, int32_t height) {
    if (height < 0) {
        // Character height: the em is the pixel size.
        const int32_t em = height < -kMaxFontPixels ? kMaxFontPixels : -height;
        return WithPixelSize(face, em);
    }
    const int32_t cell = height == 0 ? kDefaultCellHeight : std::min(height, kMaxFontPixels);
    // Start from the face's own ratio of em to cell, then step until the cell fits.
    const QFont probe = WithPixelSize(face, 100);
    const int probeCell = std::max(1, CellHeight(probe));
    int px = std::max(1, cell * 100 / probeCell);
    QFont font = WithPixelSize(face, px);
    for (int i = 0; i < 8 && px > 1 && CellHeight(font) > cell; ++i) {
        font = WithPixelSize(face, --px);
    }
    for (int i = 0; i < 8; ++i) {
        QFont bigger = WithPixelSize(face, px + 1);
        if (CellHeight(bigger) > cell) {
            break;
        }
        font = bigger;
        ++px;
    }
    return font;
}

} // namespace

QFont MakePixelFont(const QString& face, int32_t height) {
    // Built on the user-interface thread only. Kept for the life of the process (never
    // destroyed, so no QFont outlives the application object at exit).
    static auto* cache = new std::map<std::pair<QString, int32_t>, QFont>();
    const auto key = std::make_pair(face, height);
    auto it = cache->find(key);
    if (it == cache->end()) {
        if (cache->size() > 64) {
            cache->clear();
        }
        it = cache->emplace(key, BuildFont(face, height)).first;
    }
    return it->second;
}

QString FaceFromSettings(const std::string& cp932FaceName) {
    if (cp932FaceName.empty()) {
        return QString::fromUtf8(kGraphLabelFace);
    }
    return QString::fromStdString(Cp932ToUtf8(cp932FaceName));
}

} // namespace kivalo
