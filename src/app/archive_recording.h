// Every results file the window saves goes into the station's archive, on a worker thread:
// the save never waits on the archive or on the network. Sets the archive could not take
// wait in its pending queue and are recorded at the next save or start; sets the lab
// server has not got yet are pushed then too. What went wrong is shown in the status pane.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kivalo {

class CMainFrame;

// The frame whose status pane shows the archive's messages. The worker stops (after the
// work already handed to it) when the frame goes.
void SetArchiveStatusFrame(CMainFrame* frame);

// Right after a results file was written: records it (with the device's own capture
// times) and pushes what the lab server lacks.
void RecordSavedResults(const std::string& path, std::vector<uint32_t> deviceTimes);

// At start: records the pending queue and pushes what the lab server lacks.
void RecordPendingResultsAtStart();

// Waits until the worker has done everything handed to it (for tests).
void WaitForArchiveRecording();

} // namespace kivalo
