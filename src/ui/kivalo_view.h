#pragma once

// The one view of the main window: a header line with the subject and trial, up to three
// line graphs (flight time, jump height, power), a current-jump panel, an all-jump-heights
// panel and the statistics table of the set.
//
// Nothing is drawn straight onto the window. Three off-screen surfaces of the client
// size: the background surface holds what changes only with the layout (white ground,
// graph frames, panel frames, the statistics grid and its labels), the foreground surface
// what changes with the data (graph lines, header, panel texts), and every paint combines
// them into the compose surface (foreground ANDed over the background, so its white leaves
// the background visible) and copies that to the window.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QImage>
#include <QWidget>

#include "control/measure_display.h"
#include "control/measurement_controller.h"
#include "device/device_message_sink.h"
#include "measure/jump_metrics.h"
#include "ui/cell_text.h"
#include "ui/jump_graph.h"
#include "view_math/graph_math.h"
#include "view_math/view_layout.h"

class QKeyEvent;
class QPainter;

namespace kivalo {

class CKivaloVkDoc;
class ViewMeasuring;

class CKivaloVkView : public QWidget, public IMeasureDisplay, public IDeviceMessageSink {
    Q_OBJECT

public:
    static constexpr int kGraphObjects = 6; // only elements 0 to 2 are ever used
    static constexpr int kJumpSlots = 20;   // room of the per-jump display arrays
    // Header line: character height 18 pixels, in (L, T, R, T + 25).
    static constexpr int32_t kHeaderCharHeight = -18;
    static constexpr int32_t kHeaderHeight = 25;

    // Whether the view builds its own measuring side (link, controller) or is handed the
    // controller (SetController) by whoever builds the window.
    enum class Measuring { BuildOwn, HandedOver };

    // `doc` may be null (nothing is then drawn, and nothing measured); it must outlive the
    // view.
    explicit CKivaloVkView(CKivaloVkDoc* doc, QWidget* parent = nullptr,
                           Measuring measuring = Measuring::BuildOwn);
    ~CKivaloVkView() override;

    CKivaloVkDoc* GetDocument() const { return Document; }

    // ---- first update, size and paint ----
    // Begins an empty set, gives the main window its start size, creates the surfaces, lays
    // out and paints the background, clears NotReady and then (queued, once the window is
    // up) runs the conditions command. Run by the first show; runs again when called.
    void OnInitialUpdate();
    // Steps of the first update that build the display: surfaces of the client size,
    // layout and background, then NotReady cleared.
    void PrepareDisplay();
    // A size change: outside an armed or running jump the surfaces follow the client
    // size, the layout is rebuilt and every jump is drawn again.
    void OnSize();
    // Composes the surfaces and copies the result to `window` at (0, 0).
    void OnDraw(QPainter& window);
    // Steps of a paint before the copy to the window: background onto the compose surface,
    // foreground rebuilt from the data and ANDed over it. False (nothing done) without a
    // document or before the first update.
    bool ComposeSurfaces();

    // ---- drawing operations (also what the measurement controller asks of the display) ----
    // Shows jump `jump` (1-based) in the current-jump panel, stores it for the all-heights
    // panel and adds its segment to each laid-out graph; invalidates without erase. Does
    // nothing for 0 or a number above the complete jumps.
    void DrawJump(uint32_t jump) override;
    // LayoutView, then PaintBackground.
    void RebuildDisplay() override;
    // Every graph's plotting position back at its start.
    void ResetPlotCursors() override;
    // Per-jump arrays and current values to 0 (the statistics are the controller's).
    void ResetDisplayData() override;
    // Blanks the plot of graph `graph` (1-based).
    void ClearGraph(int graph) override;
    // Schedules a paint; every paint rebuilds the whole picture, so `erase` changes nothing.
    void Invalidate(bool erase) override;
    // Text of the main window's status pane 122 (UTF-8); ignored without a main window.
    void SetStatusPaneText(const std::string& text) override;
    // Rebuilds the display, resets the cursors and draws every complete jump again.
    void RedrawAllJumps(bool erase);
    // After a completed jump changed the ranges: the picture RebuildDisplay,
    // ResetPlotCursors and DrawJump of jumps 1 to `jumps` would give, but only the graphs
    // whose range changed are laid out and plotted again (with their part of the
    // background); the other graphs take the new jump's segment. Anything else that changed
    // since the last layout (size, settings, the graphs' jump count) redraws everything.
    void RedrawForNewRanges(uint32_t jumps) override;

    void LayoutView();
    void PaintBackground();
    void DrawHeader(QPainter& foreground);
    void DrawPanels(QPainter& foreground);

    // ---- measurement commands (kivalo_view_measure.cpp) ----
    // The measuring logic, which owns the measuring state the view shows (null without a
    // document).
    CMeasurementController* Controller() const { return ActiveController; }
    // Shows and runs `controller` (null: none); it must outlive the view or be replaced
    // first. Whoever hands it over owns it and stops its link.
    void SetController(CMeasurementController* controller);
    // The controller's MeasureState (kStateLinkClosed without one).
    int32_t MeasureState() const;
    // The set's statistics the table shows (zero without a controller).
    const std::array<MetricStats, kMetricCount>& SetStatistics() const;
    // kCmdConditionDialog: conditions dialog, then (re)open the link.
    void OnConditionDialog();
    // kCmdNextMeasure (next measurement) and kCmdRedo (redo).
    void OnMeasureCommand(unsigned id);
    // Enabled state of the three measurement commands.
    bool OnUpdateMeasureCommand(unsigned id) const;
    // kDeviceReadyMessage: replies are waiting.
    void OnDeviceReady();
    // kDeviceFailureMessage: the link failed.
    void OnDeviceFailure();
    // First update: begins an empty set from the settings (without the display steps).
    void BeginInitialSet();
    // Destruction: stops the link of the view's own measuring side if it is open.
    void ShutdownLink();
    // The measurement keys: Enter and F12 run kCmdNextMeasure, Space and F1 run kCmdRedo, whatever
    // their enabled state. True when the key was one of them (it is consumed).
    bool RouteMeasureKey(int qtKey);
    // A key press as the view takes it: a measurement key (without Alt) is consumed and, when
    // it was pressed rather than repeated by a held key, runs its command. A held key thus
    // arms or redoes once: repeated arming would re-arm faster than the device's
    // acknowledgements are taken, and repeated redo would drop one jump after another.
    // False for every other key. The main window sends the measurement keys here whatever
    // widget of it has the focus.
    bool HandleMeasureKeyEvent(const QKeyEvent* event);
    static bool IsMeasureKeyEvent(const QKeyEvent* event);

    // IDeviceMessageSink: called on the event thread; queues kDeviceReadyMessage or
    // kDeviceFailureMessage for the user-interface thread, where they reach OnDeviceReady and
    // OnDeviceFailure.
    void PostDeviceMessage(uint32_t message) override;

    // Set by the main window: writes status pane 122 (UTF-8), and gives the main window
    // its start size (1024 x 768 at its restored top-left corner, shown and on top) during
    // the first update.
    std::function<void(const std::string&)> StatusPaneSink;
    std::function<void()> StartSizeHandler;

    // ---- fields (the measuring state is the controller's) ----
    bool NotReady = true;

    // Read access for the controller, the tests and the frame.
    const CJumpGraph& Graph(int index) const { return Graphs[index]; }
    const PlotCursor& Cursor(int index) const { return Cursors[index]; }
    int32_t GetStatisticsTop() const { return StatisticsTop; }
    const LayoutRect& GetCurrentValueRect() const { return CurrentValueRect; }
    const LayoutRect& GetAllHeightsRect() const { return AllHeightsRect; }
    uint32_t GetCurrentJump() const { return static_cast<uint32_t>(CurrentJump); }
    double GetCurrentFlight() const { return CurrentFlight; }
    double GetCurrentHeight() const { return CurrentHeight; }
    double GetJumpHeight(int index) const { return JumpHeights[index]; }
    const QImage& BackgroundImage() const { return BackgroundSurface; }
    const QImage& ForegroundImage() const { return ForegroundSurface; }
    const QImage& ComposedImage() const { return ComposeSurface; }
    // How many layouts of the whole view have run (a graph redrawn alone is none).
    uint64_t LayoutRuns() const { return LayoutSerial; }

    // The texts of the panels for the current data, as DrawPanels draws them.
    QString CurrentValueText(int cell) const;
    QString AllHeightsText(uint32_t jump) const;
    QString StatisticsText(int row, int column) const;
    QString HeaderText() const;
    static QString StatisticsLabel(int row, int column);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    // What the last LayoutView laid out from: the client rectangle, the settings (their
    // graph scales are the ranges each graph was drawn with), the graphs' jump count and
    // the x-axis count. Valid only after a LayoutView that ended normally.
    struct LayoutInputs {
        bool Valid = false;
        LayoutRect Client;
        ViewLayout Layout;
        MeasurementSettings Settings;
        uint32_t SlotCount = 0;
        uint32_t XCount = 0;
    };
    // Per graph: how many jumps its foreground holds, plotted in order from jump 1 onto a
    // blank plot from a reset cursor with the laid-out range (-1: unknown).
    struct PlotTrace {
        int64_t Jumps = -1;
        bool Blank = false;
        bool CursorAtStart = true;
    };

    // Steps of LayoutView for one graph; false (after the message) when it failed.
    bool LayoutGraph(const GraphPlacement& place, uint32_t xCount);
    // Everything PaintBackground draws after the white ground, clipped to `clip`.
    void PaintBackgroundItems(QPainter& p, const QRect& clip);
    // The metrics of complete jump `jump`; false when it has none.
    bool JumpValues(uint32_t jump, JumpMetrics& metrics) const;
    // Adds jump `jump`'s segment to graph k (1-based) and keeps its trace.
    void PlotOnGraph(int k, uint32_t jump, const JumpMetrics& metrics);
    // The per-jump arrays and the current values for jump `jump`.
    void StoreJumpValues(uint32_t jump, const JumpMetrics& metrics);
    // True when only graph ranges changed since the last layout and background.
    bool OnlyRangesChanged(uint32_t jumps) const;
    void CreateSurfaces();
    LayoutRect ClientRect() const;
    uint32_t CompleteJumps() const;
    void ShowMessage(const char* text);
    QString FontFace() const;

    CKivaloVkDoc* Document = nullptr;
    std::array<CJumpGraph, kGraphObjects> Graphs;
    // Which graphs the current layout created (only those are plotted and composed).
    std::array<bool, kGraphObjects> GraphLaidOut{};
    int32_t StatisticsTop = 0;
    LayoutRect CurrentValueRect;
    LayoutRect AllHeightsRect;
    // Per graph: the plotting position (GraphX, GraphXFraction, GraphFirstPoint).
    std::array<PlotCursor, kGraphObjects> Cursors{};
    std::array<int32_t, kJumpSlots> JumpNumbers{};
    std::array<double, kJumpSlots> JumpFlights{};
    std::array<double, kJumpSlots> JumpHeights{};
    int32_t CurrentJump = 0;
    double CurrentFlight = 0.0;
    double CurrentHeight = 0.0;
    LayoutInputs LaidOut;
    uint64_t LayoutSerial = 0;     // counts the LayoutView runs
    uint64_t BackgroundSerial = 0; // the LayoutView the background was painted after
    std::array<PlotTrace, kGraphObjects> Traces{};
    QImage ComposeSurface;
    QImage ForegroundSurface;
    QImage BackgroundSurface;
    bool InitialUpdateDone = false;
    // The first update's conditions command waits for the window's first paint, so the
    // operator sees the window behind the dialog (and it never delays that paint).
    bool ConditionDialogPending = false;
    void RunPendingConditionDialog();
    CellTextPainter Texts; // the texts drawn on every paint, laid out once
    // The view's own measuring side (Measuring::BuildOwn with a document).
    std::unique_ptr<ViewMeasuring> OwnMeasuring;
    // The controller shown and run: the own measuring side's, or the one handed over.
    CMeasurementController* ActiveController = nullptr;
};

} // namespace kivalo
