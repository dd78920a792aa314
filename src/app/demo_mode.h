// Demo mode and explicit ports: the device simulator started inside the program on a
// pseudo-terminal and listed like a connected device of the maker, so that drop jumps can
// be measured without hardware; and serial ports given on the command line that the system
// does not list by itself.
#pragma once

#include <memory>
#include <string>

namespace kivalo {

namespace sim {
class TalluxSim;
}

class DemoDevice {
public:
    // Delay between arming and the simulated athlete's landing, ms.
    static constexpr unsigned kJumpDelayMs = 1200;

    DemoDevice();
    ~DemoDevice(); // stops the simulator
    DemoDevice(const DemoDevice&) = delete;
    DemoDevice& operator=(const DemoDevice&) = delete;

    // Opens the pseudo-terminal, starts the simulated device (it jumps by itself a short
    // while after every arming, at the pace of a real jump) and lists its port as
    // "Varnook USB UART (simulated)". False with a reason on failure.
    bool Start(std::string* error);
    std::string PortPath() const;

private:
    std::unique_ptr<sim::TalluxSim> Simulator;
};

// Lists the serial port at `path` for the device search ("USB Serial Device (PATH)"). False
// with a reason when the path is empty or no port number is left.
bool AddCommandLinePort(const std::string& path, std::string* error);

} // namespace kivalo
