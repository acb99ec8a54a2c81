// Asking the terminal what it can draw: the questions sent when the display
// starts, and the reading of the answers out of the keyboard's bytes.
#pragma once

#include <string>
#include <string_view>

// The largest sizes taken from the terminal or the kernel. No screen there
// is comes near them, and the arithmetic on them keeps far inside an int;
// a larger value counts as not said.
constexpr int MOST_CELLS = 2048;       // columns, or rows
constexpr int MOST_PIXELS = 8192;      // the text area's width, or height
constexpr int MOST_CELL_PIXELS = 512;  // a cell's width, or height

// The terminals told apart by what they say about themselves, where it
// matters how they draw: by their name and version (XTVERSION, CSI > q,
// answered DCS > | name ST), or for mlterm, which does not answer that,
// by its secondary device attributes (CSI > 24 ; 279 ; 0 c). OTHER is a
// terminal that gave a name not among these.
enum class TerminalFamily { UNKNOWN, OTHER, XTERM, MLTERM, FOOT, KONSOLE };

// What the terminal said about itself; zeros where it did not say, or
// said something out of bounds.
struct TerminalReport {
    bool answered = false;  // the device attributes came back
    bool sixels = false;    // they list attribute 4, sixel graphics
    bool kitty = false;     // the kitty graphics query was answered OK
    int pixel_width = 0;    // the text area in pixels (CSI 14 t)
    int pixel_height = 0;
    int cell_width = 0;     // one character cell in pixels (CSI 16 t)
    int cell_height = 0;
    int cursor_row = 0;     // where the cursor is (CSI 6n), 1-based, when asked
    int cursor_column = 0;
    TerminalFamily family = TerminalFamily::UNKNOWN;  // by its name, else its attributes
};

// The questions, in one write. The device attributes come last: every
// terminal answers them, and in order, so their answer means that all the
// answers there will be are in. The pixel size is asked only where the
// kernel does not know it. The name and the secondary attributes are
// asked before them; a terminal that knows neither ignores the question.
std::string terminal_questions(bool ask_pixel_size);

// The questions that tell the terminal's family: its name and version
// (XTVERSION), then its secondary device attributes.
constexpr std::string_view TERMINAL_NAME_QUESTIONS = "\x1b[>0q\x1b[>c";

// The identifier of the kitty graphics query, which its answer repeats.
constexpr int KITTY_QUERY_ID = 31;

// Splits what the terminal sends into its answers and the keys struck.
// Answers may arrive split across reads and at any time, so every byte
// read from the terminal while the display is up passes through here.
//
// A sequence is told by its whole syntax: a control sequence (ESC [) is a
// key where it has only numbers and a key's final byte (an arrow, a
// function key), and otherwise an answer (a private marker ? > = <,
// intermediate bytes, a report's final byte such as t, c or n); strings
// (ESC _, ESC ], ESC P, ESC X, ESC ^, to ST or BEL) are answers. Answers
// asked for are recorded when well formed; all others, unasked or
// malformed, are dropped. The C1 controls, as single bytes (0x9B for
// ESC [, as xterm answers after S8C1T) or in UTF-8 (0xC2 0x9B), stand for
// their ESC forms, and NUL bytes (padding) are dropped wherever they come:
// neither is ever a key. The cursor's place (CSI row ; column R) has the
// form of a key (F3 with modifiers): it is taken for an answer only while
// asked for, from expect_cursor(true) to its answer or expect_cursor(false).
class ReplyReader {
public:
    // The keys' bytes among `bytes`; the answers among them go into the report.
    std::string take(std::string_view bytes);
    // Whether the cursor's place is asked for (CSI 6n); once asked, the
    // one in the report is forgotten until the answer comes.
    void expect_cursor(bool asked);
    // The sequence begun, once nothing more comes: given up as keys where a
    // key can be that short (a lone ESC, ESC and one byte, a key's control
    // sequence cut short), dropped where only an answer begins so.
    std::string flush();
    // Whether a sequence has begun.
    bool holding() const { return state_ != State::NONE; }
    // Whether the sequence begun can only be an answer.
    bool holding_answer() const;
    const TerminalReport& report() const { return report_; }
    // How many device attribute answers came so far: each ends one round of questions.
    int attribute_answers() const { return attribute_answers_; }

private:
    // STRING_UTF8: a string begun by a C1 control in UTF-8 has 0xC2 held,
    // which with 0x9C would be ST.
    enum class State { NONE, UTF8_C1, ESCAPE, SINGLE_SHIFT, CONTROL, STRING, STRING_ESCAPE, STRING_UTF8 };

    void step(char c, std::string& keys);
    void plain_byte(char c, std::string& keys);
    void utf8_c1_byte(char c, std::string& keys);
    void begin_c1(unsigned char byte, std::string sent);
    void control_byte(char c, std::string& keys);
    void string_byte(char c, std::string& keys);
    void add_to_string(char c);
    void end_string();
    std::string held_as_sent() const;
    void begin(State state, char c);
    void reset();
    void record_control();
    void record_secondary_attributes(std::string_view parameters);
    void record_string();
    void record_name(std::string_view name);
    bool record_cursor(std::string_view body);

    State state_ = State::NONE;
    std::string held_;      // the sequence so far, up to a bound, begun in its ESC form
    std::string sent_introducer_;  // the C1 control it began with instead of ESC, if so
    bool overlong_ = false; // it went past the bound: no answer of ours
    int continuation_ = 0;  // bytes still to come of a key's UTF-8 character
    TerminalReport report_;
    int attribute_answers_ = 0;  // device attribute answers read
    bool cursor_asked_ = false;  // the cursor's place is asked and not yet answered
};

// The value of NAME in an environment (NAME=VALUE strings ending in
// nullptr); empty where it is not set.
std::string_view environment_value(const char* const* environment, std::string_view name);

// Whether the environment names a terminal multiplexer (tmux, screen),
// which passes questions on only when asked to.
bool inside_multiplexer(const char* const* environment);
