/*
 * Builds the fixed-size modal conditions dialog with geometry given in dialog units and scaled by
 * the dialog font. It fills the dialog from the settings copy, and on OK it checks the entries and
 * runs the port search before accepting. Add creates each control and tags it with a numeric id,
 * which Control later finds by scanning the dialog's children. The three graph rows also keep
 * direct pointers in per-row arrays. Signals wire the row check boxes and radios to UpdateGraphRow
 * and UpdateRangeEdits, which enable or disable the range edits. Return, Enter and Escape are
 * swallowed on the dialog and on every added control, so only the buttons and the close box end
 * it.
 */
#include "ui/comm_dlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "platform/prompter.h"

namespace kivalo {

namespace {

// Dynamic property holding each control's numeric id; Control matches on it, and Add sets it on
// every widget, including the labels with id -1.
constexpr const char* kIdProperty = "kivaloDialogId";

// Reads the std::string as UTF-8.
QString Q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// Scales value by numerator/denominator in 64 bits so the product cannot overflow int; e.g.
// MulDiv(50, 6, 4) gives 300, then (300+2)/4 = 75, and MulDiv(-7, 6, 4) gives -42, then (-42-2)/4
// = -11, so -10.5 rounds away from zero. The rounding assumes a positive denominator, as the 4 and
// 8 used here are.
int MulDiv(int value, int numerator, int denominator) {
    const long long product = static_cast<long long>(value) * numerator;
    // Rounded to the nearest, halves away from zero.
    return static_cast<int>(product >= 0 ? (product + denominator / 2) / denominator
                                         : (product - denominator / 2) / denominator);
}

// Catches the shortcut override as well as the key press, so these keys are not taken as shortcuts
// before the press arrives.
bool IsSwallowedKey(const QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) {
        return false;
    }
    // Both accepted event types are QKeyEvent, so the cast follows the type check.
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

} // namespace

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    static const QString kAlphabet =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    DialogBaseUnits base;
    // The 52-letter advance divided by 26 is twice the average letter width, and adding 1 before
    // halving rounds it; e.g. an advance of 320 px gives 320/26 = 12, then (12+1)/2 = 6 px.
    base.Width = (metrics.horizontalAdvance(kAlphabet) / 26 + 1) / 2;
    base.Height = metrics.height();
    return base;
}

// Horizontal values scale by Width/4 and vertical ones by Height/8. With a 6 x 13 base, the OK
// button's {219, 199, 50, 14} becomes x 329 (328.5 rounded), y 323, width 75 and height 23.
QRect DialogUnitsToPixels(const QRect& units, DialogBaseUnits base) {
    return QRect(MulDiv(units.x(), base.Width, 4), MulDiv(units.y(), base.Height, 8),
                 MulDiv(units.width(), base.Width, 4), MulDiv(units.height(), base.Height, 8));
}

CCommDlg::CCommDlg(MeasurementSettings& settings, IPrompter& prompter, PortSearch search,
                   QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      Copy(settings), Prompter(prompter), Search(std::move(search)) {
    setObjectName(QStringLiteral("CCommDlg"));
    setWindowTitle(QStringLiteral("条件設定ダイアログ"));
    setModal(true);
    QFont dialogFont(QStringLiteral("MS Shell Dlg"));
    dialogFont.setPointSize(8);
    setFont(dialogFont);
    // Base must come from the font just set and must exist before BuildControls, since Add
    // converts every geometry with it; with a 6 x 13 base the 343 x 220 unit size becomes 515 x
    // 358 px.
    Base = BaseUnitsOf(font());
    setFixedSize(DialogUnitsToPixels(QRect(0, 0, 343, 220), Base).size());
    BuildControls();
    // Runs after the controls exist, because it looks each one up by id and uses the result
    // directly.
    OnInitDialog();
}

// Creates a dialog-owned widget of type W at the converted geometry and tags it with id. Text is
// set only for buttons and labels, so line edits and the combo box ignore it. Only positive ids
// get an object name such as ctl1001. Every control gets the dialog as its event filter, which is
// how Enter and Escape are swallowed inside edits and buttons.
template <class W> W* CCommDlg::Add(int id, const QString& text, QRect units, bool hidden) {
    W* widget = new W(this);
    if constexpr (std::is_base_of_v<QAbstractButton, W> || std::is_same_v<W, QLabel>) {
        widget->setText(text);
    }
    widget->setGeometry(DialogUnitsToPixels(units, Base));
    widget->setProperty(kIdProperty, id);
    if (id > 0) {
        widget->setObjectName(QStringLiteral("ctl%1").arg(id));
    }
    if (hidden) {
        widget->hide();
    }
    widget->installEventFilter(this);
    return widget;
}

// The controls in the order the dialog has always created them (which is their tab order).
void CCommDlg::BuildControls() {
    BuildEntries();
    BuildGraphRows();
    BuildPanels();
}

// The buttons, the subject and trial entries and the hidden device entries.
void CCommDlg::BuildEntries() {
    auto* ok = Add<QPushButton>(1, QStringLiteral("OK"), {219, 199, 50, 14});
    // OK stays the default button without being auto-default; Return is swallowed anyway, so OK
    // answers only to a click or to Space while focused.
    ok->setDefault(true);
    ok->setAutoDefault(false);
    auto* cancel = Add<QPushButton>(2, QStringLiteral("キャンセル"), {269, 199, 50, 14});
    cancel->setAutoDefault(false);
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });

    // Hidden controls still exist and keep their ids, so OnInitDialog and ReadEntries still write
    // and read 1005, 1067 and 1068 though the user cannot see them.
    Add<QLabel>(-1, QStringLiteral("Commポート："), {173, 37, 43, 8}, true);
    Add<QComboBox>(1000, {}, {178, 47, 158, 53}, true);
    Add<QLabel>(-1, QStringLiteral("被験者番号："), {19, 10, 45, 8});
    Add<QLineEdit>(1001, {}, {104, 7, 49, 14});
    Add<QLabel>(-1, QStringLiteral("被験者名："), {19, 25, 37, 8});
    Add<QLineEdit>(1002, {}, {104, 21, 114, 14});
    Add<QLabel>(-1, QStringLiteral("被験者体重(kg)："), {19, 39, 58, 8});
    Add<QLineEdit>(1003, {}, {104, 34, 49, 14});
    Add<QLabel>(-1, QStringLiteral("試技番号："), {19, 53, 37, 8});
    Add<QLineEdit>(1004, {}, {104, 49, 49, 14});
    Add<QLabel>(-1, QStringLiteral("測定回数："), {19, 71, 37, 8});
    Add<QLineEdit>(1007, {}, {104, 66, 49, 14});
    Add<QLabel>(-1, QStringLiteral("台の高さ(cm)："), {19, 84, 47, 8});
    Add<QLineEdit>(1013, {}, {104, 82, 49, 14});
    Add<QLabel>(-1, QStringLiteral("抜重キャンセル時間(ms)："), {202, 65, 82, 8}, true);
    Add<QLineEdit>(1005, {}, {287, 63, 49, 14}, true);
    Add<QLabel>(1131, QStringLiteral("自動次計測："), {196, 7, 45, 8}, true);
    auto* autoResetOff = Add<QRadioButton>(1067, QStringLiteral("なし"), {272, 7, 29, 10}, true);
    auto* autoResetOn = Add<QRadioButton>(1068, QStringLiteral("あり"), {308, 7, 28, 10}, true);
    // Every radio has the dialog as parent; the group keeps this pair exclusive only with each
    // other rather than with all the dialog's radios.
    auto* autoResetGroup = new QButtonGroup(this);
    autoResetGroup->addButton(autoResetOff);
    autoResetGroup->addButton(autoResetOn);
}

// One row per graph: shown, auto or manual range, and the manual range's bounds.
void CCommDlg::BuildGraphRows() {
    // Ids of the row's seven controls, the check box title, and in dialog units the check box
    // width and the y positions of labels, radios and edits.
    struct Row {
        int check, autoId, slash, manual, lower, tilde, upper;
        const char* title;
        int checkWidth, y, yRadio, yEdit;
    };
    const Row rows[3] = {
        {1045, 1021, 1006, 1022, 1023, 1008, 1024, "滞空時間のグラフレンジ：", 94, 108, 107, 105},
        {1046, 1025, 1009, 1026, 1027, 1010, 1028, "跳躍高のグラフレンジ：", 86, 123, 121, 120},
        {1047, 1029, 1011, 1030, 1031, 1012, 1032, "パワーのグラフレンジ：", 81, 138, 137, 135},
    };
    for (int k = 0; k < 3; ++k) {
        const Row& r = rows[k];
        GraphChecks[k] =
            Add<QCheckBox>(r.check, QString::fromUtf8(r.title), {12, r.y, r.checkWidth, 10});
        AutoRadios[k] =
            Add<QRadioButton>(r.autoId, QStringLiteral("オートスケール"), {115, r.yRadio, 59, 10});
        SlashLabels[k] = Add<QLabel>(r.slash, QStringLiteral("/"), {175, r.y, 8, 8});
        ManualRadios[k] =
            Add<QRadioButton>(r.manual, QStringLiteral("マニュアル"), {183, r.yRadio, 46, 10});
        LowerEdits[k] = Add<QLineEdit>(r.lower, {}, {229, r.yEdit, 40, 14});
        TildeLabels[k] = Add<QLabel>(r.tilde, QStringLiteral("～"), {271, r.y, 8, 8});
        UpperEdits[k] = Add<QLineEdit>(r.upper, {}, {283, r.yEdit, 40, 14});
        auto* group = new QButtonGroup(this);
        group->addButton(AutoRadios[k]);
        group->addButton(ManualRadios[k]);
        // Captured 1-based to match the update methods' graph argument.
        const int graph = k + 1;
        // clicked fires only on user clicks and not on setChecked, so OnInitDialog calls
        // UpdateGraphRow itself after filling a row.
        connect(GraphChecks[k], &QCheckBox::clicked, this,
                [this, graph] { UpdateGraphRow(graph); });
        connect(AutoRadios[k], &QRadioButton::clicked, this,
                [this, graph] { UpdateRangeEdits(graph); });
        connect(ManualRadios[k], &QRadioButton::clicked, this,
                [this, graph] { UpdateRangeEdits(graph); });
    }
}

// One row per text panel: shown, and its font size.
void CCommDlg::BuildPanels() {
    struct Panel {
        int check;
        const char* title;
        int checkWidth, y, labelX, labelY, edit, editY;
    };
    const Panel panels[3] = {
        {1051, "現在値の表示：", 67, 162, 115, 162, 1052, 160},
        {1054, "全測定跳躍高の表示：", 91, 177, 116, 178, 1055, 175},
        {1053, "統計情報の表示：", 75, 192, 115, 192, 1020, 190},
    };
    for (const Panel& p : panels) {
        auto* check =
            Add<QCheckBox>(p.check, QString::fromUtf8(p.title), {12, p.y, p.checkWidth, 10});
        Add<QLabel>(-1, QStringLiteral("フォントサイズ："), {p.labelX, p.labelY, 46, 8});
        auto* edit = Add<QLineEdit>(p.edit, {}, {164, p.editY, 40, 14});
        // The check box alone decides whether its font-size edit is enabled; OnInitDialog sets the
        // same state at start, because clicked does not fire there.
        connect(check, &QCheckBox::clicked, this,
                [check, edit] { edit->setEnabled(check->isChecked()); });
    }
}

// Linear scan of direct children, returning the first whose id property equals id. Positive ids
// are unique among the added controls; the result is null when nothing matches.
QWidget* CCommDlg::Control(int id) const {
    for (QObject* child : children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget != nullptr && widget->property(kIdProperty).toInt() == id) {
            return widget;
        }
    }
    return nullptr;
}

// A graph outside 1..3 is ignored. When checked, both radios are enabled and the edits follow the
// manual radio; when clear, all four are disabled whatever the radios hold.
void CCommDlg::UpdateGraphRow(int graph) {
    const int k = graph - 1;
    if (k < 0 || k >= 3) {
        return;
    }
    if (GraphChecks[k]->isChecked()) {
        AutoRadios[k]->setEnabled(true);
        ManualRadios[k]->setEnabled(true);
        UpdateRangeEdits(graph);
    } else {
        AutoRadios[k]->setEnabled(false);
        ManualRadios[k]->setEnabled(false);
        LowerEdits[k]->setEnabled(false);
        UpperEdits[k]->setEnabled(false);
    }
}

void CCommDlg::UpdateRangeEdits(int graph) {
    const int k = graph - 1;
    if (k < 0 || k >= 3) {
        return;
    }
    // Does not look at the row's check box; the radios that call it are disabled while that box is
    // clear.
    const bool manual = ManualRadios[k]->isChecked();
    LowerEdits[k]->setEnabled(manual);
    UpperEdits[k]->setEnabled(manual);
}

// Reads the copy through EntriesFromSettings and writes each value into its control. A row the
// entries mark as not shown is hidden whole and skipped, so its edits keep empty text. Returns
// true in every case.
bool CCommDlg::OnInitDialog() {
    const ConditionsEntries e = EntriesFromSettings(Copy);
    auto edit = [this](int id) { return static_cast<QLineEdit*>(Control(id)); };
    auto check = [this](int id) { return static_cast<QAbstractButton*>(Control(id)); };
    edit(1001)->setText(Q(e.SubjectNumber));
    edit(1002)->setText(Q(e.SubjectName));
    edit(1003)->setText(Q(e.SubjectWeight));
    edit(1004)->setText(Q(e.TrialNumber));
    edit(1007)->setText(Q(e.JumpCount));
    for (int k = 0; k < 3; ++k) {
        const ConditionsGraphRow& row = e.Graphs[k];
        QWidget* rowWidgets[] = {GraphChecks[k], AutoRadios[k],  ManualRadios[k], LowerEdits[k],
                                 UpperEdits[k],  SlashLabels[k], TildeLabels[k]};
        if (!row.Shown) {
            for (QWidget* w : rowWidgets) {
                w->hide();
            }
            continue;
        }
        LowerEdits[k]->setText(Q(row.Lower));
        UpperEdits[k]->setText(Q(row.Upper));
        (row.Auto ? AutoRadios[k] : ManualRadios[k])->setChecked(true);
        GraphChecks[k]->setChecked(row.Checked);
        UpdateGraphRow(k + 1);
    }
    // Holds references to strings in e, which live until the function returns.
    const struct {
        int check, edit;
        bool shown;
        const std::string& size;
    } panels[] = {{1051, 1052, e.ShowCurrentValue, e.CurrentValueFontPt},
                  {1054, 1055, e.ShowAllHeights, e.AllHeightsFontPt},
                  {1053, 1020, e.ShowStatistics, e.StatisticsFontPt}};
    for (const auto& p : panels) {
        edit(p.edit)->setText(Q(p.size));
        check(p.check)->setChecked(p.shown);
        // Set directly, because no clicked signal fires while filling the dialog.
        edit(p.edit)->setEnabled(p.shown);
    }
    check(e.AutoReset ? 1068 : 1067)->setChecked(true);
    edit(1005)->setText(Q(e.UnloadCancelMs));
    edit(1013)->setText(Q(e.BoxHeight));
    return true;
}

// Reads every control back as it stands, without validating; numbers stay as text for
// ValidateEntries.
ConditionsEntries CCommDlg::ReadEntries() const {
    auto text = [this](int id) {
        return static_cast<QLineEdit*>(Control(id))->text().toStdString();
    };
    auto checked = [this](int id) {
        return static_cast<QAbstractButton*>(Control(id))->isChecked();
    };
    ConditionsEntries e;
    e.SubjectNumber = text(1001);
    e.SubjectName = text(1002);
    e.SubjectWeight = text(1003);
    e.TrialNumber = text(1004);
    e.JumpCount = text(1007);
    e.BoxHeight = text(1013);
    e.UnloadCancelMs = text(1005);
    e.AutoReset = checked(1068);
    for (int k = 0; k < 3; ++k) {
        ConditionsGraphRow& row = e.Graphs[k];
        // Shown comes from the copy's graph count, not from the widgets' visibility: with
        // GraphCount 2, rows 1 and 2 are shown and row 3 is not, though its hidden controls are
        // still read.
        row.Shown = Copy.GraphCount >= k + 1;
        row.Checked = GraphChecks[k]->isChecked();
        row.Auto = AutoRadios[k]->isChecked();
        row.Manual = ManualRadios[k]->isChecked();
        row.Lower = LowerEdits[k]->text().toStdString();
        row.Upper = UpperEdits[k]->text().toStdString();
    }
    e.ShowCurrentValue = checked(1051);
    e.CurrentValueFontPt = text(1052);
    e.ShowAllHeights = checked(1054);
    e.AllHeightsFontPt = text(1055);
    e.ShowStatistics = checked(1053);
    e.StatisticsFontPt = text(1020);
    return e;
}

// Validation runs before the search; when it returns a message, that message is prompted and the
// dialog stays open. A null Search counts as no device found. Only a successful search accepts,
// and by then the search has written the port into the copy.
void CCommDlg::OnOK() {
    PromptRequest request;
    if (std::optional<std::string> message = ValidateEntries(ReadEntries(), Copy)) {
        request.text = *message;
        Prompter.Prompt(request);
        return;
    }
    if (!Search || !Search(Copy)) {
        request.text = conditions_text::kNoDevice;
        Prompter.Prompt(request);
        return;
    }
    accept();
}

// Swallowed keys are marked accepted and go no further, so Escape does not reject and Return does
// not press OK; other keys keep QDialog's handling.
void CCommDlg::keyPressEvent(QKeyEvent* event) {
    if (IsSwallowedKey(event)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Runs for every control made by Add; returning true stops Return, Enter and Escape before the
// control sees them, so a line edit never receives Return.
bool CCommDlg::eventFilter(QObject* watched, QEvent* event) {
    if (IsSwallowedKey(event)) {
        event->accept();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace kivalo
