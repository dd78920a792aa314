// The conditions dialog (dialog 310, "条件設定ダイアログ"): subject and trial, jump count,
// box height, the three graph rows and the three panels. It works on a copy of the
// settings; confirming checks every entry, then searches the device's port.
#pragma once

#include <QDialog>
#include <QRect>

#include <array>
#include <functional>

#include "control/conditions_dialog_runner.h"
#include "control/conditions_entries.h"
#include "measure/measurement_settings.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QFont;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace kivalo {

class IPrompter;

// Pixels of a rectangle given in dialog units, with the base units of a font: a
// horizontal unit is a quarter of the average character width, a vertical unit an
// eighth of the character height.
struct DialogBaseUnits {
    int Width = 0;  // average character width, pixels
    int Height = 0; // character height, pixels
};
DialogBaseUnits BaseUnitsOf(const QFont& font);
QRect DialogUnitsToPixels(const QRect& units, DialogBaseUnits base);

class CCommDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 310;
    // Searches the device's port for the copy; true when found (the search writes the
    // port number and baud rate into the copy).
    using PortSearch = std::function<bool(MeasurementSettings&)>;

    // `settings` is the copy the dialog edits; it, `prompter` must outlive the dialog.
    CCommDlg(MeasurementSettings& settings, IPrompter& prompter, PortSearch search,
             QWidget* parent = nullptr);

    // The control with dialog id `id`, or null.
    QWidget* Control(int id) const;
    // Fills the controls from the copy (also run when the dialog is built).
    bool OnInitDialog();
    void UpdateGraphRow(int graph);   // 1..3
    void UpdateRangeEdits(int graph); // 1..3
    // What the controls hold now.
    ConditionsEntries ReadEntries() const;
    // The OK button: the checks, then the port search.
    void OnOK();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    template <class W> W* Add(int id, const QString& text, QRect units, bool hidden = false);
    void BuildControls();
    void BuildEntries();
    void BuildGraphRows();
    void BuildPanels();

    MeasurementSettings& Copy;
    IPrompter& Prompter;
    PortSearch Search;
    DialogBaseUnits Base;
    std::array<QCheckBox*, 3> GraphChecks{};
    std::array<QRadioButton*, 3> AutoRadios{};
    std::array<QRadioButton*, 3> ManualRadios{};
    std::array<QLineEdit*, 3> LowerEdits{};
    std::array<QLineEdit*, 3> UpperEdits{};
    std::array<QLabel*, 3> SlashLabels{};
    std::array<QLabel*, 3> TildeLabels{};
};

// The dialog shown modally over a parent window, with the device port search as its
// search.
class QtConditionsDialogRunner : public IConditionsDialogRunner {
public:
    QtConditionsDialogRunner(QWidget* parent, IPrompter& prompter)
        : Parent(parent), PrompterRef(prompter) {}
    bool RunConditionsDialog(MeasurementSettings& settings, CTalluxLib* device) override;

private:
    QWidget* Parent;
    IPrompter& PrompterRef;
};

} // namespace kivalo
