/*
 * Runs the device simulator inside the program and lists its pseudo-terminal in the global port
 * list, so the device search finds it like real hardware. The destructor removes the port and
 * stops the simulator. AddCommandLinePort lists a user-given serial path in the same port list.
 */
#include "app/demo_mode.h"

#include <chrono>

#include "platform/port_list.h"
#include "sim/tallux_sim.h"

namespace kivalo {

DemoDevice::DemoDevice() = default;

DemoDevice::~DemoDevice() {
    if (Simulator) {
        // The port is removed before the simulator stops, so the device search never lists a port
        // with no simulator behind it.
        GlobalPortList().RemoveExplicitPort(Simulator->PortPath());
        Simulator->Stop();
    }
}

bool DemoDevice::Start(std::string* error) {
    sim::SimOptions options;
    // Seeded from the clock so that each run's simulated jumps differ.
    options.Seed =
        static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    options.AutoJump = true;
    options.AutoDelayMs = kJumpDelayMs;
    options.RealtimeJumps = true; // landing, take-off and re-landing when they happen
    options.Pacing = true;
    Simulator = std::make_unique<sim::TalluxSim>(options);
    if (!Simulator->Start(error)) {
        Simulator.reset();
        return false;
    }
    // When the port cannot be listed, the simulator is stopped and dropped, so PortPath returns
    // empty.
    if (!GlobalPortList().AddSimulatedDevicePort(Simulator->PortPath())) {
        if (error != nullptr) {
            *error = "no port number left for the simulated device";
        }
        Simulator->Stop();
        Simulator.reset();
        return false;
    }
    return true;
}

std::string DemoDevice::PortPath() const {
    return Simulator ? Simulator->PortPath() : std::string();
}

bool AddCommandLinePort(const std::string& path, std::string* error) {
    if (GlobalPortList().AddExplicitPort(path)) {
        return true;
    }
    if (error != nullptr) {
        *error = path.empty() ? "an empty port path" : "no port number left for " + path;
    }
    return false;
}

} // namespace kivalo
