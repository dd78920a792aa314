// CCommVk: the serial port that one thread reads while another writes. Owns the port,
// opens and configures it in a fixed order, keeps a wait for line events pending while the
// port is open, checks it before every read and write, waits a bounded time for each read
// and starts writes without waiting for them.
//
// Line events: the event mask is EV_BREAK; a break on the line ends the event wait, and
// from then on every Read and Write returns -64 until Close. A hang-up (device unplugged)
// is a read failure (EIO, 5), which ends the link.
#pragma once

#include "device/comm_basis.h"

#include <atomic>

namespace kivalo {

class CCommVk : public CCommBasis {
public:
    static constexpr uint32_t kReadTimeoutMs = 100;
    static constexpr uint32_t kHighestPortNumber = 512;

    CCommVk() = default;
    ~CCommVk() override;

    // SetDcbBase, SetDcbFlow (RTS on, the rest as it is), SetDcbExchange, then Open.
    ErrorNumber OpenWithDcb(uint32_t portNumber, uint32_t baudRate, uint8_t parity,
                            uint8_t dataBits, uint8_t stopBits);
    // 0, -51 (outside 1..512), -52 (already open), or what the failing step returned.
    ErrorNumber Open(uint32_t portNumber);
    // 0, -54 (not open), or the error of closing the port.
    ErrorNumber Close();
    // One read of at most 128 bytes (`buffer` has room for 128), waiting at most
    // ReadTimeoutMs for the first byte: 0 with `count` bytes (0 when none came), -54, -64..-72
    // once a line event has ended the event wait, or the read's error (EIO on a hang-up).
    ErrorNumber Read(uint8_t* buffer, uint32_t& count);
    // Starts one write and does not wait for it: 0, -54, -64..-72, or the write's error.
    ErrorNumber Write(uint32_t count, const uint8_t* bytes, uint32_t& written);
    // True while no line event has ended the event wait; else `eventMask` gets its bits.
    bool CheckError(uint32_t& eventMask);
    // The number of the first event bit in priority order (EV_TXEMPTY first ... EV_BREAK).
    ErrorNumber GetEvErrorNo(uint32_t eventMask);
    // Serial texts: every positive number, 0..-8, -51..-72.
    static bool GetErrorText(ErrorNumber n, std::string& text) { return CommErrorText(n, text); }

    // Wakes a Read that waits for the device (the event thread's stop request).
    void WakeWaitEvent() override;

    bool IsOpen() const { return PortHandle != nullptr; }
    SerialPort* Port() const { return PortHandle.get(); }

    uint32_t ReadTimeoutMs = 0;
    std::atomic<uint32_t> EventMask{0}; // the bits that ended the event wait

protected:
    // Called by Open when the port is known to be closed, before it is opened: a derived
    // class drops what it kept from an earlier session on the port.
    virtual void BeginSession() {}

    SerialPortPtr PortHandle;
};

} // namespace kivalo
