/*
 * Drives one serial port for a reader thread and a writer thread. Open runs the CCommBasis set-up
 * steps in order and succeeds only once a line-event wait is left pending. Read and Write consult
 * that wait through CheckError before touching the port, and Close cancels and releases it.
 * CheckError stores the bits that ended the wait in EventMask, and GetEvErrorNo turns them into
 * one error number. A non-null PortHandle is the open state that Open, Close, Read, Write and
 * CheckError test first.
 */
#include "device/comm_vk.h"

#include <cerrno>
#include <cstring>

namespace kivalo {
namespace {

constexpr std::string_view kClass = "CCommVk";

} // namespace

CCommVk::~CCommVk() {
    // The owner closes the port first; a port still open is closed quietly so that the
    // device is never left held.
    if (PortHandle != nullptr) {
        PortHandle->Close();
    }
}

ErrorNumber CCommVk::OpenWithDcb(uint32_t portNumber, uint32_t baudRate, uint8_t parity,
                                 uint8_t dataBits, uint8_t stopBits) {
    // Cleared first so that a failing configuration step leaves the reported rate at 0.
    actualBaudRate_ = 0;
    ErrorNumber result = SetDcbBase(baudRate, parity, dataBits, stopBits);
    if (result < 0) {
        return result;
    }
    // The leading 1 is RTS on; the other flow fields are passed back as the object already holds
    // them.
    result = SetDcbFlow(1, fDtrControl, fOutxCtsFlow, fOutxDsrFlow, fDsrSensitivity);
    if (result < 0) {
        return result;
    }
    SetDcbExchange();
    return Open(portNumber);
}

ErrorNumber CCommVk::Open(uint32_t portNumber) {
    actualBaudRate_ = 0;
    // Port 0 and anything above 512 are refused before any state is touched.
    if (portNumber < 1 || portNumber > kHighestPortNumber) {
        TraceError(kClass, "Open", err::kPortOutOfRange);
        return err::kPortOutOfRange;
    }
    if (PortHandle != nullptr) {
        TraceError(kClass, "Open", err::kPortAlreadyOpen);
        return err::kPortAlreadyOpen;
    }
    // The event, read and write requests live in the port itself (SerialPort): its event
    // wait, its bounded read and its background writer. Nothing to create here.
    EventMask.store(0, std::memory_order_relaxed);
    // Called only after the already-open check, so an open port's session state is never dropped.
    BeginSession();

    const char* failText = nullptr;
    // This fills PortHandle. Each later failure falls through to the close and reset below, so a
    // failed Open leaves the object closed.
    ErrorNumber result = CCommBasis::Open(portNumber, PortHandle);
    if (result != err::kSuccess) {
        failText = "CCommBasis::Open error";
    } else if ((result = SetupBuffer(PortHandle.get())) != err::kSuccess) {
        failText = "CCommBasis::SetupBuffer error";
    } else if ((result = PurgeBuffer(PortHandle.get())) != err::kSuccess) {
        failText = "CCommBasis::PurgeBuffer error";
    } else if ((result = SetTimeout(PortHandle.get())) != err::kSuccess) {
        failText = "CCommBasis::SetTimeout error";
    } else if ((result = SetEventMask(PortHandle.get())) != err::kSuccess) {
        failText = "CCommBasis::SetEventMask error";
    } else {
        uint32_t mask = 0;
        // Success means a wait completed at once (an event was already there), so a new wait is
        // started until one stays pending. kIoPending is the only outcome that opens; any other
        // result fails.
        do {
            result = CCommBasis::WaitEvent(PortHandle.get(), mask);
        } while (result == err::kSuccess);
        if (result == kIoPending) {
            // The read time-out is set only on a successful open.
            ReadTimeoutMs = kReadTimeoutMs;
            TraceSuccess(traceSink_, kClass, "Open");
            return err::kSuccess;
        }
        failText = "CCommBasis::WaitEvent error";
    }
    if (PortHandle != nullptr) {
        PortHandle->Close();
        PortHandle.reset();
    }
    TraceCode(kClass, "Open", failText, result);
    return result;
}

ErrorNumber CCommVk::Close() {
    if (PortHandle == nullptr) {
        TraceError(kClass, "Close", err::kPortNotOpen);
        return err::kPortNotOpen;
    }
    // Cancelled before closing so that a wait or read still in progress ends first.
    PortHandle->Cancel();
    const ErrorNumber result = CCommBasis::Close(PortHandle);
    // Reset even when closing failed, so after Close the object counts as closed either way.
    PortHandle.reset();
    EventMask.store(0, std::memory_order_relaxed);
    if (result != err::kSuccess) {
        TraceCode(kClass, "Close", "CCommBasis::Close error", result);
        return result;
    }
    TraceSuccess(traceSink_, kClass, "Close");
    return err::kSuccess;
}

bool CCommVk::CheckError(uint32_t& eventMask) {
    eventMask = 0;
    uint32_t completed = 0;
    // A closed port or a wait still pending both mean no line event has arrived, so the result is
    // true.
    if (PortHandle == nullptr || PortHandle->EventWaitPending(completed)) {
        return true;
    }
    // Platform flags back to EV bits, e.g. kLineBreak becomes EV_BREAK (0x40), as GetEvErrorNo
    // expects.
    completed = EvMaskFromLineEvents(completed);
    EventMask.store(completed, std::memory_order_relaxed);
    eventMask = completed;
    TraceOutcome(traceSink_, kClass, "CheckError",
                 [&] { return "Error : [dwEventMask=" + std::to_string(completed) + "]"; });
    return false;
}

ErrorNumber CCommVk::GetEvErrorNo(uint32_t eventMask) {
    struct Row {
        uint32_t bit;
        ErrorNumber number;
    };
    // The first set bit in this order wins. Mask 0xC0 (EV_BREAK|EV_ERR) gives kEvErr, because
    // EV_ERR comes before EV_BREAK.
    static constexpr Row kOrder[] = {
        {EV_TXEMPTY, err::kEvTxEmpty}, {EV_RXFLAG, err::kEvRxFlag}, {EV_RXCHAR, err::kEvRxChar},
        {EV_RLSD, err::kEvRlsd},       {EV_RING, err::kEvRing},     {EV_ERR, err::kEvErr},
        {EV_DSR, err::kEvDsr},         {EV_CTS, err::kEvCts},       {EV_BREAK, err::kEvBreak},
    };
    // Stays 0 when none of the listed bits is set.
    ErrorNumber n = 0;
    for (const auto& row : kOrder) {
        if (eventMask & row.bit) {
            n = row.number;
            break;
        }
    }
    TraceOutcome(traceSink_, kClass, "GetEvErrorNo",
                 [&] { return std::string(kTraceSuccess) + " [niRtc=" + std::to_string(n) + "]"; });
    return n;
}

ErrorNumber CCommVk::Read(uint8_t* buffer, uint32_t& count) {
    if (PortHandle == nullptr) {
        TraceError(kClass, "Read", err::kPortNotOpen);
        return err::kPortNotOpen;
    }
    std::memset(buffer, 0, 8);
    count = 0;
    uint32_t mask = 0;
    // Checked before reading, so an ended wait is reported without touching the port.
    if (!CheckError(mask)) {
        ErrorNumber n = GetEvErrorNo(mask);
        if (n == 0) {
            // The wait ended without a line event: the port has gone. Reading on as if
            // idle would leave the event thread polling a dead port for ever.
            n = EIO;
        }
        TraceError(kClass, "Read", n);
        return n;
    }
    const ErrorNumber result = CCommBasis::Read(PortHandle.get(), buffer, count, ReadTimeoutMs);
    if (result != err::kSuccess) {
        TraceOutcome(traceSink_, kClass, "Read", [&] {
            return "CCommBasis::Read error(" + std::to_string(result) + ")(" +
                   std::to_string(count) + ")";
        });
        return result;
    }
    // The read has completed: a line event it brought (a break) counts at once, the bytes
    // read staying in the buffer with their count.
    if (!CheckError(mask)) {
        const ErrorNumber n = GetEvErrorNo(mask);
        TraceError(kClass, "Read", n);
        return n != 0 ? n : EIO;
    }
    TraceOutcome(traceSink_, kClass, "Read", [] { return std::string(kTraceSuccess) + "(1)"; });
    return err::kSuccess;
}

ErrorNumber CCommVk::Write(uint32_t count, const uint8_t* bytes, uint32_t& written) {
    written = 0;
    if (PortHandle == nullptr) {
        TraceError(kClass, "Write", err::kPortNotOpen);
        return err::kPortNotOpen;
    }
    uint32_t mask = 0;
    if (!CheckError(mask)) {
        ErrorNumber n = GetEvErrorNo(mask);
        if (n == 0) {
            n = EIO;
        }
        TraceError(kClass, "Write", n);
        return n;
    }
    const ErrorNumber result = CCommBasis::Write(PortHandle.get(), count, bytes, written);
    // A started write reports kIoPending, which is this method's success; any other result is
    // traced and returned unchanged.
    if (result == kIoPending) {
        TraceSuccess(traceSink_, kClass, "Write(NoWait)");
        return err::kSuccess;
    }
    TraceCode(kClass, "Write", "CCommBasis::Write error", result);
    return result;
}

void CCommVk::WakeWaitEvent() {
    if (PortHandle != nullptr) {
        // Nothing to wake when the port is closed.
        PortHandle->WakeReader();
    }
}

} // namespace kivalo
