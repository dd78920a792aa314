// The shapes of the serial port as the link classes keep them: the device control block
// (DCB) with one field per line setting, the time-outs (COMMTIMEOUTS), the line-event bits
// (EV_*), the purge bits (PURGE_*) and "started, completes later" (997). They are mapped
// onto the platform's serial port (platform/serial_port.h) here and nowhere else.
#pragma once

#include "platform/serial_port.h"

#include <cstdint>
#include <optional>

namespace kivalo {

// "Started, completes later" (the number the link's overlapped requests report).
inline constexpr int kIoPending = 997;

// Communication event bits.
inline constexpr uint32_t EV_RXCHAR = 0x0001;
inline constexpr uint32_t EV_RXFLAG = 0x0002;
inline constexpr uint32_t EV_TXEMPTY = 0x0004;
inline constexpr uint32_t EV_CTS = 0x0008;
inline constexpr uint32_t EV_DSR = 0x0010;
inline constexpr uint32_t EV_RLSD = 0x0020;
inline constexpr uint32_t EV_BREAK = 0x0040;
inline constexpr uint32_t EV_ERR = 0x0080;
inline constexpr uint32_t EV_RING = 0x0100;

// Purge flags.
inline constexpr uint32_t PURGE_TXABORT = 0x0001;
inline constexpr uint32_t PURGE_RXABORT = 0x0002;
inline constexpr uint32_t PURGE_TXCLEAR = 0x0004;
inline constexpr uint32_t PURGE_RXCLEAR = 0x0008;

// The line settings of a port (the fields of the device control block).
struct DCB {
    uint32_t DCBlength = sizeof(DCB);
    uint32_t BaudRate = 9600;
    uint32_t fBinary = 1;
    uint32_t fParity = 0;
    uint32_t fOutxCtsFlow = 0;
    uint32_t fOutxDsrFlow = 0;
    uint32_t fDtrControl = 0; // 0 off, 1 on, 2 handshake
    uint32_t fDsrSensitivity = 0;
    uint32_t fTXContinueOnXoff = 0;
    uint32_t fOutX = 0;
    uint32_t fInX = 0;
    uint32_t fErrorChar = 0;
    uint32_t fNull = 0;
    uint32_t fRtsControl = 0; // 0 off, 1 on, 2 handshake, 3 toggle
    uint32_t fAbortOnError = 0;
    uint32_t fDummy2 = 0;
    uint16_t wReserved = 0;
    uint16_t XonLim = 0;
    uint16_t XoffLim = 0;
    uint8_t ByteSize = 8;
    uint8_t Parity = 0;   // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t StopBits = 0; // 0 one, 1 one and a half, 2 two
    char XonChar = 0x11;
    char XoffChar = 0x13;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
    uint16_t wReserved1 = 0;
};

struct COMMTIMEOUTS {
    uint32_t ReadIntervalTimeout = 0;
    uint32_t ReadTotalTimeoutMultiplier = 0;
    uint32_t ReadTotalTimeoutConstant = 0;
    uint32_t WriteTotalTimeoutMultiplier = 0;
    uint32_t WriteTotalTimeoutConstant = 0;
};

// The platform's line settings of a DCB: rate, byte size, parity, stop bits; CTS output
// flow or RTS handshake as the RTS/CTS handshake, fOutX and fInX as XON/XOFF (XonChar and
// XoffChar, the usual ones where 0); parity checking (fParity) with bad bytes replaced by
// ErrorChar (fErrorChar); zero bytes dropped (fNull); RTS and DTR on or off for controls 1
// and 0 (handshake and toggle leave them to the driver). Nullopt for a parity or a number
// of stop bits that no line has.
std::optional<LineSettings> LineSettingsFromDcb(const DCB& dcb);

// Line events (EV_BREAK, EV_ERR; the port detects no other) as the platform names them,
// and back.
uint32_t LineEventsFromEvMask(uint32_t evMask);
uint32_t EvMaskFromLineEvents(uint32_t lineEvents);

} // namespace kivalo
