/*
 * Carries out the results load and save commands once a path is known. Loading reads the file into
 * a fresh record and computes its statistics; only then does TakeOverRecord move the set into the
 * document's record, copy its header fields into the settings, set the automatic graph scales and
 * redraw. Any failure before that point shows a message built by ComposeFileMessage and leaves the
 * document as it was. Saving writes the document's own record. Only after Close succeeds does it
 * mark the set saved, remember its path and capture times, and ask the controller to prepare a new
 * set.
 */
#include "control/results_transfer.h"

#include <array>
#include <cstdio>

#include "control/measure_display.h"
#include "control/measurement_controller.h"
#include "files/drop_jump_result_io.h"
#include "measure/jump_metrics.h"
#include "platform/prompter.h"

namespace kivalo {

namespace {

// The set's fields of a record that was read in full.
void TakeOverSet(CDropJumpResultIo& from, CDropJumpResultIo& to) {
    // Reset clears whatever the target held before the fields are copied. The capture times are
    // moved, not copied, so `from` must not be read for its times afterwards.
    to.Reset();
    to.StartTime = from.StartTime;
    to.SubjectNumber = from.SubjectNumber;
    to.SubjectName = from.SubjectName;
    to.SubjectWeightKg = from.SubjectWeightKg;
    to.TrialNumber = from.TrialNumber;
    to.BoxHeightCm = from.BoxHeightCm;
    to.ExpectedValueCount = from.ExpectedValueCount;
    to.CaptureTimes = std::move(from.CaptureTimes);
}

} // namespace

std::string ApplyResultsPathRule(const std::string& path) {
    // Only a path with no point anywhere gets the extension, because find searches the whole path,
    // folders included: "data" becomes "data.csv", while "data.txt" and "dir.v2/data" stay
    // unchanged.
    if (path.find('.') == std::string::npos) {
        return path + ".csv";
    }
    return path;
}

std::string ComposeFileMessage(const std::string& prefix, const std::string& path,
                               const std::string& suffix, ErrorNumber n) {
    // 24 bytes hold the brackets, the sign and digits of any int, and the terminator; n = -2 gives
    // "[-2]".
    char number[24];
    std::snprintf(number, sizeof number, "[%d]", static_cast<int>(n));
    return prefix + path + suffix + number;
}

void ResultsCommands::ShowError(const char* prefix, const std::string& path, const char* suffix,
                                ErrorNumber n) {
    PromptRequest request;
    request.text = ComposeFileMessage(prefix, path, suffix, n);
    request.icon = PromptIcon::Error;
    Prompter.Prompt(request);
}

bool ResultsCommands::OnUpdateSaveResults() const {
    return !Controller.Document().ResultsSaved;
}

bool ResultsCommands::AskBeforeReplacing() {
    // A saved set is replaced without a question. Otherwise only Yes lets the load go on; No or
    // any other answer keeps the current set.
    if (Controller.Document().ResultsSaved) {
        return true;
    }
    PromptRequest request;
    request.text = results_text::kLoadQuestion;
    request.buttons = PromptButtons::YesNo;
    return Prompter.Prompt(request) == PromptResult::Yes;
}

bool ResultsCommands::OnLoadResults(const PathAsker& askPath) {
    if (!AskBeforeReplacing()) {
        return false;
    }
    // An empty asker counts as a cancelled dialog, so nothing is loaded.
    std::optional<std::string> path = askPath ? askPath() : std::nullopt;
    if (!path) {
        return false;
    }
    return LoadFromPath(*path);
}

bool ResultsCommands::LoadFromPath(const std::string& dialogPath) {
    namespace t = results_text;
    const std::string path = ApplyResultsPathRule(dialogPath);

    // The file is read into a fresh record; the document's record, the settings, the
    // statistics and the display change only once the whole file was read and its
    // statistics computed.
    CDropJumpResultIo record;
    record.SetPrompter(&Prompter);
    ErrorNumber error = 0;
    // The true argument opens the file for reading; the error number Open sets is the one shown in
    // the message.
    if (!record.Open(path, true, error)) {
        ShowError(t::kLoadOpenPrefix, path, t::kLoadOpenSuffix, error);
        return false;
    }
    // The header must be read before the data lines. On failure the record is closed before the
    // message, and the document's record is untouched.
    if (!record.ReadHeader(error) || !record.Read(error)) {
        record.Close();
        ShowError(t::kLoadReadPrefix, path, t::kLoadReadSuffix, error);
        return false;
    }
    record.Close();
    // A file that reads but whose statistics cannot be computed gets the same read-failure message
    // as a file that cannot be read.
    if (!TakeOverRecord(record, error)) {
        ShowError(t::kLoadReadPrefix, path, t::kLoadReadSuffix, error);
        return false;
    }
    return true;
}

bool ResultsCommands::TakeOverRecord(CDropJumpResultIo& record, ErrorNumber& error) {
    MeasureDocumentRefs& doc = Controller.Document();
    std::array<MetricStats, kMetricCount> stats{};
    // Statistics are computed first, so a failure returns before the document, the settings or the
    // display change.
    if (!CalcStatistics(record.CaptureTimes, record.SubjectWeightKg, stats, error)) {
        return false;
    }

    // Take the set over; the set it replaces was given up at the question, and so is
    // its recovery copy.
    if (Controller.CompleteJumps() >= 1) {
        Controller.DiscardRecoveryCopy();
    }
    // After this the times live only in doc.Results, which is why the jump count below is taken
    // from there.
    TakeOverSet(record, doc.Results);
    Controller.SetStatistics() = stats;
    MeasurementSettings& settings = doc.Settings;
    // Three capture times make one jump and any rest is dropped: 31 times give 10 jumps.
    const uint32_t jumps = static_cast<uint32_t>(doc.Results.CaptureTimes.size() / 3);
    doc.GraphJumpCount = jumps;
    settings.JumpCount = jumps;
    settings.BoxHeightCm = static_cast<uint32_t>(doc.Results.BoxHeightCm);
    settings.SubjectNumber = static_cast<uint32_t>(doc.Results.SubjectNumber);
    settings.SubjectName = doc.Results.SubjectName;
    settings.SubjectWeightKg = doc.Results.SubjectWeightKg;
    settings.TrialNumber = static_cast<uint32_t>(doc.Results.TrialNumber);
    // The first three graph slots show flight time, jump height and power. Only slots on automatic
    // range get the loaded set's minimum and maximum; a fixed range keeps the operator's scale.
    constexpr int kGraphMetric[MeasurementSettings::kMaxGraphs] = {kFlightTime, kJumpHeight,
                                                                   kPower};
    for (int i = 0; i < MeasurementSettings::kMaxGraphs; ++i) {
        if (settings.GraphRangeType[i] == MeasurementSettings::kRangeAuto) {
            settings.GraphScaleUpper[i] = static_cast<float>(stats[kGraphMetric[i]].Maximum);
            settings.GraphScaleLower[i] = static_cast<float>(stats[kGraphMetric[i]].Minimum);
        }
    }
    Controller.RedrawJumps(true);
    // A loaded set counts as unsaved, which enables the save command through OnUpdateSaveResults.
    doc.ResultsSaved = false;
    return true;
}

bool ResultsCommands::OnSaveResults(const PathAsker& askPath) {
    std::optional<std::string> path = askPath ? askPath() : std::nullopt;
    if (!path) {
        return false;
    }
    return SaveToPath(*path);
}

bool ResultsCommands::SaveToPath(const std::string& dialogPath) {
    namespace t = results_text;
    const std::string path = ApplyResultsPathRule(dialogPath);
    MeasureDocumentRefs& doc = Controller.Document();
    CDropJumpResultIo& record = doc.Results;
    ErrorNumber error = 0;
    // Opening for writing also sets the version 1.00.01.
    if (!record.Open(path, false, error)) {
        // A failed open may still leave the record open, so it is closed before the message is
        // shown.
        if (record.IsOpen()) {
            record.Close();
        }
        ShowError(t::kSaveOpenPrefix, path, t::kSaveOpenSuffix, error);
        return false;
    }
    if (!record.WriteHeader(error) || !record.Write(error)) {
        record.Close();
        ShowError(t::kSaveWritePrefix, path, t::kSaveWriteSuffix, error);
        return false;
    }
    // The file replaces its target only here; a failed replace is a failed save.
    if (!record.Close(error)) {
        ShowError(t::kSaveWritePrefix, path, t::kSaveWriteSuffix, error);
        return false;
    }
    // These steps run only after the replace succeeded. The times are copied before PrepareNewSet,
    // because it empties the record for the next set.
    doc.ResultsSaved = true;
    LastSavedPath = path;
    LastSavedTimes = record.CaptureTimes;
    Controller.PrepareNewSet(true);
    Controller.Display().Invalidate(false);
    return true;
}

} // namespace kivalo
