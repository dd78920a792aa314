#include "control/tallux_measure_link.h"

namespace kivalo {

CTalluxMeasureLink::CTalluxMeasureLink() {
    Tallux.ResetReceiveState();
}

CTalluxMeasureLink::~CTalluxMeasureLink() {
    // The thread must never call a protocol object that is gone.
    if (Started) {
        EventThread.RequestStop();
    }
    if (Tallux.IsOpen()) {
        Tallux.Close();
    }
}

ErrorNumber CTalluxMeasureLink::OpenPort(const MeasurementSettings& s) {
    return Tallux.OpenWithDcb(s.PortNumber, s.BaudRate, s.Parity, s.DataBits, s.StopBits);
}

ErrorNumber CTalluxMeasureLink::ClosePort() {
    return Tallux.Close();
}

bool CTalluxMeasureLink::StartEventThread(IDeviceMessageSink& sink) {
    EventThread.Reset();
    Started = EventThread.Start(&sink, &Tallux);
    return Started;
}

void CTalluxMeasureLink::StopEventThread() {
    EventThread.RequestStop();
}

bool CTalluxMeasureLink::EventThreadRunning() const {
    return Started && EventThread.IsRunning();
}

ErrorNumber CTalluxMeasureLink::SendData(std::string_view command) {
    ErrorNumber error = 0;
    Tallux.SetSendData(command, error);
    return error;
}

ErrorNumber CTalluxMeasureLink::SendPrep() {
    return Tallux.SendPrep();
}

ErrorNumber CTalluxMeasureLink::SendStart() {
    return Tallux.SendStart();
}

bool CTalluxMeasureLink::RepliesHandedOver() const {
    return EventThread.RepliesHandedOver();
}

ReplyBatch CTalluxMeasureLink::TakeReplies() {
    ReplyBatch batch;
    if (EventThread.ThreadOwnsReplies()) {
        batch.Stale = true;
        return batch;
    }
    const ReplyNode* node = Tallux.LinkedListReply_First();
    if (node == nullptr) {
        batch.Empty = true;
        return batch;
    }
    for (; node != nullptr; node = Tallux.LinkedListReply_Next()) {
        DeviceReply reply;
        const ErrorNumber error = Tallux.ParseReply(node->Length, node->Data.data(), reply);
        if (error != 0) {
            batch.ParseError = error;
            break;
        }
        batch.Replies.push_back(
            {static_cast<uint8_t>(reply.Kind), reply.Ok, reply.User, reply.Capture, reply.Time});
    }
    return batch;
}

void CTalluxMeasureLink::ReleaseReplies() {
    Tallux.LinkedListReply_Free();
    Tallux.TakePendingReplyCount();
    EventThread.SetWakeEvent();
}

std::string CTalluxMeasureLink::TakeLinkFailureText() {
    return Tallux.TakeLinkFailureText();
}

} // namespace kivalo
