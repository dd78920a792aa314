// What the measurement controller asks of the display: the window's view implements it,
// kivalo-measure prints, the tests record.
#pragma once

#include <cstdint>
#include <string>

namespace kivalo {

class IMeasureDisplay {
public:
    virtual ~IMeasureDisplay() = default;
    // Shows jump `jump` (1-based) as the current jump and adds its point to each shown
    // graph; invalidates without erase.
    virtual void DrawJump(uint32_t jump) = 0;
    // Rebuilds the drawing surfaces from the layout (layout and background).
    virtual void RebuildDisplay() = 0;
    // Puts every graph's plotting position back at its start.
    virtual void ResetPlotCursors() = 0;
    // Clears the set's statistics shown and the per-jump display data.
    virtual void ResetDisplayData() = 0;
    // Blanks the plot of graph `graph` (1-based).
    virtual void ClearGraph(int graph) = 0;
    // Asks for a repaint, with or without erasing the background first.
    virtual void Invalidate(bool erase) = 0;
    // Text of the status bar's second pane (122), UTF-8.
    virtual void SetStatusPaneText(const std::string& text) = 0;
    // After a completed jump changed the graph ranges or the graphs' jump count: the
    // display as RebuildDisplay, ResetPlotCursors and DrawJump of jumps 1 to `jumps` leave
    // it, which is what this default does. A display may redraw only what the change
    // touches (the main view redraws the changed graphs alone), as long as it ends the
    // same.
    virtual void RedrawForNewRanges(uint32_t jumps) {
        RebuildDisplay();
        ResetPlotCursors();
        for (uint32_t m = 1; m <= jumps; ++m) {
            DrawJump(m);
        }
    }
};

} // namespace kivalo
