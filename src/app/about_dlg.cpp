/*
 * Builds a fixed-size about box from dialog-unit positions. Each position is turned into pixels
 * from the dialog font's average character width and height, so the layout scales with that font.
 */
#include "app/about_dlg.h"

#include <QFont>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace kivalo {

namespace {

// Dialog units: a quarter of the font's average character width across, an eighth of its
// height down.
struct DialogUnits {
    // Pixels per dialog unit across (x) and down (y).
    double x;
    double y;
    QRect Rect(int left, int top, int width, int height) const {
        return QRect(qRound(left * x), qRound(top * y), qRound(width * x), qRound(height * y));
    }
};

} // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutDlg100"));
    setWindowTitle(QString::fromUtf8(kCaption));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    QFont dialogFont(QStringLiteral("MS UI Gothic"));
    dialogFont.setPointSize(9);
    setFont(dialogFont);
    const QFontMetrics metrics(dialogFont);
    // With an average width of 6 and a height of 16 pixels, one unit is 1.5 x 2 pixels, so the 170
    // x 62 dialog becomes 255 x 124.
    const DialogUnits units{metrics.averageCharWidth() / 4.0, metrics.height() / 8.0};

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon128"));
    const QRect iconRect = units.Rect(14, 14, 20, 20);
    icon->setGeometry(iconRect);
    // The pixmap is requested at the label's pixel size, so the icon fills its label.
    icon->setPixmap(QIcon(QStringLiteral(":/kivalo/app_icon.png")).pixmap(iconRect.size()));

    auto* text = new QLabel(QString::fromUtf8(kVersionText), this);
    text->setObjectName(QStringLiteral("versionText"));
    text->setGeometry(units.Rect(42, 14, 114, 8));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("button1"));
    ok->setGeometry(units.Rect(113, 41, 50, 14));
    // As the default button, OK also answers Enter; it accepts the dialog and closes it.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    setFixedSize(units.Rect(0, 0, 170, 62).size());
}

} // namespace kivalo
