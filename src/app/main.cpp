// KivaloVk: the drop-jump measuring program.
#include <QApplication>
#include <QCoreApplication>
#include <cstring>
#include <memory>

#include "app/kivalo_app.h"
#include "app/qt_prompter.h"
#include "platform/text_cp932.h"

namespace {

// --help and --version are answered without opening the window system, so they work without
// a display.
bool AsksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        for (const char* option : {"-h", "--help", "-?", "--help-all", "--version"}) {
            if (std::strcmp(argv[i], option) == 0)
                return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // The names the desktop groups the window by, set before the window system is opened.
    kivalo::CKivaloVkApp::SetApplicationIdentity();
    std::unique_ptr<QCoreApplication> qtApplication;
    if (AsksForHelp(argc, argv))
        qtApplication = std::make_unique<QCoreApplication>(argc, argv);
    else
        qtApplication = std::make_unique<QApplication>(argc, argv);
    if (!AsksForHelp(argc, argv))
        kivalo::InstallQtTranslation();
    // Without the code page 932 converter no file could be read or written right.
    kivalo::QtPrompter prompter;
    if (!kivalo::RequireCp932("KivaloVk", AsksForHelp(argc, argv) ? nullptr : &prompter))
        return 1;
    kivalo::CKivaloVkApp application;
    return application.Run(QCoreApplication::arguments());
}
