// The measuring logic of the main view: opens the link after the conditions dialog,
// configures and arms the device, turns capture reports into the set's capture times,
// has the statistics recomputed and the display updated after every completed jump, and
// handles next measurement, redo, device time-outs, link failure and shutdown.
//
// Everything runs on one thread (the user-interface thread in the window, the main loop
// in kivalo-measure). The device's event thread reaches the controller only through the
// message sink: whoever owns the controller turns kDeviceReadyMessage into OnDeviceReply and
// kDeviceFailureMessage into OnDeviceFailure on that one thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "control/measure_commands.h"
#include "device/device_message_sink.h"
#include "errors/error_number.h"
#include "measure/jump_metrics.h"
#include "measure/measurement_settings.h"

namespace kivalo {

class CDropJumpResultIo;
class IConditionsDialogRunner;
class IDeviceMessageSink;
class IMeasureDisplay;
class IMeasureLink;
class IPrompter;
class RecoveryCopy;
struct LinkReply;

// Window messages the event thread posts.
inline constexpr uint32_t kMsgDeviceReply = kDeviceReadyMessage;     // replies are waiting
inline constexpr uint32_t kMsgDeviceFailure = kDeviceFailureMessage; // the link failed

// Measurement keys, by their virtual-key numbers.
inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyF12 = 123;
inline constexpr int kKeySpace = 32;
inline constexpr int kKeyF1 = 112;

// MeasureState values.
enum MeasureStateValue : int32_t {
    kStateLinkClosed = 0,
    kStateArmed = 1,
    kStateJumping = 2,
    kStatePrepared = 3,
};

// Texts the controller shows.
inline constexpr const char* kTextOverwriteQuestion =
    "計測結果が保存されていません。データを上書きしてよろしいですか？";
inline constexpr const char* kTextTimeout = "タイムアウトが発生しました。";
inline constexpr const char* kTextLinkFailure = "通信障害 発生!";
inline constexpr const char* kTextThreadStartFailed = "StartVkEventThread()に失敗しました。";
inline constexpr const char* kTextEmptyReplyList = "LinkedListReply_First() error";
inline constexpr const char* kTextRestoreQuestion =
    "前回保存されずに終了した計測結果があります。復元しますか？";

// The document's fields the controller reads and writes.
struct MeasureDocumentRefs {
    MeasurementSettings& Settings;
    CDropJumpResultIo& Results;
    uint32_t& GraphJumpCount;
    bool& ResultsSaved;
};

// Enabled state of the three measurement commands.
struct MeasureCommandState {
    bool ConditionDialog = false;
    bool NextMeasure = false;
    bool Redo = false;
    bool operator==(const MeasureCommandState&) const = default;
};

// "Error No. [%d] : %s" of a number as the controller reports it: the results-record
// texts for -2101 to -2120, the device-link texts otherwise.
std::string ControllerErrorMessage(ErrorNumber n);

// Copies the fields the conditions dialog edits from `from` into `to`.
void CopyDialogFields(const MeasurementSettings& from, MeasurementSettings& to);
// As CopyDialogFields, but the fields a set is made of (subject number, name, weight,
// trial number, jump count, box height) keep their values in `to`: the dialog's changes
// that do not need a new set.
void CopyDialogFieldsKeepingSet(const MeasurementSettings& from, MeasurementSettings& to);

class CMeasurementController {
public:
    // Waits `ms` milliseconds; replaceable so that tests need not sleep.
    using SleepFunction = std::function<void(int ms)>;
    // Local time now; replaceable for tests.
    using ClockFunction = std::function<std::tm()>;

    // Every reference must outlive the controller. `dialog` may be null: the conditions
    // command then keeps the settings as they are (cancelled).
    CMeasurementController(MeasureDocumentRefs document, IMeasureLink& link,
                           IMeasureDisplay& display, IPrompter& prompter, IDeviceMessageSink& sink,
                           IConditionsDialogRunner* dialog);
    ~CMeasurementController();
    CMeasurementController(const CMeasurementController&) = delete;
    CMeasurementController& operator=(const CMeasurementController&) = delete;

    // kCmdConditionDialog: the conditions dialog, then (re)open and configure the link.
    void OnConditionDialog();
    // kCmdNextMeasure (next measurement) and kCmdRedo (redo); other numbers do nothing.
    void OnMeasureCommand(uint32_t command);
    // Key-down: Enter and F12 run kCmdNextMeasure, Space and F1 run kCmdRedo, whatever their
    // enabled state. True when the key was one of them (it is consumed).
    bool OnKeyDown(int virtualKey);
    // kDeviceReadyMessage: takes and handles the waiting replies.
    void OnDeviceReply();
    // kDeviceFailureMessage: the link failed.
    void OnDeviceFailure();
    // Shutdown: stops the event thread and closes the port if it is open. Also run by
    // the destructor; a second call does nothing.
    void PostNcDestroy();

    // Enabled state of the three measurement commands for the current MeasureState.
    MeasureCommandState OnUpdateMeasureCommand() const;
    static MeasureCommandState CommandStateFor(int32_t measureState);

    // Begins an empty set from the settings; `clearGraphs` clears the enabled graphs.
    void PrepareNewSet(bool clearGraphs);
    // The set's part of it alone, without the display steps (the view's first update):
    // the record reset and filled from the settings, with their error messages.
    void BeginSetRecord();
    // Rebuilds the display and draws every complete jump again.
    void RedrawJumps(bool erase);
    // Widens (or, forced, sets) the ranges of auto-scaled graphs; true when anything
    // changed.
    bool UpdateGraphRanges(bool force);
    // Stamps the results record's start time with the local time now.
    void StampStartTime();

    // The crash-recovery copy kept of the set (null: none is kept). Not owned.
    void SetRecoveryCopy(RecoveryCopy* copy) { Recovery = copy; }
    RecoveryCopy* GetRecoveryCopy() const { return Recovery; }
    // Writes the set to the recovery copy, or removes the copy when the set holds no
    // complete jump.
    void KeepRecoveryCopy();
    // The set was saved or deliberately discarded: its recovery copy goes.
    void DiscardRecoveryCopy();
    // Offers to restore a recovery copy left by an earlier run (the set must be empty); the
    // restored set is unsaved, keeps its start time and, when it was still being measured,
    // goes on with the next arming. True when a set was restored.
    bool OfferRecoveryCopy();
    // The set was interrupted while it was measured (a link failure, a crash): it is unsaved,
    // yet the next arming goes on with it instead of asking to overwrite it, until it holds
    // its planned jumps, a device time-out ends it or a new set begins.
    bool SetResumable() const { return Resumable && CompleteJumps() < Doc.Settings.JumpCount; }

    // The controller's state, which the display reads.
    int32_t MeasureState() const { return State; }
    bool PortOpen() const { return LinkOpen; }
    bool InContact() const { return Contact; }
    // The set's statistics in JumpMetrics order.
    const std::array<MetricStats, kMetricCount>& SetStatistics() const { return Statistics; }
    std::array<MetricStats, kMetricCount>& SetStatistics() { return Statistics; }
    // Puts MeasureState at `state` as if the device had got there: for tests that drive the
    // keys, the commands and size changes from a given state without a device.
    void SetMeasureStateForTesting(int32_t state) { State = state; }
    // Number of complete jumps in the results record.
    uint32_t CompleteJumps() const;
    MeasureDocumentRefs& Document() { return Doc; }
    IMeasureLink& Link() { return LinkRef; }
    IMeasureDisplay& Display() { return DisplayRef; }

    void SetSleepFunction(SleepFunction sleep) { Sleep = std::move(sleep); }
    void SetClockFunction(ClockFunction clock) { Clock = std::move(clock); }

    // Called after every completed jump with its number, once the display was updated
    // and the capture logged (for tools that print each jump).
    std::function<void(uint32_t jump)> OnJumpCompleted;
    // Called after every reply that was logged, with its log line.
    std::function<void(const std::string& line)> OnReplyLogged;

private:
    void Report(ErrorNumber n);
    void Show(const std::string& text);
    void StopLink();
    void Arm();
    // Waits `ms` milliseconds on this thread, taking the replies the event thread hands
    // over meanwhile.
    void PauseTakingReplies(int ms);
    void HandleReply(const LinkReply& reply, bool& setComplete);
    // True when the capture was accepted.
    bool HandleCapture(const LinkReply& reply, bool& setComplete);
    void HandleTimeout();
    void Log(const std::string& line);
    void DropUnfinishedJump();

    MeasureDocumentRefs Doc;
    IMeasureLink& LinkRef;
    IMeasureDisplay& DisplayRef;
    IPrompter& Prompter;
    IDeviceMessageSink& Sink;
    IConditionsDialogRunner* Dialog;
    SleepFunction Sleep;
    bool InReplyWalk = false; // OnDeviceReply is walking a batch
    ClockFunction Clock;

    // The controller's state.
    std::array<MetricStats, kMetricCount> Statistics{};
    int32_t State = kStateLinkClosed;
    bool LinkOpen = false;
    bool Contact = false;
    uint32_t CompletedJump = 0; // the jump the capture being handled completed
    RecoveryCopy* Recovery = nullptr;
    bool Resumable = false;
};

} // namespace kivalo
