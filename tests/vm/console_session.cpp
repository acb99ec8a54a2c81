// Runs on console 1 and the waits for its screen.
#include "tests/vm/console_session.h"

#include <stdexcept>
#include <thread>

namespace vm {

namespace {
using Clock = std::chrono::steady_clock;
}

// Runs a command whose failure leaves nothing to go on with: a non-zero status becomes an
// exception carrying the command and its output. The polling loops call machine_.run directly
// instead, since there a non-zero status only means "not yet".
std::string ConsoleSession::must(const std::string& line, std::chrono::milliseconds limit)
{
    const Result result = machine_.run(line, limit);
    if (result.status != 0)
        throw std::runtime_error("`" + line + "` ended with " + std::to_string(result.status) + ": " + result.output);
    return result.output;
}

ConsoleBefore ConsoleSession::reset_and_record()
{
    must("reset_console");
    // Both files stay on the machine, where differences_from compares against them later; only the
    // screen travels back in ConsoleBefore.
    must("cat /dev/vcsa1 > /run/vcsa.before && tgview_vt_state /dev/tty1 > /run/state.before");
    // The console's last drawing may still be on its way to the screen.
    Screen screen = machine_.screen();
    // Ends at two equal captures in a row, so it relies on the screen coming to rest.
    for (Screen again = machine_.screen(); !(again == screen); again = machine_.screen()) screen = again;
    return {screen};
}

// Polls until text, state and pixels all match in the same round and returns "", or describes what
// still differs once BACK_WAIT has passed.
std::string ConsoleSession::differences_from(const ConsoleBefore& before, bool but_switching)
{
    const auto deadline = Clock::now() + BACK_WAIT;
    // With but_switching the vt_mode lines are dropped from both sides, so a change in them alone
    // is no difference.
    const std::string state_diff =
        but_switching ? "tgview_vt_state /dev/tty1 | grep -v ^vt_mode > /run/state.now && "
                        "grep -v ^vt_mode /run/state.before | diff - /run/state.now"
                      : "tgview_vt_state /dev/tty1 | diff /run/state.before -";
    for (;;) {
        const bool text = machine_.run("cmp -s /run/vcsa.before /dev/vcsa1").status == 0;
        const Result state = machine_.run(state_diff);
        const Difference screen = compare(machine_.screen(), before.screen);
        if (text && state.status == 0 && screen.count == 0) return "";
        if (Clock::now() > deadline) {
            std::string report;
            // The device gives the text without line breaks, so fold cuts it at the column count,
            // taking 8 pixels a column: a width of 1280 gives 160.
            if (!text) report += "the text or attributes of /dev/vcsa1 differ; now:\n" + machine_.run("fold -w " + std::to_string(before.screen.width / 8) + " /dev/vcs1 | head -6 | tr -c '[:print:]\\n' '?'").output;
            if (state.status != 0) report += "the console's modes or settings differ:\n" + state.output;
            if (screen.count != 0)
                report += std::to_string(screen.count) + " pixels of the screen differ; " + screen.first + "\n";
            return report;
        }
        std::this_thread::sleep_for(300ms);
    }
}

void ConsoleSession::start(const std::string& command) { must("on_tty1 " + command); }

int ConsoleSession::pid_of(const std::string& name)
{
    const auto deadline = Clock::now() + 20s;
    // The assignment keeps pidof's failure as the status; piped directly, it would be hidden by
    // head's success and stoi would get an empty string. For "212 208" the result is 208.
    for (;;) {
        // The oldest of that name: the viewer, not the watch it forks.
        const Result result = machine_.run("p=$(pidof " + name + ") && echo $p | tr ' ' '\\n' | sort -n | head -n 1");
        if (result.status == 0) return std::stoi(result.output);
        if (Clock::now() > deadline) throw std::runtime_error(name + " did not start: " + machine_.run("cat /run/out").output);
        std::this_thread::sleep_for(200ms);
    }
}

std::optional<int> ConsoleSession::ended(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // A missing status file makes cat fail, which counts as still running until the limit
        // gives nullopt.
        const Result result = machine_.run("cat /run/status 2>/dev/null");
        if (result.status == 0) return std::stoi(result.output);
        if (Clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(200ms);
    }
}

Screen ConsoleSession::shown_unlike(const Screen& unlike)
{
    const auto deadline = Clock::now() + SHOWN_WAIT;
    Screen last = machine_.screen();
    for (;;) {
        std::this_thread::sleep_for(500ms);
        Screen now = machine_.screen();
        // Stillness alone is not enough: before the program draws, the old screen is still too.
        if (now == last && !(now == unlike)) return now;
        if (Clock::now() > deadline) throw std::runtime_error("the screen did not settle on a picture");
        last = std::move(now);
    }
}

// Running out of time does not throw; the last difference comes back, and a count of 0 means a
// match within the tolerance.
Difference ConsoleSession::wait_for(const Screen& want, int tolerance, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const Difference difference = compare(machine_.screen(), want, tolerance);
        if (difference.count == 0 || Clock::now() > deadline) return difference;
        std::this_thread::sleep_for(300ms);
    }
}

}  // namespace vm
