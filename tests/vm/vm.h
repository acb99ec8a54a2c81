// A QEMU machine for the console tests and the console benchmark: Debian's
// kernel and the initramfs that tools/vm_image.sh makes, run under TCG with
// one display device, commands run on its serial command line, and its
// screen read and its keyboard typed on through QEMU's QMP monitor. QEMU
// ends with the object, and with the process that made it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/vm/screen.h"

namespace vm {

using namespace std::chrono_literals;

// What a command run in the machine gave.
struct Result {
    int status = -1;
    std::string output;
};

class Machine {
public:
    // `device` is QEMU's -device argument for the display, `qemu` more of
    // QEMU's arguments. Throws where the machine does not come to its
    // command line within `boot_limit`.
    Machine(const std::string& image_dir, const std::string& device, const std::vector<std::string>& qemu = {},
            std::chrono::seconds boot_limit = 120s);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Runs a line of shell on the serial command line. Throws where it has
    // not ended within `limit` (the machine is then of no more use).
    Result run(const std::string& line, std::chrono::milliseconds limit = 30s);
    // The screen as QEMU shows it.
    Screen screen();
    // Presses the keys together, then lets them go (QMP's send-key with
    // QEMU's key names: "ret", "a", "ctrl", "alt", "f2", ...).
    void press(const std::vector<std::string>& keys);
    // What the serial port said, for reports.
    const std::string& serial_log() const { return log_; }

private:
    std::string monitor(const std::string& command);
    std::string read_serial_until(const std::string& marker, std::chrono::steady_clock::time_point deadline);
    void stop();

    std::string folder_;      // the machine's own temporary folder: its monitor socket, its captures
    int pid_ = -1;            // QEMU
    int serial_in_ = -1;      // written to the guest's serial port
    int serial_out_ = -1;     // what the guest's serial port writes
    int monitor_fd_ = -1;     // QMP
    std::string monitor_buffer_;  // QMP's answers read but not yet taken
    std::string log_;         // the serial port's whole output
    std::size_t taken_ = 0;   // how much of log_ the commands have taken
    int captures_ = 0;        // the screendumps made, for their names
};

}  // namespace vm
