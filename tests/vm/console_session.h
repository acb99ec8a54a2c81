// The console tests' session with one machine: runs on console 1, what the
// console was before one, and the waits for what the screen shows.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "tests/vm/vm.h"

namespace vm {

// How long a program in the machine may take to show its picture under
// TCG, and the console to come back after it.
constexpr auto SHOWN_WAIT = 45s;
constexpr auto BACK_WAIT = 8s;

// Console 1 as a run found it: its text and attributes (/dev/vcsa1), its
// modes and settings (tgview_vt_state), and its screen.
struct ConsoleBefore {
    Screen screen;
};

class ConsoleSession {
public:
    explicit ConsoleSession(Machine& machine) : machine_(machine) {}

    Machine& machine() { return machine_; }
    // A shell line that must succeed; its output.
    std::string must(const std::string& line, std::chrono::milliseconds limit = 30s);

    // Console 1 set as the machine started it, then recorded.
    ConsoleBefore reset_and_record();
    // What differs on console 1 from `before`, after waiting up to
    // BACK_WAIT for it to be the same; empty where nothing does. With
    // `but_switching`, the console's switching mode is left out.
    std::string differences_from(const ConsoleBefore& before, bool but_switching = false);

    // Starts `command` as the foreground job of console 1.
    void start(const std::string& command);
    // The pid of the program named, once it runs; throws where it does not.
    int pid_of(const std::string& name);
    // Whether the job started has ended within `limit`, and its status.
    std::optional<int> ended(std::chrono::milliseconds limit = BACK_WAIT);
    // The screen once it differs from `unlike` and two captures 0.5 s apart
    // agree; throws at SHOWN_WAIT.
    Screen shown_unlike(const Screen& unlike);
    // Waits up to `limit` for the screen to be `want` within `tolerance`;
    // what still differs at the end.
    Difference wait_for(const Screen& want, int tolerance, std::chrono::milliseconds limit = SHOWN_WAIT);

private:
    Machine& machine_;
};

}  // namespace vm
