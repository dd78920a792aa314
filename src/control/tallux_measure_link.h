// The device link of the measurement controller: the timing-device protocol object and
// the event thread that reads for it, both owned here. The thread is stopped and joined
// before the port closes and before the protocol object goes.
#pragma once

#include "control/measure_link.h"
#include "device/tallux_lib.h"
#include "device/thread_vk.h"

namespace kivalo {

class TalluxMeasureLink : public IMeasureLink {
public:
    // Sets the protocol's receive state to its start (at most 5 waiting lines).
    TalluxMeasureLink();
    ~TalluxMeasureLink() override;

    ErrorNumber OpenPort(const MeasurementSettings& settings) override;
    ErrorNumber ClosePort() override;
    bool StartEventThread(IDeviceMessageSink& sink) override;
    void StopEventThread() override;
    bool EventThreadRunning() const override;
    ErrorNumber SendData(std::string_view command) override;
    ErrorNumber SendPrep() override;
    ErrorNumber SendStart() override;
    bool RepliesHandedOver() const override;
    ReplyBatch TakeReplies() override;
    void ReleaseReplies() override;
    std::string TakeLinkFailureText() override;
    CTalluxLib* Device() override { return &Tallux; }

private:
    CTalluxLib Tallux;
    EventThread Thread; // after Tallux: gone (stopped) before it
    bool Started = false;
};

} // namespace kivalo
