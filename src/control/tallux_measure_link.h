// The device link of the measurement controller over the timing-device protocol object
// and the program's one event thread.
#pragma once

#include "control/measure_link.h"
#include "device/tallux_lib.h"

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
    bool Started = false;
};

} // namespace kivalo
