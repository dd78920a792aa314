/*
 * Forwards the measurement controller's link calls to the owned protocol object and event thread.
 * The thread is started with the sink and the protocol object and hands over the device replies it
 * collected. TakeReplies parses the protocol's reply list into a ReplyBatch. ReleaseReplies then
 * frees that list, clears the pending count and wakes the thread again.
 */
#include "control/tallux_measure_link.h"

namespace kivalo {

TalluxMeasureLink::TalluxMeasureLink() {
    Tallux.ResetReceiveState();
}

TalluxMeasureLink::~TalluxMeasureLink() {
    // The thread must never call a protocol object that is gone.
    if (Started) {
        Thread.RequestStop();
    }
    if (Tallux.IsOpen()) {
        Tallux.Close();
    }
}

ErrorNumber TalluxMeasureLink::OpenPort(const MeasurementSettings& s) {
    return Tallux.OpenWithDcb(s.PortNumber, s.BaudRate, s.Parity, s.DataBits, s.StopBits);
}

ErrorNumber TalluxMeasureLink::ClosePort() {
    return Tallux.Close();
}

bool TalluxMeasureLink::StartEventThread(IDeviceMessageSink& sink) {
    // Started keeps Start's result; the destructor and EventThreadRunning go by it.
    Thread.Reset();
    Started = Thread.Start(&sink, &Tallux);
    return Started;
}

void TalluxMeasureLink::StopEventThread() {
    Thread.RequestStop();
}

bool TalluxMeasureLink::EventThreadRunning() const {
    return Started && Thread.IsRunning();
}

ErrorNumber TalluxMeasureLink::SendData(std::string_view command) {
    ErrorNumber error = 0;
    // SetSendData reports only through its out-parameter, which starts at 0.
    Tallux.SetSendData(command, error);
    return error;
}

ErrorNumber TalluxMeasureLink::SendPrep() {
    return Tallux.SendPrep();
}

ErrorNumber TalluxMeasureLink::SendStart() {
    return Tallux.SendStart();
}

bool TalluxMeasureLink::RepliesHandedOver() const {
    return Thread.RepliesHandedOver();
}

ReplyBatch TalluxMeasureLink::TakeReplies() {
    ReplyBatch batch;
    // While the thread still owns the reply list nothing is read, and the batch is marked stale.
    if (Thread.ThreadOwnsReplies()) {
        batch.Stale = true;
        return batch;
    }
    const ReplyNode* node = Tallux.LinkedListReply_First();
    if (node == nullptr) {
        batch.Empty = true;
        return batch;
    }
    // Replies are parsed in list order. At the first one that fails to parse, the loop stops with
    // that error and keeps the replies parsed before it.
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

void TalluxMeasureLink::ReleaseReplies() {
    Tallux.LinkedListReply_Free();
    Tallux.TakePendingReplyCount();
    Thread.SetWakeEvent();
}

std::string TalluxMeasureLink::TakeLinkFailureText() {
    return Tallux.TakeLinkFailureText();
}

} // namespace kivalo
