// The about box: the application icon, the version text and an OK button.
#pragma once

#include <QDialog>

namespace kivalo {

class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    static constexpr const char* kCaption = "バージョン情報 KivaloVk";
    static constexpr const char* kVersionText = "Kivalo, Version 1.10d";
};

} // namespace kivalo
