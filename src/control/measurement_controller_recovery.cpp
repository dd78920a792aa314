// The measurement controller's part in the crash-recovery copy: keeping the set in it after
// every completed jump, redo and time-out, removing it when the set is given up, and
// restoring a copy an earlier run left behind.
#include <algorithm>
#include <array>
#include <string>

#include "control/measurement_controller.h"
#include "control/recovery_copy.h"
#include "control/results_transfer.h"
#include "files/drop_jump_result_io.h"
#include "platform/prompter.h"

namespace kivalo {

void CMeasurementController::KeepRecoveryCopy() {
    if (Recovery == nullptr) {
        return;
    }
    if (CompleteJumps() == 0) {
        Recovery->Remove();
        return;
    }
    Recovery->Save(
        RecoverySetOf(Doc.Results, Doc.Settings.JumpCount, Doc.ResultsSaved || SetResumable()));
}

void CMeasurementController::DiscardRecoveryCopy() {
    if (Recovery != nullptr) {
        Recovery->Remove();
    }
}

bool CMeasurementController::OfferRecoveryCopy() {
    if (Recovery == nullptr || !Recovery->Exists() || CompleteJumps() >= 1) {
        return false;
    }
    PromptRequest question;
    question.text = kTextRestoreQuestion;
    question.buttons = PromptButtons::YesNo;
    if (Prompter.Prompt(question) != PromptResult::Yes) {
        Recovery->Remove();
        return false;
    }
    RecoverySet set;
    ErrorNumber error = 0;
    std::array<MetricStats, kMetricCount> stats{};
    if (!ReadRecoveryFile(Recovery->Path(), set, error) ||
        !CalcStatistics(set.CaptureTimes, set.SubjectWeightKg, stats, error)) {
        // The copy stays for another try (and for the load command); the next completed
        // jump replaces it.
        PromptRequest request;
        request.text = ComposeFileMessage(results_text::kLoadReadPrefix, Recovery->Path(),
                                          results_text::kLoadReadSuffix, error);
        request.icon = PromptIcon::Error;
        Prompter.Prompt(request);
        return false;
    }
    // The set as it was: record, subject fields and planned jumps in the settings, the
    // statistics, exactly fitted auto-scaled graphs, every jump drawn.
    TakeRecoverySet(set, Doc.Results);
    MeasurementSettings& settings = Doc.Settings;
    const uint32_t jumps = CompleteJumps();
    settings.SubjectNumber = static_cast<uint32_t>(set.SubjectNumber);
    settings.SubjectName = set.SubjectName;
    settings.SubjectWeightKg = set.SubjectWeightKg;
    settings.TrialNumber = static_cast<uint32_t>(set.TrialNumber);
    settings.BoxHeightCm = static_cast<uint32_t>(set.BoxHeightCm);
    settings.JumpCount = std::max(set.JumpCount, jumps);
    Doc.GraphJumpCount = settings.JumpCount;
    Statistics = stats;
    UpdateGraphRanges(true);
    RedrawJumps(true);
    Doc.ResultsSaved = false;
    Resumable = set.Open;
    return true;
}

} // namespace kivalo
