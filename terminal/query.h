// Asking the terminal what it can draw: the questions sent when the display
// starts, and the reading of the answers out of the keyboard's bytes.
#pragma once

#include <string>
#include <string_view>

// What the terminal said about itself; zeros where it did not say.
struct TerminalReport {
    bool answered = false;  // the device attributes came back
    bool sixels = false;    // they list attribute 4, sixel graphics
    bool kitty = false;     // the kitty graphics query was answered OK
    int pixel_width = 0;    // the text area in pixels (CSI 14 t)
    int pixel_height = 0;
    int cell_width = 0;     // one character cell in pixels (CSI 16 t)
    int cell_height = 0;
    int cursor_row = 0;     // where the cursor is (CSI 6n), 1-based
    int cursor_column = 0;
};

// The questions, in one write. The device attributes come last: every
// terminal answers them, and in order, so their answer means that all the
// answers there will be are in. The pixel size is asked only where the
// kernel does not know it.
std::string terminal_questions(bool ask_pixel_size);

// The identifier of the kitty graphics query, which its answer repeats.
constexpr int KITTY_QUERY_ID = 31;

// Splits what the terminal sends into its answers and the keys struck.
// Answers may arrive split across reads and at any time, so every byte
// read from the terminal while the display is up passes through here.
class ReplyReader {
public:
    // The keys' bytes among `bytes`; the answers among them go into the report.
    std::string take(std::string_view bytes);
    // Bytes held back as the possible start of an answer, given up as keys.
    std::string flush();
    // Whether bytes are held back.
    bool holding() const { return !held_.empty(); }
    const TerminalReport& report() const { return report_; }
    // How many device attribute answers came so far: each ends one round of questions.
    int attribute_answers() const { return attribute_answers_; }

private:
    // How much of held_ from its start is one whole answer (> 0), may
    // become one (0), or cannot (< 0).
    int answer_length() const;
    void record(std::string_view answer);

    std::string held_;  // from an ESC that may begin an answer
    TerminalReport report_;
    int attribute_answers_ = 0;  // device attribute answers read
};

// The value of NAME in an environment (NAME=VALUE strings ending in
// nullptr); empty where it is not set.
std::string_view environment_value(const char* const* environment, std::string_view name);

// Whether the environment names a terminal multiplexer (tmux, screen),
// which passes questions on only when asked to.
bool inside_multiplexer(const char* const* environment);
