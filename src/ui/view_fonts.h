#pragma once

// Fonts of the main view and the graphs. Sizes are pixel heights whatever the screen's
// resolution: a positive size is the height of the character cell (ascent + descent), a
// negative one the height of the characters themselves (the em). Every font asks for its
// face first and falls back to the installed proportional Japanese gothic, so Japanese
// text never shows as boxes.

#include <cstdint>
#include <string>

#include <QFont>
#include <QString>

namespace kivalo {

// Font of face `face` with the pixel height `height` as described above; 0 gives a cell of
// kDefaultCellHeight pixels. Heights are bounded to kMaxFontPixels so that a hand-edited
// settings file cannot ask for glyphs of absurd size. Results are cached per face and size.
QFont MakePixelFont(const QString& face, int32_t height);

inline constexpr int32_t kDefaultCellHeight = 16;
inline constexpr int32_t kMaxFontPixels = 2048;

// Installed face used where the asked face is missing.
inline constexpr const char* kFallbackGothicFace = "IPAPGothic";

// The face name of the settings (CP932 bytes) as a QString; empty gives the default face
// "ＭＳ Ｐゴシック".
QString FaceFromSettings(const std::string& cp932FaceName);

// Face of the graphs' label font.
inline constexpr const char* kGraphLabelFace = "ＭＳ Ｐゴシック";

} // namespace kivalo
