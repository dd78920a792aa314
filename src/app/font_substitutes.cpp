#include "app/font_substitutes.h"

#include <QFont>
#include <QString>
#include <QStringList>

namespace kivalo {

void InstallFontSubstitutes() {
    // Proportional faces first, then the fixed-pitch ones; each maps to the IPA face of the
    // same pitch, with the other IPA faces and the generic fallbacks after it.
    const QStringList proportional = {QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"),
                                      QStringLiteral("Noto Sans CJK JP"),
                                      QStringLiteral("sans-serif")};
    const QStringList fixed = {QStringLiteral("IPAGothic"), QStringLiteral("IPAPGothic"),
                               QStringLiteral("Noto Sans Mono CJK JP"),
                               QStringLiteral("monospace")};
    const char* const proportionalNames[] = {
        "ＭＳ Ｐゴシック", "MS PGothic", "MS UI Gothic", "Meiryo",
        "メイリオ",        "Meiryo UI",  "MS Shell Dlg", "MS Shell Dlg 2",
    };
    const char* const fixedNames[] = {"ＭＳ ゴシック", "MS Gothic"};
    for (const char* name : proportionalNames) {
        QFont::removeSubstitutions(QString::fromUtf8(name));
        QFont::insertSubstitutions(QString::fromUtf8(name), proportional);
    }
    for (const char* name : fixedNames) {
        QFont::removeSubstitutions(QString::fromUtf8(name));
        QFont::insertSubstitutions(QString::fromUtf8(name), fixed);
    }
}

} // namespace kivalo
