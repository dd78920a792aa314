#include "control/measurement_controller.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "control/conditions_dialog_runner.h"
#include "control/measure_display.h"
#include "control/measure_link.h"
#include "files/drop_jump_result_io.h"
#include "platform/prompter.h"

namespace kivalo {

namespace {

// Reply kinds (the protocol's ReplyKind numbers).
constexpr uint8_t kKindAck = 1;
constexpr uint8_t kKindCaptureNotice = 2;
constexpr uint8_t kKindCaptureData = 3;
constexpr uint8_t kKindOverflow = 4;
constexpr uint8_t kKindTimeout = 5;
constexpr uint8_t kKindCaptureTimeout = 6;

std::string Format(const char* format, auto... args) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// Graph i (1-based) plots this metric.
constexpr int kGraphMetric[MeasurementSettings::kMaxGraphs] = {kFlightTime, kJumpHeight, kPower};

} // namespace

std::string ControllerErrorMessage(ErrorNumber n) {
    std::string text;
    bool known = (n <= err::kResAreaShort && n >= err::kResBadBoxHeight)
                     ? ResultFileErrorText(n, text)
                     : DeviceLinkErrorText(n, text);
    if (!known) {
        text = Format("Error No. [%d]", static_cast<int>(n));
    }
    return text;
}

void CopyDialogFields(const MeasurementSettings& from, MeasurementSettings& to) {
    to.PortNumber = from.PortNumber;
    to.BaudRate = from.BaudRate;
    to.Parity = from.Parity;
    to.StopBits = from.StopBits;
    to.DataBits = from.DataBits;
    to.SubjectNumber = from.SubjectNumber;
    to.SubjectName = from.SubjectName;
    to.SubjectWeightKg = from.SubjectWeightKg;
    to.TrialNumber = from.TrialNumber;
    to.JumpCount = from.JumpCount;
    to.BoxHeightCm = from.BoxHeightCm;
    to.AutoReset = from.AutoReset;
    to.UnloadCancelMs = from.UnloadCancelMs;
    to.GraphCount = from.GraphCount;
    to.GraphEnabled = from.GraphEnabled;
    to.GraphRangeType = from.GraphRangeType;
    to.GraphRangeUpper = from.GraphRangeUpper;
    to.GraphRangeLower = from.GraphRangeLower;
    to.ShowCurrentValue = from.ShowCurrentValue;
    to.CurrentValueFontPt = from.CurrentValueFontPt;
    to.ShowAllHeights = from.ShowAllHeights;
    to.AllHeightsFontPt = from.AllHeightsFontPt;
    to.ShowStatistics = from.ShowStatistics;
    to.StatisticsFontPt = from.StatisticsFontPt;
}

void CopyDialogFieldsKeepingSet(const MeasurementSettings& from, MeasurementSettings& to) {
    MeasurementSettings merged = to;
    CopyDialogFields(from, merged);
    merged.SubjectNumber = to.SubjectNumber;
    merged.SubjectName = to.SubjectName;
    merged.SubjectWeightKg = to.SubjectWeightKg;
    merged.TrialNumber = to.TrialNumber;
    merged.JumpCount = to.JumpCount;
    merged.BoxHeightCm = to.BoxHeightCm;
    to = std::move(merged);
}

CMeasurementController::CMeasurementController(MeasureDocumentRefs document, IMeasureLink& link,
                                               IMeasureDisplay& display, IPrompter& prompter,
                                               IDeviceMessageSink& sink,
                                               IConditionsDialogRunner* dialog)
    : Doc(document), LinkRef(link), DisplayRef(display), Prompter(prompter), Sink(sink),
      Dialog(dialog) {
    Sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    Clock = [] {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return local;
    };
}

CMeasurementController::~CMeasurementController() {
    PostNcDestroy();
}

uint32_t CMeasurementController::CompleteJumps() const {
    return static_cast<uint32_t>(Doc.Results.CaptureTimes.size() / 3);
}

void CMeasurementController::Show(const std::string& text) {
    PromptRequest request;
    request.text = text;
    Prompter.Prompt(request);
}

void CMeasurementController::Report(ErrorNumber n) {
    if (n != 0) {
        Show(ControllerErrorMessage(n));
    }
}

void CMeasurementController::Log(const std::string& line) {
    DisplayRef.SetStatusPaneText(line);
    if (OnReplyLogged) {
        OnReplyLogged(line);
    }
}

void CMeasurementController::StopLink() {
    if (LinkRef.EventThreadRunning()) {
        LinkRef.StopEventThread();
    }
    Report(LinkRef.ClosePort());
    LinkOpen = false;
}

void CMeasurementController::OnConditionDialog() {
    MeasurementSettings& settings = Doc.Settings;
    // Close a link that is open, so that the port search can use the port.
    if (LinkOpen) {
        StopLink();
    }
    // The dialog over a copy; back only on OK. OK begins a new set, so a set that
    // holds jumps (measured, loaded or restored, and saved nowhere) is overwritten only
    // when the operator agrees, as before arming a new set. "No" keeps the set and takes
    // over only the changes that do not need a new one.
    MeasurementSettings copy = settings;
    if (Dialog != nullptr && Dialog->RunConditionsDialog(copy, LinkRef.Device())) {
        bool newSet = true;
        if (CompleteJumps() >= 1) {
            PromptRequest request;
            request.text = kTextOverwriteQuestion;
            request.buttons = PromptButtons::YesNo;
            newSet = Prompter.Prompt(request) == PromptResult::Yes;
        }
        if (newSet) {
            CopyDialogFields(copy, settings);
            // The set before is gone (discarded with consent, or it held no jump): there
            // is nothing to save until the new one is measured.
            Doc.ResultsSaved = true;
            PrepareNewSet(false);
        } else {
            CopyDialogFieldsKeepingSet(copy, settings);
        }
    }
    // The graph scales, OK or cancelled.
    const int graphs = std::min<int>(settings.GraphCount, MeasurementSettings::kMaxGraphs);
    for (int i = 0; i < graphs; ++i) {
        switch (settings.GraphRangeType[i]) {
        case MeasurementSettings::kRangeAuto:
            settings.GraphScaleUpper[i] = 1.0f;
            settings.GraphScaleLower[i] = -1.0f;
            if (CompleteJumps() > 0) {
                UpdateGraphRanges(true);
            }
            break;
        case MeasurementSettings::kRangeZeroToOne:
            settings.GraphScaleUpper[i] = 1.0f;
            settings.GraphScaleLower[i] = 0.0f;
            break;
        case MeasurementSettings::kRangeManual:
            settings.GraphScaleUpper[i] = settings.GraphRangeUpper[i];
            settings.GraphScaleLower[i] = settings.GraphRangeLower[i];
            break;
        default:
            break;
        }
    }
    // Redraw the set with the new settings.
    RedrawJumps(false);
    // Open the port; on failure the link stays closed.
    if (ErrorNumber error = LinkRef.OpenPort(settings); error != 0) {
        Report(error);
        return;
    }
    // Start the event thread.
    if (!LinkRef.StartEventThread(Sink)) {
        Show(kTextThreadStartFailed);
    }
    // The link is open and the device prepared.
    LinkOpen = true;
    State = kStatePrepared;
    // One edge command per capture (the record has room for 12).
    const int captures = std::min<int>(settings.CaptureCount, MeasurementSettings::kMaxCaptures);
    for (int c = 1; c <= captures; ++c) {
        Report(LinkRef.SendData(Format("EDGE,%3d,%3d", c, settings.EdgeMode[c - 1])));
        PauseTakingReplies(50);
    }
    // The measure command, then prepare the device.
    Report(LinkRef.SendData(Format("MEAS,%3d", 2)));
    PauseTakingReplies(1);
    Report(LinkRef.SendPrep());
    // No contact yet; repaint.
    Contact = false;
    DisplayRef.Invalidate(true);
}

void CMeasurementController::Arm() {
    State = kStatePrepared;
    Report(LinkRef.SendPrep());
    Contact = false;
    Sleep(1);
    State = kStateArmed;
    Report(LinkRef.SendStart());
    DisplayRef.Invalidate(false);
}

void CMeasurementController::DropUnfinishedJump() {
    auto& times = Doc.Results.CaptureTimes;
    times.resize(times.size() - times.size() % 3);
}

void CMeasurementController::OnMeasureCommand(uint32_t command) {
    auto& times = Doc.Results.CaptureTimes;
    if (command == kCmdNextMeasure) {
        // An interrupted set that was restored or kept after a link failure goes on.
        if (!Doc.ResultsSaved && !SetResumable()) {
            PromptRequest request;
            request.text = kTextOverwriteQuestion;
            request.buttons = PromptButtons::YesNo;
            if (Prompter.Prompt(request) != PromptResult::Yes) {
                return;
            }
            Doc.ResultsSaved = true;
            PrepareNewSet(true);
        }
        DropUnfinishedJump();
        if (times.empty()) {
            StampStartTime();
        }
        Arm();
    } else if (command == kCmdRedo) {
        if (!times.empty()) {
            const size_t partial = times.size() % 3;
            times.resize(times.size() - (partial != 0 ? partial : 3));
            if (partial == 0) {
                KeepRecoveryCopy();
            }
        }
        Arm();
    }
}

bool CMeasurementController::OnKeyDown(int virtualKey) {
    switch (virtualKey) {
    case kKeyEnter:
    case kKeyF12:
        OnMeasureCommand(kCmdNextMeasure);
        return true;
    case kKeySpace:
    case kKeyF1:
        OnMeasureCommand(kCmdRedo);
        return true;
    default:
        return false;
    }
}

void CMeasurementController::PauseTakingReplies(int ms) {
    // A device that acknowledges every command ("OK") answers the opening sequence with
    // CaptureCount + 2 lines while this thread is busy sending; without taking them here
    // more than the reply limit would wait and the link would fail ("NG(3-2)").
    // Never from inside a reply walk: the list being walked is not released yet.
    const bool take = !InReplyWalk;
    for (int waited = 0; waited < ms; ++waited) {
        if (take && LinkRef.RepliesHandedOver()) {
            OnDeviceReply();
        }
        Sleep(1);
    }
    if (take && LinkRef.RepliesHandedOver()) {
        OnDeviceReply();
    }
}

void CMeasurementController::OnDeviceReply() {
    // A ready message delivered inside a walk (a message box's event loop) belongs to
    // replies already being walked: the thread posts again only after the release.
    if (InReplyWalk) {
        return;
    }
    ReplyBatch batch = LinkRef.TakeReplies();
    if (batch.Stale) {
        return;
    }
    InReplyWalk = true;
    if (batch.Empty) {
        DisplayRef.SetStatusPaneText(kTextEmptyReplyList);
    } else {
        bool setComplete = false;
        for (const LinkReply& reply : batch.Replies) {
            HandleReply(reply, setComplete);
        }
        if (batch.ParseError != 0) {
            DisplayRef.SetStatusPaneText(ControllerErrorMessage(batch.ParseError));
        }
    }
    InReplyWalk = false;
    LinkRef.ReleaseReplies();
}

void CMeasurementController::HandleReply(const LinkReply& reply, bool& setComplete) {
    const int kind = reply.Kind;
    switch (reply.Kind) {
    case kKindAck:
        Log(Format(reply.Ok == 1 ? "Reply[%d], OK" : "Reply[%d], NG", kind));
        break;
    case kKindCaptureNotice:
        Log(Format("Reply[%d], User[%d], Capture[%d]", kind, reply.User, reply.Capture));
        break;
    case kKindCaptureData:
        if (HandleCapture(reply, setComplete)) {
            Log(Format("Reply[%d], User[%d], Capture[%d], Time[%lu]", kind, reply.User,
                       reply.Capture, static_cast<unsigned long>(reply.Time)));
            DisplayRef.Invalidate(true);
        }
        if (CompletedJump != 0) {
            KeepRecoveryCopy();
            if (OnJumpCompleted) {
                OnJumpCompleted(CompletedJump);
            }
        }
        CompletedJump = 0;
        break;
    case kKindOverflow:
        Log(Format("Reply[%d], OverFlow", kind));
        break;
    case kKindTimeout:
        Log(Format("Reply[%d], Timeout", kind));
        HandleTimeout();
        break;
    case kKindCaptureTimeout:
        if (static_cast<int>(reply.User) <= static_cast<int>(Doc.Settings.CaptureCount) - 1) {
            Log(Format("Reply[%d], Timeout[%d]", kind, reply.User));
            HandleTimeout();
        }
        break;
    default:
        Log(Format("Reply[%d]", kind));
        break;
    }
}

bool CMeasurementController::HandleCapture(const LinkReply& reply, bool& setComplete) {
    auto& times = Doc.Results.CaptureTimes;
    if (reply.User == 1) {
        if (State == kStatePrepared || setComplete || Contact) {
            return false;
        }
        const size_t before = times.size() / 3;
        Contact = true;
        State = kStateJumping;
        times.push_back(reply.Time);
        const size_t after = times.size() / 3;
        if (after > before) {
            ErrorNumber error = 0;
            if (!CalcStatistics(times, Doc.Results.SubjectWeightKg, Statistics, error)) {
                Report(error);
            }
            if (UpdateGraphRanges(false)) {
                // RedrawJumps without erase; the display redraws what the change touches.
                DisplayRef.RedrawForNewRanges(CompleteJumps());
            } else {
                DisplayRef.DrawJump(static_cast<uint32_t>(after));
            }
            State = kStatePrepared;
            Report(LinkRef.SendPrep());
            Contact = false;
            CompletedJump = static_cast<uint32_t>(after);
        }
    } else if (reply.User == 2) {
        if (State == kStatePrepared || setComplete || !Contact) {
            return false;
        }
        Contact = false;
        State = kStateJumping;
        times.push_back(reply.Time);
    } else {
        // Any other edge kind appends nothing; it is logged like an accepted capture.
        return true;
    }
    if (CompleteJumps() >= Doc.Settings.JumpCount) {
        Doc.ResultsSaved = false;
        setComplete = true;
        Resumable = false;
    } else {
        setComplete = false;
    }
    return true;
}

void CMeasurementController::HandleTimeout() {
    Show(kTextTimeout);
    State = kStatePrepared;
    Report(LinkRef.SendPrep());
    Contact = false;
    Doc.ResultsSaved = false;
    Resumable = false;
    KeepRecoveryCopy();
}

void CMeasurementController::OnDeviceFailure() {
    if (LinkRef.EventThreadRunning()) {
        LinkRef.StopEventThread();
    }
    Report(LinkRef.ClosePort());
    LinkOpen = false;
    State = kStateLinkClosed;
    // Jumps measured so far are kept, unsaved: the save command, the questions and the
    // recovery copy protect them, and a set that was still being measured goes on once
    // the link is open again.
    if (CompleteJumps() >= 1) {
        Resumable = Resumable || Doc.ResultsSaved;
        Doc.ResultsSaved = false;
        KeepRecoveryCopy();
    }
    // The event thread never shows a message box; what it would have shown comes first.
    if (std::string text = LinkRef.TakeLinkFailureText(); !text.empty()) {
        Show(text);
    }
    Show(kTextLinkFailure);
}

void CMeasurementController::PostNcDestroy() {
    if (LinkOpen) {
        StopLink();
    }
}

MeasureCommandState CMeasurementController::CommandStateFor(int32_t measureState) {
    switch (measureState) {
    case kStateLinkClosed:
        return {true, false, false};
    case kStateArmed:
        return {true, true, true};
    case kStateJumping:
        return {false, true, true};
    case kStatePrepared:
        return {true, true, true};
    default:
        return {false, false, false};
    }
}

MeasureCommandState CMeasurementController::OnUpdateMeasureCommand() const {
    return CommandStateFor(State);
}

void CMeasurementController::PrepareNewSet(bool clearGraphs) {
    // Clear the statistics and the display data.
    Statistics = {};
    DisplayRef.ResetDisplayData();
    // Begin the results record of the new set.
    BeginSetRecord();
    // Clear the shown graphs, and start plotting again at their left edge: a graph whose
    // range does not widen with the first jump (manual and 0-1 ranges) is not laid out
    // again before it is drawn.
    if (clearGraphs) {
        const MeasurementSettings& settings = Doc.Settings;
        const int graphs = std::min<int>(settings.GraphCount, MeasurementSettings::kMaxGraphs);
        for (int i = 1; i <= graphs; ++i) {
            if (settings.GraphEnabled[i - 1]) {
                DisplayRef.ClearGraph(i);
            }
        }
        DisplayRef.ResetPlotCursors();
    }
}

void CMeasurementController::BeginSetRecord() {
    const MeasurementSettings& settings = Doc.Settings;
    CDropJumpResultIo& record = Doc.Results;
    // The set that held jumps is given up (saved, or discarded with consent).
    if (CompleteJumps() >= 1) {
        DiscardRecoveryCopy();
    }
    Resumable = false;
    // Start from an empty record.
    record.Reset();
    // Subject number, name and weight and the trial number.
    if (settings.SubjectNumber >= 1) {
        record.SubjectNumber = static_cast<int32_t>(settings.SubjectNumber);
    } else {
        Report(err::kResBadSubjectNumber);
    }
    if (!record.SetSubjectName(settings.SubjectName)) {
        Report(err::kResBadSubjectNumber);
    }
    if (settings.SubjectWeightKg > 0.0f) {
        record.SubjectWeightKg = settings.SubjectWeightKg;
    } else {
        Report(err::kResBadWeight);
    }
    if (settings.TrialNumber >= 1) {
        record.TrialNumber = static_cast<int32_t>(settings.TrialNumber);
    } else {
        Report(err::kResBadTrialNumber);
    }
    // Room for the jumps' capture times. The record bounds the room it reserves, so an absurd jump
    // count (4294967295 from a settings file without the key) neither ends nor hangs the program.
    Doc.GraphJumpCount = settings.JumpCount;
    if (settings.JumpCount >= 1) {
        ErrorNumber reserveError = 0;
        if (!record.ReserveCaptureTimes(3ull * settings.JumpCount, reserveError)) {
            Report(err::kResReserveFailed);
        }
    } else {
        Report(err::kResReserveFailed);
    }
    // The box height.
    record.BoxHeightCm = static_cast<int32_t>(settings.BoxHeightCm);
}

void CMeasurementController::RedrawJumps(bool erase) {
    DisplayRef.RebuildDisplay();
    DisplayRef.ResetPlotCursors();
    const uint32_t jumps = CompleteJumps();
    for (uint32_t m = 1; m <= jumps; ++m) {
        DisplayRef.DrawJump(m);
    }
    if (erase) {
        DisplayRef.Invalidate(true);
    }
}

bool CMeasurementController::UpdateGraphRanges(bool force) {
    MeasurementSettings& settings = Doc.Settings;
    bool changed = false;
    const uint32_t jumps = CompleteJumps();
    if (jumps > Doc.GraphJumpCount) {
        Doc.GraphJumpCount = jumps;
        changed = true;
    }
    for (int i = 0; i < MeasurementSettings::kMaxGraphs; ++i) {
        if (settings.GraphRangeType[i] != MeasurementSettings::kRangeAuto) {
            continue;
        }
        const MetricStats& stats = Statistics[kGraphMetric[i]];
        const float maximum = static_cast<float>(stats.Maximum);
        const float minimum = static_cast<float>(stats.Minimum);
        if (maximum == minimum || force) {
            settings.GraphScaleUpper[i] = maximum;
            settings.GraphScaleLower[i] = minimum;
            changed = true;
        } else {
            if (maximum > settings.GraphScaleUpper[i]) {
                settings.GraphScaleUpper[i] = maximum;
                changed = true;
            }
            if (settings.GraphScaleLower[i] > minimum) {
                settings.GraphScaleLower[i] = minimum;
                changed = true;
            }
        }
    }
    return changed;
}

void CMeasurementController::StampStartTime() {
    const std::tm now = Clock();
    const int values[6] = {now.tm_year % 100, now.tm_mon + 1, now.tm_mday,
                           now.tm_hour,       now.tm_min,     now.tm_sec};
    if (values[1] >= 1 && values[1] <= 12 && values[2] >= 1 && values[2] <= 31 && values[3] <= 23 &&
        values[4] <= 59 && values[5] <= 59) {
        for (int i = 0; i < 6; ++i) {
            Doc.Results.StartTime[i] = static_cast<uint8_t>(values[i]);
        }
    }
}

} // namespace kivalo
