// KivaloVk: the drop-jump measuring program.
#include <QApplication>

#include "app/kivalo_app.h"

int main(int argc, char** argv) {
    QApplication qtApplication(argc, argv);
    kivalo::CKivaloVkApp application;
    return application.Run(QApplication::arguments());
}
