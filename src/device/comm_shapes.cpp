/*
 * Converts the kept DCB shape into the platform's LineSettings, and maps the two line-event bits
 * between the EV_* mask and the platform's kLine* flags, in both directions.
 */
#include "device/comm_shapes.h"

namespace kivalo {

std::optional<LineSettings> LineSettingsFromDcb(const DCB& dcb) {
    // Parity codes above 4 or stop-bit codes above 2 would cast to enum values with no meaning, so
    // they are refused here.
    if (dcb.Parity > 4 || dcb.StopBits > 2) {
        return std::nullopt;
    }
    LineSettings line;
    line.BaudRate = dcb.BaudRate;
    line.DataBits = dcb.ByteSize;
    line.Parity = static_cast<LineParity>(dcb.Parity);
    line.StopBits = static_cast<LineStopBits>(dcb.StopBits);
    line.Flow.RtsCts = dcb.fOutxCtsFlow != 0 || dcb.fRtsControl == 2;
    line.Flow.XonXoffOutput = dcb.fOutX != 0;
    line.Flow.XonXoffInput = dcb.fInX != 0;
    // A zero character counts as unset, so the default of a fresh LineFlowControl is used instead.
    line.Flow.XonChar = dcb.XonChar != 0 ? dcb.XonChar : LineFlowControl{}.XonChar;
    line.Flow.XoffChar = dcb.XoffChar != 0 ? dcb.XoffChar : LineFlowControl{}.XoffChar;
    line.CheckParity = dcb.fParity != 0;
    if (dcb.fErrorChar != 0) {
        line.ErrorByte = dcb.ErrorChar;
    }
    line.DiscardNulls = dcb.fNull != 0;
    // Controls 2 and 3 leave Rts as LineSettings holds it by default.
    if (dcb.fRtsControl == 0 || dcb.fRtsControl == 1) {
        line.Rts = dcb.fRtsControl == 1;
    }
    if (dcb.fDtrControl == 0 || dcb.fDtrControl == 1) {
        line.Dtr = dcb.fDtrControl == 1;
    }
    return line;
}

uint32_t LineEventsFromEvMask(uint32_t evMask) {
    // Every other bit is dropped. For example, 0x41 (EV_BREAK|EV_RXCHAR) gives kLineBreak alone.
    return ((evMask & EV_BREAK) ? kLineBreak : 0u) | ((evMask & EV_ERR) ? kLineError : 0u);
}

uint32_t EvMaskFromLineEvents(uint32_t lineEvents) {
    return ((lineEvents & kLineBreak) ? EV_BREAK : 0u) | ((lineEvents & kLineError) ? EV_ERR : 0u);
}

} // namespace kivalo
