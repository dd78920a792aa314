// CCommBasis: the lowest layer of the serial link. Keeps the line settings of a port (one
// field per DCB field), checks the settings its callers may change, and wraps each step of
// the port's life (open, configure, queues, purge, time-outs, event mask, event wait, read,
// write, close) in one operation that returns an ErrorNumber and describes its outcome in a
// trace line. It holds no port of its own: Open hands the port out and every other
// operation is given it.
//
// Ports are reached by number (COMn) through the port registry (platform/port_registry.h);
// a number that names no device path fails like a missing file (ENOENT, 2).
#pragma once

#include "device/comm_shapes.h"
#include "device/thread_vk.h"
#include "errors/error_number.h"
#include "platform/serial_port.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kivalo {

using SerialPortPtr = std::unique_ptr<SerialPort>;

class CCommBasis : public CThreadVk_Interface {
public:
    // The event thread's WaitEvent stays visible beside the event-wait operation below,
    // which only shares its name.
    using CThreadVk_Interface::WaitEvent;

    static constexpr std::array<uint32_t, 17> kBaudRates = {
        110,   300,   600,   1200,   2400,   4800,   9600,   14400,  19200,
        38400, 56000, 57600, 115200, 128000, 256000, 500000, 1000000};
    static constexpr uint32_t kLowestPortNumber = 1;
    static constexpr uint32_t kHighestPortNumber = 512;
    static constexpr uint32_t kInputQueueBytes = 8192;
    static constexpr uint32_t kOutputQueueBytes = 2048;
    static constexpr uint32_t kPurgeAll =
        PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
    static constexpr uint32_t kReadRequestBytes = 128;

    CCommBasis() = default;
    virtual ~CCommBasis() = default;

    ErrorNumber SetDcbBase(uint32_t baudRate, uint8_t parity, uint8_t dataBits, uint8_t stopBits);
    ErrorNumber SetDcbFlow(int32_t rtsControl, int32_t dtrControl, int32_t ctsFlow, int32_t dsrFlow,
                           int32_t dsrSensitivity);
    ErrorNumber SetDcbExchange();

    // Opens port `portNumber` (1..512, else -7) for exclusive use and applies the settings.
    // `handle` is not touched on -7 and holds no port after any other failure.
    ErrorNumber Open(uint32_t portNumber, SerialPortPtr& handle);
    // Closes the port; `handle` holds none afterwards, whatever the result.
    ErrorNumber Close(SerialPortPtr& handle);
    ErrorNumber SetupBuffer(SerialPort* handle);
    ErrorNumber PurgeBuffer(SerialPort* handle);
    ErrorNumber SetTimeout(SerialPort* handle);
    ErrorNumber SetEventMask(SerialPort* handle);
    // Starts the wait for a line event: 0 when one already happened (its bits in
    // `eventMask`), 997 while it stays pending.
    ErrorNumber WaitEvent(SerialPort* handle, uint32_t& eventMask);
    // One read of at most 128 bytes into `buffer` (room for 128), waiting at most `waitMs`
    // for the first byte; 0 with `count` 0 when nothing came.
    ErrorNumber Read(SerialPort* handle, uint8_t* buffer, uint32_t& count, uint32_t waitMs);
    // Starts a write: 0 when it completed at once, 997 when it goes on in the background.
    ErrorNumber Write(SerialPort* handle, uint32_t count, const uint8_t* bytes, uint32_t& written);
    // Writes "%s[%s]：%s\n" to the trace sink; false when none is attached.
    bool Trace(std::string_view className, std::string_view operation, std::string_view text);

    // The DCB the settings give: every field masked to its width.
    DCB BuildDcb() const;
    // The DCB flag word: fBinary in bit 0 ... fAbortOnError in bit 14, fDummy2 from bit 15.
    uint32_t DcbFlagWord() const;

    void SetTraceSink(TraceSink* sink) { traceSink_ = sink; }
    TraceSink* GetTraceSink() const { return traceSink_; }
    // The system calls the ports opened from now on use (tests inject faults here).
    void SetSysCalls(SysCalls* sys) { sys_ = sys != nullptr ? sys : &DefaultSysCalls(); }
    // The time-outs the last SetTimeout gave the port. The port's reads wait as long as
    // their caller says (CCommVk: ReadTimeoutMs), so they are kept only.
    const COMMTIMEOUTS& Timeouts() const { return timeouts_; }
    // The line rate the port's driver reported back at the last Open that came as far as
    // setting the line, also when Open refused it for being more than 2 % off the rate
    // asked for (an adapter that rounds); 0 when no Open came that far.
    uint32_t ActualBaudRate() const { return actualBaudRate_; }

    // Line settings (take effect at the next Open).
    uint32_t BaudRate = 9600;
    int32_t fBinary = 1;
    int32_t fParity = 1;
    int32_t fOutxCtsFlow = 0;
    int32_t fOutxDsrFlow = 0;
    int32_t fDtrControl = 0;
    int32_t fDsrSensitivity = 0;
    int32_t fTXContinueOnXoff = 0;
    int32_t fOutX = 0;
    int32_t fInX = 0;
    int32_t fErrorChar = 1;
    int32_t fNull = 1;
    int32_t fRtsControl = 0;
    int32_t fAbortOnError = 0;
    int32_t fDummy2 = 0;
    uint16_t wReserved = 0;
    uint16_t XonLim = 0;
    uint16_t XoffLim = 0;
    uint8_t ByteSize = 8;
    uint8_t Parity = 0;
    uint8_t StopBits = 0;
    char XonChar = 0x00;
    char XoffChar = 0x00;
    char ErrorChar = 0x3F; // "?"
    char EofChar = 0x21;   // "!"
    char EvtChar = 0x23;   // "#"
    uint16_t wReserved1 = 0;

protected:
    // Trace of a failure with the serial texts ("Error No. [%d] : %s").
    void TraceError(std::string_view className, std::string_view operation, ErrorNumber n);
    // Trace of a text with one number in it ("CreateFile error(%d)").
    void TraceCode(std::string_view className, std::string_view operation, std::string_view prefix,
                   int code);

    TraceSink* traceSink_ = nullptr;
    SysCalls* sys_ = &DefaultSysCalls();
    uint32_t actualBaudRate_ = 0;
    COMMTIMEOUTS timeouts_{};
};

} // namespace kivalo
