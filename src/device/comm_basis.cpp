/*
 * Implements the serial-port steps of CCommBasis on a SerialPort. Each step checks its input,
 * calls the port and, apart from Read, reports the outcome to the trace sink before returning 0 or
 * the failing code. The line settings kept in public fields become a DCB through DcbFlagWord and
 * BuildDcb. Open converts that DCB into the port's line settings and is the one step that creates
 * a port; every other step acts on the port Open handed out. The KIVALO_HANDLE_STEP macro gives
 * the queue, purge, time-out, event-mask and event-wait steps one shared null check, call and
 * trace.
 */
#include "device/comm_basis.h"

#include "platform/port_registry.h"

#include <algorithm>
#include <cerrno>

namespace kivalo {
namespace {

constexpr std::string_view kClass = "CCommBasis";

bool Contains(std::initializer_list<int32_t> values, int32_t v) {
    return std::find(values.begin(), values.end(), v) != values.end();
}

// PurgeComm: the abort and clear bits of each direction drop what waits in it.
int Purge(SerialPort& port, uint32_t flags) {
    // Either output bit discards the output queue; an error there returns before the input side is
    // touched.
    if (flags & (PURGE_TXABORT | PURGE_TXCLEAR)) {
        if (int e = port.DiscardOutput()) {
            return e;
        }
    }
    // With kPurgeAll both directions are discarded, output first.
    if (flags & (PURGE_RXABORT | PURGE_RXCLEAR)) {
        return port.DiscardInput();
    }
    return 0;
}

// WaitCommEvent on an overlapped port: 0 with the events when one already happened, else
// 997 while the wait stays pending.
int StartEventWait(SerialPort& port, uint32_t& eventMask) {
    uint32_t events = 0;
    // True means an event had already happened; its line events are turned back into EV_ bits.
    if (port.StartEventWait(events)) {
        eventMask = EvMaskFromLineEvents(events);
        return 0;
    }
    return kIoPending;
}

} // namespace

void CCommBasis::TraceError(std::string_view className, std::string_view operation, ErrorNumber n) {
    TraceFailure(traceSink_, className, operation, n, &CommErrorText);
}

void CCommBasis::TraceCode(std::string_view className, std::string_view operation,
                           std::string_view prefix, int code) {
    TraceOutcome(traceSink_, className, operation,
                 [&] { return std::string(prefix) + "(" + std::to_string(code) + ")"; });
}

bool CCommBasis::Trace(std::string_view className, std::string_view operation,
                       std::string_view text) {
    if (traceSink_ == nullptr) {
        return false;
    }
    traceSink_->WriteTraceLine(BuildTraceLine(className, operation, text));
    return true;
}

ErrorNumber CCommBasis::SetDcbBase(uint32_t baudRate, uint8_t parity, uint8_t dataBits,
                                   uint8_t stopBits) {
    ErrorNumber result = err::kSuccess;
    // Only the listed rates pass, so 9600 is accepted and 9601 gives kBadBaudRate. The checks run
    // in order and report only the first bad value.
    if (std::find(kBaudRates.begin(), kBaudRates.end(), baudRate) == kBaudRates.end()) {
        result = err::kBadBaudRate;
    } else if (parity > 4) {
        result = err::kBadParity;
    } else if (dataBits < 4 || dataBits > 8) {
        result = err::kBadDataBits;
    } else if (stopBits > 2) {
        result = err::kBadStopBits;
    }
    if (result != err::kSuccess) {
        TraceError(kClass, "SetDcbBase", result);
        return result;
    }
    // No field changes unless every value passed.
    BaudRate = baudRate;
    Parity = parity;
    ByteSize = dataBits;
    StopBits = stopBits;
    fParity = 1;
    TraceSuccess(traceSink_, kClass, "SetDcbBase");
    return err::kSuccess;
}

ErrorNumber CCommBasis::SetDcbFlow(int32_t rtsControl, int32_t dtrControl, int32_t ctsFlow,
                                   int32_t dsrFlow, int32_t dsrSensitivity) {
    ErrorNumber result = err::kSuccess;
    // Only the RTS mode (0 to 3) and the DTR mode (0 to 2) are checked. The CTS, DSR and
    // sensitivity values are stored as given, and DcbFlagWord later keeps only their lowest bit.
    if (!Contains({0, 1, 2, 3}, rtsControl)) {
        result = err::kBadRtsControl;
    } else if (!Contains({0, 1, 2}, dtrControl)) {
        result = err::kBadDtrControl;
    }
    if (result != err::kSuccess) {
        TraceError(kClass, "SetDcbFlow", result);
        return result;
    }
    fRtsControl = rtsControl;
    fDtrControl = dtrControl;
    fOutxCtsFlow = ctsFlow;
    fOutxDsrFlow = dsrFlow;
    fDsrSensitivity = dsrSensitivity;
    TraceSuccess(traceSink_, kClass, "SetDcbFlow");
    return err::kSuccess;
}

ErrorNumber CCommBasis::SetDcbExchange() {
    fNull = 0;
    TraceSuccess(traceSink_, kClass, "SetDcbExchange");
    return err::kSuccess;
}

uint32_t CCommBasis::DcbFlagWord() const {
    // Masking each value to its width keeps it out of its neighbour's bits: fDtrControl 5 (binary
    // 101) leaves 01 in bits 4 and 5. With the defaults (fBinary, fParity, fErrorChar and fNull at
    // 1, the rest 0) the word is 0xC03. fDummy2 is not masked.
    auto bits = [](int32_t v, uint32_t width) {
        return static_cast<uint32_t>(v) & ((1u << width) - 1u);
    };
    return bits(fBinary, 1) | bits(fParity, 1) << 1 | bits(fOutxCtsFlow, 1) << 2 |
           bits(fOutxDsrFlow, 1) << 3 | bits(fDtrControl, 2) << 4 | bits(fDsrSensitivity, 1) << 6 |
           bits(fTXContinueOnXoff, 1) << 7 | bits(fOutX, 1) << 8 | bits(fInX, 1) << 9 |
           bits(fErrorChar, 1) << 10 | bits(fNull, 1) << 11 | bits(fRtsControl, 2) << 12 |
           bits(fAbortOnError, 1) << 14 | static_cast<uint32_t>(fDummy2) << 15;
}

DCB CCommBasis::BuildDcb() const {
    const uint32_t word = DcbFlagWord();
    // Every flag is read back out of the packed word, so each DCB bit field gets the same masked
    // value DcbFlagWord computed.
    auto field = [word](uint32_t shift, uint32_t width) {
        return (word >> shift) & ((1u << width) - 1u);
    };
    DCB dcb;
    dcb.BaudRate = BaudRate;
    dcb.fBinary = field(0, 1);
    dcb.fParity = field(1, 1);
    dcb.fOutxCtsFlow = field(2, 1);
    dcb.fOutxDsrFlow = field(3, 1);
    dcb.fDtrControl = field(4, 2);
    dcb.fDsrSensitivity = field(6, 1);
    dcb.fTXContinueOnXoff = field(7, 1);
    dcb.fOutX = field(8, 1);
    dcb.fInX = field(9, 1);
    dcb.fErrorChar = field(10, 1);
    dcb.fNull = field(11, 1);
    dcb.fRtsControl = field(12, 2);
    dcb.fAbortOnError = field(14, 1);
    dcb.fDummy2 = word >> 15;
    dcb.XonLim = XonLim;
    dcb.XoffLim = XoffLim;
    dcb.ByteSize = ByteSize;
    dcb.Parity = Parity;
    dcb.StopBits = StopBits;
    dcb.XonChar = XonChar;
    dcb.XoffChar = XoffChar;
    dcb.ErrorChar = ErrorChar;
    dcb.EofChar = EofChar;
    dcb.EvtChar = EvtChar;
    dcb.wReserved1 = wReserved1;
    return dcb;
}

ErrorNumber CCommBasis::Open(uint32_t portNumber, SerialPortPtr& handle) {
    // The range check comes before handle.reset(), so a bad number leaves the caller's handle as
    // it was; every later failure leaves it empty.
    if (portNumber < kLowestPortNumber || portNumber > kHighestPortNumber) {
        TraceError(kClass, "Open", err::kBadPortNumber);
        return err::kBadPortNumber;
    }
    handle.reset();
    // Cleared first, so it stays 0 unless this Open gets as far as setting the line.
    actualBaudRate_ = 0;
    // COMn -> device path; a number that names no device is a missing file.
    const auto path = PortPathFromNumber(portNumber);
    SerialPortPtr port;
    // A number without a device path is reported as ENOENT, traced like a failed CreateFile.
    int code = path ? SerialPort::Open(*path, port, *sys_) : ENOENT;
    if (code != 0) {
        TraceCode(kClass, "Open", "CreateFile error", code);
        return code;
    }
    LineSettings found;
    code = port->GetLineSettings(found);
    // A port whose settings cannot be read is closed again before its code is returned.
    if (code != 0) {
        port->Close();
        TraceCode(kClass, "Open", "GetCommState error", code);
        return code;
    }
    // Every field comes from the settings (a port's own length and wReserved are those of
    // a new DCB here).
    const std::optional<LineSettings> line = LineSettingsFromDcb(BuildDcb());
    // A DCB with no line-settings form fails with EINVAL without touching the port. The driver's
    // rate is stored before the code is checked, so it is kept even when setting the line failed.
    code = line ? port->SetLineSettings(*line) : EINVAL;
    actualBaudRate_ = port->ActualBaudRate();
    if (code != 0) {
        port->Close();
        TraceCode(kClass, "Open", "SetCommState error", code);
        return code;
    }
    // Only a port that opened and took its settings is handed to the caller.
    handle = std::move(port);
    TraceSuccess(traceSink_, kClass, "Open");
    return err::kSuccess;
}

ErrorNumber CCommBasis::Close(SerialPortPtr& handle) {
    if (handle == nullptr) {
        TraceError(kClass, "Close", err::kBadHandle);
        return err::kBadHandle;
    }
    // The handle is emptied even when the close fails.
    const int code = handle->Close();
    handle.reset();
    if (code != 0) {
        TraceCode(kClass, "Close", "CloseHandle error", code);
        return code;
    }
    TraceSuccess(traceSink_, kClass, "Close");
    return err::kSuccess;
}

// This is the shared body of the steps that take a port. A null port gives kBadHandle; otherwise a
// nonzero code from the call is traced with failText and returned, and 0 is traced as success.
// `call` is evaluated only after the null check, so it may dereference handle.
#define KIVALO_HANDLE_STEP(operation, call, failText)                                              \
    if (handle == nullptr) {                                                                       \
        TraceError(kClass, operation, err::kBadHandle);                                            \
        return err::kBadHandle;                                                                    \
    }                                                                                              \
    const int code = (call);                                                                       \
    if (code != 0) {                                                                               \
        TraceCode(kClass, operation, failText, code);                                              \
        return code;                                                                               \
    }                                                                                              \
    TraceSuccess(traceSink_, kClass, operation);                                                   \
    return err::kSuccess

ErrorNumber CCommBasis::SetupBuffer(SerialPort* handle) {
    KIVALO_HANDLE_STEP("SetupBuffer", handle->SetupQueues(kInputQueueBytes, kOutputQueueBytes),
                       "SetupComm error");
}

ErrorNumber CCommBasis::PurgeBuffer(SerialPort* handle) {
    KIVALO_HANDLE_STEP("PurgeBuffer", Purge(*handle, kPurgeAll), "PurgeComm error");
}

ErrorNumber CCommBasis::SetTimeout(SerialPort* handle) {
    // The values are only stored in timeouts_ when a port is given. The step's call is the
    // constant 0, so only a null handle can make it fail.
    COMMTIMEOUTS timeouts;
    timeouts.ReadIntervalTimeout = 20;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 1;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0;
    if (handle != nullptr) {
        timeouts_ = timeouts;
    }
    KIVALO_HANDLE_STEP("SetTimeout", 0, "SetCommTimeouts error");
}

ErrorNumber CCommBasis::SetEventMask(SerialPort* handle) {
    // Only the break event is watched, converted from its EV_ bit to the port's line events.
    KIVALO_HANDLE_STEP("SetEventMask", handle->WatchLineEvents(LineEventsFromEvMask(EV_BREAK)),
                       "SetCommMask error");
}

ErrorNumber CCommBasis::WaitEvent(SerialPort* handle, uint32_t& eventMask) {
    // Cleared first, so a null handle or a wait that stays pending leaves 0 in it.
    eventMask = 0;
    KIVALO_HANDLE_STEP("WaitEvent", StartEventWait(*handle, eventMask), "WaitCommEvent error");
}

#undef KIVALO_HANDLE_STEP

ErrorNumber CCommBasis::Read(SerialPort* handle, uint8_t* buffer, uint32_t& count,
                             uint32_t waitMs) {
    if (handle == nullptr) {
        TraceError(kClass, "Read", err::kBadHandle);
        return err::kBadHandle;
    }
    // A failed read writes no trace line.
    return handle->Read(buffer, kReadRequestBytes, count, waitMs);
}

ErrorNumber CCommBasis::Write(SerialPort* handle, uint32_t count, const uint8_t* bytes,
                              uint32_t& written) {
    if (handle == nullptr) {
        TraceError(kClass, "Write", err::kBadHandle);
        return err::kBadHandle;
    }
    int code = handle->Write(bytes, count, written);
    // A write that returned 0 but took fewer bytes than asked counts as pending and is traced like
    // a failure: with 100 bytes asked and 64 written the result is 997.
    if (code == 0 && written < count) {
        code = kIoPending; // the rest goes out in the background
    }
    if (code != 0) {
        TraceCode(kClass, "Write", "WriteFile error", code);
    }
    return code;
}

} // namespace kivalo
