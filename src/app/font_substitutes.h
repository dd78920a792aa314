// Face names of the settings file and the dialogs that this system's fonts stand in for.
#pragma once

namespace kivalo {

// Maps the Windows face names that the settings file and the window use ("ＭＳ Ｐゴシック",
// "MS UI Gothic", ...) to the installed Japanese gothic faces (IPAPGothic, IPAGothic), so that
// a QFont asked for such a name draws with the stand-in. Needs a QGuiApplication; may be called
// more than once.
void InstallFontSubstitutes();

} // namespace kivalo
