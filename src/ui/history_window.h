// The history window: an athlete chooser, the athlete's sets as a sortable table and three
// plots, narrowed by a date range. It only shows what it is given; the application fetches
// the archive's data (off the user-interface thread) and acts on the window's requests.
// Non-modal; remembers its size and place.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>
#include <array>
#include <vector>

#include "ui/history_charts.h"
#include "view_math/history_math.h"

class QChart;
class QChartView;
class QCheckBox;
class QDateEdit;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSplitter;
class QTableView;

namespace kivalo {

// The table of an athlete's sets: one row per set, the columns of HistoryColumn; sorting
// by any column keeps sets without jumps below the measured ones.
class HistoryTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;
    void SetRows(std::vector<HistorySetRow> rows);
    const HistorySetRow& Row(int row) const { return Rows[static_cast<size_t>(row)]; }
    const std::vector<HistorySetRow>& AllRows() const { return Rows; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    static constexpr int kSetIdRole = Qt::UserRole + 1;

private:
    std::vector<HistorySetRow> Rows;
    int SortColumn = kColDate;
    Qt::SortOrder SortOrder = Qt::AscendingOrder;
};

class HistoryWindow : public QWidget {
    Q_OBJECT

public:
    explicit HistoryWindow(QWidget* parent = nullptr);
    ~HistoryWindow() override;

    // The chooser's list (the archive's athletes).
    void SetAthletes(std::vector<AthleteEntry> athletes);
    // The chosen athlete's sets and profile for the current range.
    void SetContent(const HistoryContent& content);
    const HistoryContent& Content() const { return Shown; }
    // A line under the table: "" hides it (e.g. the server is away).
    void SetNotice(const QString& text);
    QString Notice() const;

    // The chosen subject (0 before one was chosen) and the date range of the controls.
    int32_t ChosenSubject() const { return Subject; }
    HistoryDateRange Range() const;
    // Chooses the athlete as a click in the list would.
    void ChooseAthlete(int32_t subjectNumber);

    // Restores the size and place of the last run (or a default size) and shows the window.
    void ShowRestored();

    // Parts, for the tests.
    QLineEdit* ChooserEdit() const { return Chooser; }
    QListWidget* AthleteList() const { return Athletes; }
    QTableView* Table() const { return TableView; }
    HistoryTableModel* Model() const { return TableModel; }
    QChart* Chart(HistoryChartKind kind) const;
    QCheckBox* RangeCheck() const { return RangeEnabled; }
    QDateEdit* FromEdit() const { return FromDate; }
    QDateEdit* ToEdit() const { return ToDate; }

    static constexpr const char* kGeometryKey = "HistoryWindow/Geometry";

signals:
    void athleteChosen(int subjectNumber);
    void rangeChanged();
    void setOpenRequested(qint64 setId);
    void reportRequested();
    void printRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* BuildChooser(QWidget* parent);
    QHBoxLayout* BuildBar(QWidget* right);
    QSplitter* BuildTableAndCharts(QWidget* right);
    void FilterAthletes();
    void RebuildCharts();
    void SaveGeometry() const;

    std::vector<AthleteEntry> AllAthletes;
    HistoryContent Shown;
    int32_t Subject = 0;
    QLineEdit* Chooser = nullptr;
    QListWidget* Athletes = nullptr;
    QLabel* AthleteTitle = nullptr;
    QCheckBox* RangeEnabled = nullptr;
    QDateEdit* FromDate = nullptr;
    QDateEdit* ToDate = nullptr;
    QPushButton* ReportButton = nullptr;
    QPushButton* PrintButton = nullptr;
    QTableView* TableView = nullptr;
    HistoryTableModel* TableModel = nullptr;
    QLabel* NoticeLabel = nullptr;
    std::array<QChartView*, 3> ChartViews{};
};

} // namespace kivalo
