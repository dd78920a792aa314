// A USB serial adapter whose driver sets the line rate nearest to the one asked for that it
// can make, through the system-call seam: every rate set on the port becomes the adapter's
// rate, which the driver then reports back. Everything else goes to the real calls.
//
// Uses the kernel's termios2 (<asm/termbits.h>), which clashes with <termios.h>: a test that
// includes this header must not include that one.
#pragma once

#include "platform/sys_calls.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace kivalo::test {

class RoundingSysCalls : public SysCalls {
public:
    // The rate the adapter makes when `wanted` is asked for.
    std::function<uint32_t(uint32_t wanted)> AdapterRate = [](uint32_t wanted) { return wanted; };

    // The adapter always makes `rate`, whatever is asked for.
    void MakeAlways(uint32_t rate) {
        AdapterRate = [rate](uint32_t) { return rate; };
    }

    int Ioctl(int fd, unsigned long request, uintptr_t argument) override {
        if (request == TCSETS2) {
            termios2 t = *reinterpret_cast<const termios2*>(argument);
            t.c_ospeed = AdapterRate(t.c_ospeed);
            t.c_ispeed = AdapterRate(t.c_ispeed);
            ++RateSettings;
            return SysCalls::Ioctl(fd, request, reinterpret_cast<uintptr_t>(&t));
        }
        return SysCalls::Ioctl(fd, request, argument);
    }

    std::atomic<int> RateSettings{0};
};

} // namespace kivalo::test
