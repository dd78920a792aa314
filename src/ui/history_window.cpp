/*
 * A history window for a single athlete: a list to choose the athlete from, a sortable table of
 * the athlete's sets and three charts, with a date-range control. The application feeds it through
 * SetAthletes and SetContent and listens to its signals: athleteChosen, rangeChanged,
 * setOpenRequested, reportRequested and printRequested. SetContent stores the content in Shown,
 * which the title, the table model and the charts (rebuilt each time from the same plots) are all
 * drawn from. HistoryTableModel keeps its last sort and applies it again to new rows. The window's
 * size and place are kept in QSettings, saved when it hides or closes and restored by
 * ShowRestored.
 */
#include "ui/history_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateEdit>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QTableView>
#include <QTimeZone>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <algorithm>

namespace kivalo {

namespace {

// Added to the start of the last day so that the range's end covers that whole day.
constexpr int64_t kSecondsPerDay = 86400;

// Takes the calendar date in UTC, not in local time.
QDate DateOf(int64_t seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()).date();
}

int64_t SecondsOf(const QDate& date) {
    return SecondsFromCivil(date.year(), date.month(), date.day());
}

// A new settings object is made for each read or write. Saving relies on QSettings writing its
// changes when the object is destroyed at the end of the caller's statement.
std::unique_ptr<QSettings> PlacementSettings() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("Varnook"), QStringLiteral("Kivalo"));
}

} // namespace

// ---- table ---------------------------------------------------------------------------

void HistoryTableModel::SetRows(std::vector<HistorySetRow> rows) {
    // The reset tells the view that every row changed. After it, the last column and order are
    // applied again, so new rows appear in the order the view shows.
    beginResetModel();
    Rows = std::move(rows);
    endResetModel();
    sort(SortColumn, SortOrder);
}

int HistoryTableModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(Rows.size());
}

int HistoryTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kHistoryColumnCount;
}

QVariant HistoryTableModel::data(const QModelIndex& index, int role) const {
    // Returns nothing for a row past the end, so a stale index cannot read outside Rows.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const HistorySetRow& row = Rows[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(HistoryCellText(row, index.column()));
    case Qt::TextAlignmentRole:
        return index.column() == kColDate ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                                          : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    // A tooltip is shown only when the set has a source path.
    case Qt::ToolTipRole:
        return row.SourcePath.empty() ? QVariant() : QString::fromStdString(row.SourcePath);
    case kSetIdRole:
        return QVariant::fromValue<qint64>(row.SetId);
    default:
        return {};
    }
}

// Only display text is provided. The vertical header shows the row's position, starting at 1,
// which changes with the sort and does not identify the set.
QVariant HistoryTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return QString::fromUtf8(HistoryColumnTitle(section));
    return section + 1;
}

void HistoryTableModel::sort(int column, Qt::SortOrder order) {
    // Column -1, which a view passes to clear its sort, is ignored and leaves the rows as they
    // are.
    if (column < 0 || column >= kHistoryColumnCount)
        return;
    SortColumn = column;
    SortOrder = order;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Equal keys keep the date order, so a sorted table still reads oldest first.
    std::stable_sort(Rows.begin(), Rows.end(), [](const HistorySetRow& a, const HistorySetRow& b) {
        return a.StartTime < b.StartTime;
    });
    // Both sorts are stable, so rows with equal keys keep the date order from the first sort. A
    // descending sort compares kb < ka rather than reversing the list, so ties still read oldest
    // first. For example, two sets with equal keys from May 1 and May 6 list May 1 first in either
    // order.
    std::stable_sort(Rows.begin(), Rows.end(),
                     [column, order](const HistorySetRow& a, const HistorySetRow& b) {
                         const double ka = HistorySortKey(a, column);
                         const double kb = HistorySortKey(b, column);
                         return order == Qt::AscendingOrder ? ka < kb : kb < ka;
                     });
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---- window --------------------------------------------------------------------------

HistoryWindow::HistoryWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(QStringLiteral("記録の履歴 - KivaloVk"));
    // Closing only hides the window, so its widgets, chosen subject and range survive for the next
    // ShowRestored.
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    QWidget* left = BuildChooser(splitter);
    // Right: the athlete, the date range, the report buttons, the table and the plots.
    auto* right = new QWidget(splitter);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addLayout(BuildBar(right));
    rightLayout->addWidget(BuildTableAndCharts(right), 1);
    NoticeLabel = new QLabel(right);
    NoticeLabel->setObjectName(QStringLiteral("notice"));
    NoticeLabel->setStyleSheet(QStringLiteral("color: #a00000;"));
    NoticeLabel->hide();
    rightLayout->addWidget(NoticeLabel);

    splitter->addWidget(left);
    splitter->addWidget(right);
    // When the window grows, only the right side, which holds the table and charts, gets wider;
    // 200 and 900 are the starting widths.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({200, 900});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(splitter);
    resize(1100, 720);
    // Called with an empty Shown, so each chart view holds a built, empty chart before any content
    // arrives.
    RebuildCharts();
}

// Athlete chooser: type a number or part of a name; the list follows.
QWidget* HistoryWindow::BuildChooser(QWidget* parent) {
    auto* left = new QWidget(parent);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    auto* chooserLabel = new QLabel(QStringLiteral("被験者 (番号・氏名)(&A):"), left);
    Chooser = new QLineEdit(left);
    Chooser->setObjectName(QStringLiteral("athleteChooser"));
    Chooser->setPlaceholderText(QStringLiteral("番号または氏名の一部"));
    Chooser->setClearButtonEnabled(true);
    chooserLabel->setBuddy(Chooser);
    Athletes = new QListWidget(left);
    Athletes->setObjectName(QStringLiteral("athleteList"));
    leftLayout->addWidget(chooserLabel);
    leftLayout->addWidget(Chooser);
    leftLayout->addWidget(Athletes, 1);
    connect(Chooser, &QLineEdit::textChanged, this, &HistoryWindow::FilterAthletes);
    // Enter chooses the current item, or else the first one in the filtered list. The placeholder
    // item carries subject 0, which ChooseAthlete ignores.
    connect(Chooser, &QLineEdit::returnPressed, this, [this] {
        if (Athletes->count() > 0) {
            QListWidgetItem* item =
                Athletes->currentItem() ? Athletes->currentItem() : Athletes->item(0);
            ChooseAthlete(item->data(Qt::UserRole).toInt());
        }
    });
    connect(Athletes, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { ChooseAthlete(item->data(Qt::UserRole).toInt()); });
    connect(Athletes, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { ChooseAthlete(item->data(Qt::UserRole).toInt()); });

    return left;
}

// The bar over the table: the athlete, the date range and the report buttons.
QHBoxLayout* HistoryWindow::BuildBar(QWidget* right) {
    auto* bar = new QHBoxLayout;
    AthleteTitle = new QLabel(QStringLiteral("被験者を選んでください。"), right);
    AthleteTitle->setObjectName(QStringLiteral("athleteTitle"));
    QFont titleFont = AthleteTitle->font();
    titleFont.setBold(true);
    AthleteTitle->setFont(titleFont);
    RangeEnabled = new QCheckBox(QStringLiteral("期間(&D):"), right);
    RangeEnabled->setObjectName(QStringLiteral("rangeEnabled"));
    FromDate = new QDateEdit(right);
    ToDate = new QDateEdit(right);
    for (QDateEdit* edit : {FromDate, ToDate}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        edit->setEnabled(false);
        edit->setDate(QDate::currentDate());
    }
    FromDate->setObjectName(QStringLiteral("fromDate"));
    ToDate->setObjectName(QStringLiteral("toDate"));
    ReportButton = new QPushButton(QStringLiteral("PDFに保存(&P)..."), right);
    ReportButton->setObjectName(QStringLiteral("reportButton"));
    PrintButton = new QPushButton(QStringLiteral("印刷(&R)..."), right);
    PrintButton->setObjectName(QStringLiteral("printButton"));
    ReportButton->setEnabled(false);
    PrintButton->setEnabled(false);
    bar->addWidget(AthleteTitle, 1);
    bar->addWidget(RangeEnabled);
    bar->addWidget(FromDate);
    bar->addWidget(new QLabel(QStringLiteral("～"), right));
    bar->addWidget(ToDate);
    bar->addSpacing(12);
    bar->addWidget(ReportButton);
    bar->addWidget(PrintButton);
    // Switching the range either on or off emits rangeChanged; the application reads Range(),
    // which is empty while the box is unchecked.
    connect(RangeEnabled, &QCheckBox::toggled, this, [this](bool on) {
        FromDate->setEnabled(on);
        ToDate->setEnabled(on);
        emit rangeChanged();
    });
    for (QDateEdit* edit : {FromDate, ToDate}) {
        // Date edits ask for new content only while the range is in use; otherwise changing them
        // has no effect on the content.
        connect(edit, &QDateEdit::dateChanged, this, [this] {
            if (RangeEnabled->isChecked())
                emit rangeChanged();
        });
    }
    connect(ReportButton, &QPushButton::clicked, this, &HistoryWindow::reportRequested);
    connect(PrintButton, &QPushButton::clicked, this, &HistoryWindow::printRequested);

    return bar;
}

// The table of sets over the three plots, in a splitter.
QSplitter* HistoryWindow::BuildTableAndCharts(QWidget* right) {
    auto* vertical = new QSplitter(Qt::Vertical, right);
    // The model's parent is the window rather than the view, and the view does not own its model.
    TableModel = new HistoryTableModel(this);
    TableView = new QTableView(vertical);
    TableView->setObjectName(QStringLiteral("historyTable"));
    TableView->setModel(TableModel);
    TableView->setSortingEnabled(true);
    // With sorting enabled, this calls the model's sort on the date column, which sets up the
    // order that SetRows later applies again.
    TableView->sortByColumn(kColDate, Qt::AscendingOrder);
    TableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    TableView->setSelectionMode(QAbstractItemView::SingleSelection);
    TableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TableView->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Column widths from the header and the first rows only: an athlete of a thousand sets
    // must not be measured row by row.
    TableView->horizontalHeader()->setResizeContentsPrecision(64);
    TableView->verticalHeader()->setDefaultSectionSize(TableView->fontMetrics().height() + 6);
    TableView->setToolTip(QStringLiteral("ダブルクリックでメイン画面に表示します"));
    // There is no proxy model, so the view's row number indexes the model's Rows directly.
    connect(TableView, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            emit setOpenRequested(TableModel->Row(index.row()).SetId);
    });

    auto* charts = new QWidget(vertical);
    auto* chartLayout = new QHBoxLayout(charts);
    chartLayout->setContentsMargins(0, 0, 0, 0);
    for (size_t i = 0; i < ChartViews.size(); ++i) {
        ChartViews[i] = new QChartView(charts);
        ChartViews[i]->setRenderHint(QPainter::Antialiasing);
        ChartViews[i]->setMinimumSize(240, 220);
        chartLayout->addWidget(ChartViews[i]);
    }
    // The order of the views must follow HistoryChartKind (DjOverDate, HeightOverDate, Profile),
    // because Chart() and RebuildCharts index them by that order.
    ChartViews[0]->setObjectName(QStringLiteral("djChartView"));
    ChartViews[1]->setObjectName(QStringLiteral("heightChartView"));
    ChartViews[2]->setObjectName(QStringLiteral("profileChartView"));
    vertical->addWidget(TableView);
    vertical->addWidget(charts);
    vertical->setStretchFactor(0, 2);
    vertical->setStretchFactor(1, 3);
    return vertical;
}

HistoryWindow::~HistoryWindow() = default;

void HistoryWindow::SetAthletes(std::vector<AthleteEntry> athletes) {
    AllAthletes = std::move(athletes);
    FilterAthletes();
}

// The list is rebuilt for each edit of the chooser text, and the chosen subject stays selected if
// it still matches.
void HistoryWindow::FilterAthletes() {
    const std::string typed = Chooser->text().toStdString();
    Athletes->clear();
    for (const AthleteEntry& athlete : AllAthletes) {
        if (!AthleteMatches(athlete, typed))
            continue;
        auto* item = new QListWidgetItem(QString::fromStdString(AthleteLabel(athlete)), Athletes);
        item->setData(Qt::UserRole, athlete.SubjectNumber);
        if (athlete.SubjectNumber == Subject)
            Athletes->setCurrentItem(item);
    }
    // The placeholder appears only when the archive has no athletes. A filter that matches none
    // leaves the list empty. The placeholder cannot be selected and carries subject 0.
    if (AllAthletes.empty()) {
        auto* item = new QListWidgetItem(QStringLiteral("(記録がありません)"), Athletes);
        item->setFlags(Qt::NoItemFlags);
        item->setData(Qt::UserRole, 0);
    }
}

void HistoryWindow::ChooseAthlete(int32_t subjectNumber) {
    // Subject 0 means no athlete. It comes from the placeholder item and is ignored.
    if (subjectNumber == 0)
        return;
    Subject = subjectNumber;
    for (int i = 0; i < Athletes->count(); ++i) {
        if (Athletes->item(i)->data(Qt::UserRole).toInt() == subjectNumber)
            Athletes->setCurrentRow(i);
    }
    // Only the subject and the selection change here. The title, table and charts wait for the
    // application to answer with SetContent.
    emit athleteChosen(subjectNumber);
}

HistoryDateRange HistoryWindow::Range() const {
    HistoryDateRange range;
    if (!RangeEnabled->isChecked())
        return range;
    QDate from = FromDate->date();
    QDate to = ToDate->date();
    // Dates given in reverse are swapped rather than rejected.
    if (to < from)
        std::swap(from, to);
    range.From = SecondsOf(from);
    // The end is the last second of the To day. For example, a single-day range gives From = s and
    // To = s + 86399.
    range.To = SecondsOf(to) + kSecondsPerDay - 1;
    return range;
}

void HistoryWindow::SetContent(const HistoryContent& content) {
    // Both Content() and RebuildCharts read the stored copy. Taking the subject from the content
    // keeps the window in line with whatever the application loaded.
    Shown = content;
    Subject = content.Athlete.SubjectNumber;
    if (Subject == 0) {
        AthleteTitle->setText(QStringLiteral("被験者を選んでください。"));
    } else {
        const QString name = QString::fromStdString(content.Athlete.Name);
        QString text = QStringLiteral("番号：%1 %2").arg(Subject).arg(name);
        text += content.Rows.empty() ? QStringLiteral("（この期間の記録はありません）")
                                     : QStringLiteral("（%1 セット）").arg(content.Rows.size());
        AthleteTitle->setText(text);
    }
    // The range controls start at the athlete's first and last set.
    if (!RangeEnabled->isChecked() && !content.Rows.empty()) {
        const QSignalBlocker blockFrom(FromDate);
        const QSignalBlocker blockTo(ToDate);
        FromDate->setDate(DateOf(content.Rows.front().StartTime));
        ToDate->setDate(DateOf(content.Rows.back().StartTime));
    }
    // The table reapplies the column sort the user chose. The report buttons turn on for any
    // chosen athlete, even one with no sets in the range.
    TableModel->SetRows(content.Rows);
    ReportButton->setEnabled(Subject != 0);
    PrintButton->setEnabled(Subject != 0);
    RebuildCharts();
}

void HistoryWindow::RebuildCharts() {
    // The plots are built once and shared by all three charts. Their date axis spans the content's
    // range, when it has one.
    const HistoryPlots plots = BuildHistoryPlots(Shown.Rows, Shown.Profile);
    HistoryChartOptions options;
    options.Range = Shown.Range;
    const HistoryChartKind kinds[] = {HistoryChartKind::DjOverDate,
                                      HistoryChartKind::HeightOverDate, HistoryChartKind::Profile};
    for (size_t i = 0; i < ChartViews.size(); ++i) {
        QChart* old = ChartViews[i]->chart();
        // The view releases its old chart without deleting it. Deleting only after setChart means
        // the view never points at a deleted chart.
        ChartViews[i]->setChart(MakeHistoryChart(kinds[i], plots, options));
        delete old;
    }
}

QChart* HistoryWindow::Chart(HistoryChartKind kind) const {
    // The kind's value is used as the index, which matches the order the views were built in.
    return ChartViews[static_cast<size_t>(kind)]->chart();
}

void HistoryWindow::SetNotice(const QString& text) {
    NoticeLabel->setText(text);
    // Empty text hides the line, so it takes no room under the table.
    NoticeLabel->setVisible(!text.isEmpty());
}

QString HistoryWindow::Notice() const {
    return NoticeLabel->text();
}

void HistoryWindow::ShowRestored() {
    // The saved place is applied only when the window is hidden, so showing it again does not move
    // a window that is already on screen. A missing or unreadable entry falls back to the default
    // size.
    if (!isVisible()) {
        const QByteArray geometry =
            PlacementSettings()->value(QString::fromLatin1(kGeometryKey)).toByteArray();
        if (geometry.isEmpty() || !restoreGeometry(geometry))
            resize(1100, 720);
    }
    show();
    raise();
    activateWindow();
}

void HistoryWindow::SaveGeometry() const {
    PlacementSettings()->setValue(QString::fromLatin1(kGeometryKey), saveGeometry());
}

void HistoryWindow::closeEvent(QCloseEvent* event) {
    // A close also hides the window, so the geometry is saved twice, and both saves store the same
    // geometry.
    SaveGeometry();
    QWidget::closeEvent(event);
}

void HistoryWindow::hideEvent(QHideEvent* event) {
    // Saving on hide as well keeps the place when the window is hidden without being closed.
    SaveGeometry();
    QWidget::hideEvent(event);
}

} // namespace kivalo
