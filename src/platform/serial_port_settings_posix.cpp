// The line settings of a serial port on a Linux terminal device: one helper per setting on
// the kernel's termios2 record (TCGETS2/TCSETS2 with BOTHER, so that any rate is asked for
// exactly), the rate read back, the modem lines. Like serial_port_posix.cpp it includes
// neither <termios.h> nor <sys/ioctl.h>, which clash with <asm/termbits.h>.
#include "platform/serial_port.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <cerrno>

namespace kivalo {
namespace {

// Modem line bits (asm-generic/termios.h, which would bring a second struct winsize).
constexpr int kModemDtr = 0x002;
constexpr int kModemRts = 0x004;

int ErrnoOr(int fallback) {
    return errno != 0 ? errno : fallback;
}

// Sets or clears a modem line. A device without modem lines (a pseudo-terminal) does not
// take the request; that is not an error of the settings.
int SetModemLine(SysCalls& sys, int fd, int line, bool on) {
    int bits = line;
    if (sys.Ioctl(fd, on ? TIOCMBIS : TIOCMBIC, reinterpret_cast<uintptr_t>(&bits)) == 0) {
        return 0;
    }
    if (errno == EINVAL || errno == ENOTTY || errno == ENOTSUP) {
        return 0;
    }
    return ErrnoOr(EIO);
}

// ---- One helper per line setting, on the kernel's terminal record ---------------------

// Raw bytes both ways: no line editing, no echo, no signals, no translation; breaks and
// bytes with errors marked in the stream (LineMarkDecoder); reads return what is there.
void ApplyRawMode(termios2& t) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | IUCLC | IMAXBEL | INPCK);
    t.c_iflag |= PARMRK;
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

int ApplyDataBits(termios2& t, uint8_t dataBits) {
    tcflag_t size = 0;
    switch (dataBits) {
    case 5:
        size = CS5;
        break;
    case 6:
        size = CS6;
        break;
    case 7:
        size = CS7;
        break;
    case 8:
        size = CS8;
        break;
    default:
        return EINVAL; // no terminal takes 4 data bits
    }
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | size;
    return 0;
}

uint8_t DataBitsOf(const termios2& t) {
    switch (t.c_cflag & CSIZE) {
    case CS5:
        return 5;
    case CS6:
        return 6;
    case CS7:
        return 7;
    default:
        return 8;
    }
}

// Any rate, set exactly (BOTHER), the same both ways.
int ApplyBaudRate(termios2& t, uint32_t baudRate) {
    if (baudRate == 0) {
        return EINVAL;
    }
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | CIBAUD);
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = baudRate;
    t.c_ospeed = baudRate;
    return 0;
}

int ApplyParity(termios2& t, LineParity parity, bool check) {
    t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
    switch (parity) {
    case LineParity::None:
        break;
    case LineParity::Odd:
        t.c_cflag |= PARENB | PARODD;
        break;
    case LineParity::Even:
        t.c_cflag |= PARENB;
        break;
    case LineParity::Mark:
        t.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case LineParity::Space:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        return EINVAL;
    }
    if (parity != LineParity::None && check) {
        t.c_iflag |= INPCK;
    }
    return 0;
}

LineParity ParityOf(const termios2& t) {
    if (!(t.c_cflag & PARENB)) {
        return LineParity::None;
    }
    const bool odd = (t.c_cflag & PARODD) != 0;
    if (t.c_cflag & CMSPAR) {
        return odd ? LineParity::Mark : LineParity::Space;
    }
    return odd ? LineParity::Odd : LineParity::Even;
}

int ApplyStopBits(termios2& t, LineStopBits stopBits, uint8_t dataBits) {
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    switch (stopBits) {
    case LineStopBits::One:
        return 0;
    case LineStopBits::OneAndHalf:
        if (dataBits != 5) {
            return EINVAL; // the terminal gives 1.5 stop bits only to 5-bit bytes
        }
        t.c_cflag |= CSTOPB;
        return 0;
    case LineStopBits::Two:
        t.c_cflag |= CSTOPB;
        return 0;
    }
    return EINVAL;
}

void ApplyFlowControl(termios2& t, const LineFlowControl& flow) {
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    if (flow.RtsCts) {
        t.c_cflag |= CRTSCTS;
    }
    if (flow.XonXoffOutput) {
        t.c_iflag |= IXON;
    }
    if (flow.XonXoffInput) {
        t.c_iflag |= IXOFF;
    }
    t.c_cc[VSTART] = static_cast<cc_t>(flow.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(flow.XoffChar);
}

} // namespace

bool BaudRateWithinTolerance(uint32_t wanted, uint32_t actual) {
    const uint64_t difference = wanted > actual ? wanted - actual : actual - wanted;
    return difference * 100 <= uint64_t{wanted} * kBaudRateTolerancePercent;
}

int SerialPort::GetLineSettings(LineSettings& settings) {
    termios2 t{};
    if (sys_.Ioctl(fd_.Get(), TCGETS2, reinterpret_cast<uintptr_t>(&t)) != 0) {
        return ErrnoOr(EIO);
    }
    settings = LineSettings{};
    settings.BaudRate = t.c_ospeed;
    settings.DataBits = DataBitsOf(t);
    settings.Parity = ParityOf(t);
    if (t.c_cflag & CSTOPB) {
        settings.StopBits = settings.DataBits == 5 ? LineStopBits::OneAndHalf : LineStopBits::Two;
    }
    settings.CheckParity = (t.c_iflag & INPCK) != 0;
    settings.Flow.RtsCts = (t.c_cflag & CRTSCTS) != 0;
    settings.Flow.XonXoffOutput = (t.c_iflag & IXON) != 0;
    settings.Flow.XonXoffInput = (t.c_iflag & IXOFF) != 0;
    settings.Flow.XonChar = static_cast<char>(t.c_cc[VSTART]);
    settings.Flow.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
    return 0;
}

int SerialPort::SetLineSettings(const LineSettings& settings) {
    termios2 t{};
    if (sys_.Ioctl(fd_.Get(), TCGETS2, reinterpret_cast<uintptr_t>(&t)) != 0) {
        return ErrnoOr(EIO);
    }
    ApplyRawMode(t);
    if (int e = ApplyDataBits(t, settings.DataBits)) {
        return e;
    }
    if (int e = ApplyBaudRate(t, settings.BaudRate)) {
        return e;
    }
    if (int e = ApplyParity(t, settings.Parity, settings.CheckParity)) {
        return e;
    }
    if (int e = ApplyStopBits(t, settings.StopBits, settings.DataBits)) {
        return e;
    }
    ApplyFlowControl(t, settings.Flow);
    if (sys_.Ioctl(fd_.Get(), TCSETS2, reinterpret_cast<uintptr_t>(&t)) != 0) {
        return ErrnoOr(EINVAL);
    }
    if (int e = CheckRateReadBack(settings.BaudRate)) {
        return e;
    }
    if (settings.Rts) {
        if (int e = SetModemLine(sys_, fd_.Get(), kModemRts, *settings.Rts)) {
            return e;
        }
    }
    if (settings.Dtr) {
        if (int e = SetModemLine(sys_, fd_.Get(), kModemDtr, *settings.Dtr)) {
            return e;
        }
    }
    LineMarkDecoder::Options options;
    options.replaceErrorBytes = settings.ErrorByte.has_value() && (t.c_iflag & INPCK) != 0;
    options.errorChar = settings.ErrorByte.value_or('?');
    options.discardNulls = settings.DiscardNulls;
    decoder_.SetOptions(options);
    return 0;
}

int SerialPort::CheckRateReadBack(uint32_t wanted) {
    // The driver may have taken the nearest rate it can make.
    termios2 back{};
    if (sys_.Ioctl(fd_.Get(), TCGETS2, reinterpret_cast<uintptr_t>(&back)) != 0) {
        return ErrnoOr(EIO);
    }
    actualBaudRate_ = back.c_ospeed;
    return BaudRateWithinTolerance(wanted, back.c_ospeed) ? 0 : EINVAL;
}

} // namespace kivalo
