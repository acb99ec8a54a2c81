// The questions put to the terminal and the reading of its answers.
#include "terminal/query.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <vector>

namespace {

constexpr char ESC = '\x1b';
constexpr char BEL = '\x07';
// The lead byte of the C1 controls in UTF-8 (U+0080 to U+009F), and ST
// among the C1 controls.
constexpr unsigned char UTF8_C1_LEAD = 0xC2;
constexpr unsigned char C1_STRING_TERMINATOR = 0x9C;
// The longest control sequence and string kept; a longer one is no answer
// to our questions and is dropped whole.
constexpr std::size_t LONGEST_CONTROL = 1024;
constexpr std::size_t LONGEST_STRING = 512;

// The numbers of a control sequence's parameters, -1 for an empty one;
// false where one is not a plain decimal number in an int.
bool parameters(std::string_view text, std::vector<int>& out)
{
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(text.find(';', start), text.size());
        int value = -1;
        if (end > start) {
            const auto [stop, error] = std::from_chars(text.data() + start, text.data() + end, value);
            if (error != std::errc() || stop != text.data() + end || value < 0) return false;
        }
        out.push_back(value);
        if (end == text.size()) return true;
        start = end + 1;
    }
}

// What a key's control sequence holds before its final byte: numbers and
// their separators, nothing else.
bool key_parameters(std::string_view body)
{
    return body.find_first_not_of("0123456789;:") == std::string_view::npos;
}

// The final bytes of keys' control sequences: arrows, home and end, F1 to
// F4, back tab, the keys numbered before ~, kitty's keys (u), and rxvt's
// shifted arrows and keys with control (^) or control and shift (@).
// Reports end in others (t, c, n, x, R with a private marker, y).
bool key_final(char c)
{
    return std::string_view("ABCDEFGHPQRSZ~uabcd^@").find(c) != std::string_view::npos;
}

bool is_string_introducer(char c)
{
    return c == '_' || c == ']' || c == 'P' || c == 'X' || c == '^';
}

bool is_c1(unsigned char byte)
{
    return byte >= 0x80 && byte <= 0x9F;
}

// The family a terminal's name (XTVERSION's answer) tells: its first word,
// before the version in brackets or after a space.
TerminalFamily family_named(std::string_view name)
{
    const std::string_view word = name.substr(0, std::min(name.find_first_of("( "), name.size()));
    if (word == "XTerm") return TerminalFamily::XTERM;
    if (word == "mlterm") return TerminalFamily::MLTERM;
    if (word == "foot") return TerminalFamily::FOOT;
    if (word == "Konsole") return TerminalFamily::KONSOLE;
    return TerminalFamily::OTHER;
}

// A size answered, both numbers in 1..most; else none.
bool take_size(const std::vector<int>& values, int most, int& height, int& width)
{
    if (values[1] < 1 || values[1] > most || values[2] < 1 || values[2] > most) return false;
    height = values[1];
    width = values[2];
    return true;
}

}  // namespace

std::string terminal_questions(bool ask_pixel_size)
{
    std::string out = ask_pixel_size ? "\x1b[14t" : "";
    out += "\x1b[16t";
    out += "\x1b_Gi=" + std::to_string(KITTY_QUERY_ID) + ",s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
    out += TERMINAL_NAME_QUESTIONS;
    out += "\x1b[c";
    return out;
}

std::string ReplyReader::take(std::string_view bytes)
{
    std::string keys;
    for (char c : bytes) step(c, keys);
    return keys;
}

std::string ReplyReader::flush()
{
    std::string keys;
    if (!holding_answer()) keys = held_;
    if (state_ == State::STRING_ESCAPE && keys.size() == 2) keys += ESC;
    reset();
    continuation_ = 0;
    return keys;
}

// What a C1 control begins is an answer: no key is cut short so.
bool ReplyReader::holding_answer() const
{
    if (!sent_introducer_.empty()) return true;
    if (held_.size() <= 2) return false;
    if (state_ == State::CONTROL) return overlong_ || !key_parameters(std::string_view(held_).substr(2));
    return state_ == State::STRING || state_ == State::STRING_ESCAPE;
}

// One byte on from where the reader stands. NUL is padding (a serial
// line's, or a slow terminal's) wherever it comes, and never a key.
void ReplyReader::step(char c, std::string& keys)
{
    if (c == '\0') return;
    switch (state_) {
    case State::NONE:
        plain_byte(c, keys);
        return;
    case State::UTF8_C1:
        utf8_c1_byte(c, keys);
        return;
    case State::ESCAPE:
        if (c == '[' || c == 'O' || is_string_introducer(c)) {
            held_ += c;
            state_ = c == '[' ? State::CONTROL : c == 'O' ? State::SINGLE_SHIFT : State::STRING;
        } else if (c == ESC) {
            keys += ESC;  // a lone ESC, and the next sequence begins
        } else {
            keys += held_ + c;  // Alt and a key
            reset();
        }
        return;
    case State::SINGLE_SHIFT:  // ESC O and a letter: a function key or the keypad's
        keys += held_as_sent();
        reset();
        if (c >= 0x20 && c <= 0x7e)
            keys += c;
        else
            step(c, keys);
        return;
    case State::CONTROL:
        control_byte(c, keys);
        return;
    case State::STRING:
    case State::STRING_ESCAPE:
    case State::STRING_UTF8:
        string_byte(c, keys);
        return;
    }
}

// Outside a sequence: keys, but for ESC and the C1 controls, which begin
// sequences (or are dropped, where they begin none of ours), and the rest
// of a key's UTF-8 character, which is the key's.
void ReplyReader::plain_byte(char c, std::string& keys)
{
    const auto byte = static_cast<unsigned char>(c);
    if (continuation_ > 0 && byte >= 0x80 && byte <= 0xBF) {
        keys += c;
        --continuation_;
        return;
    }
    continuation_ = 0;
    if (c == ESC) {
        begin(State::ESCAPE, c);
    } else if (byte == UTF8_C1_LEAD) {
        begin(State::UTF8_C1, c);
    } else if (is_c1(byte)) {
        begin_c1(byte, std::string(1, c));
    } else {
        keys += c;
        continuation_ = byte >= 0xF0 && byte <= 0xF4   ? 3
                        : byte >= 0xE0 && byte <= 0xEF ? 2
                        : byte >= 0xC3 && byte <= 0xDF ? 1
                                                       : 0;
    }
}

// After 0xC2: a C1 control in UTF-8, or a key's character.
void ReplyReader::utf8_c1_byte(char c, std::string& keys)
{
    const auto byte = static_cast<unsigned char>(c);
    reset();
    if (is_c1(byte)) {
        begin_c1(byte, std::string{static_cast<char>(UTF8_C1_LEAD), c});
        return;
    }
    keys += static_cast<char>(UTF8_C1_LEAD);
    if (byte >= 0xA0 && byte <= 0xBF)
        keys += c;
    else
        step(c, keys);
}

// A C1 control, in one byte or in UTF-8 (`sent`), begins what ESC and the
// byte 0x40 below it begin: 0x9B a control sequence, 0x90, 0x9D, 0x9F,
// 0x98 and 0x9E strings, 0x8F a single shift. It is held in that 7-bit
// form. Any other C1 control is dropped: no key sends one.
void ReplyReader::begin_c1(unsigned char byte, std::string sent)
{
    const char equivalent = static_cast<char>(byte - 0x40);
    if (equivalent != '[' && equivalent != 'O' && !is_string_introducer(equivalent)) return;
    begin(equivalent == '[' ? State::CONTROL : equivalent == 'O' ? State::SINGLE_SHIFT : State::STRING, ESC);
    held_ += equivalent;
    sent_introducer_ = std::move(sent);
}

std::string ReplyReader::held_as_sent() const
{
    return sent_introducer_.empty() ? held_ : sent_introducer_ + held_.substr(2);
}

// Parameter and intermediate bytes go on, a final byte ends the sequence,
// anything else breaks it off.
void ReplyReader::control_byte(char c, std::string& keys)
{
    if (c >= 0x20 && c <= 0x3f) {
        if (held_.size() < LONGEST_CONTROL)
            held_ += c;
        else
            overlong_ = true;
        return;
    }
    if (c >= 0x40 && c <= 0x7e) {
        held_ += c;
        const std::string_view body = std::string_view(held_).substr(2, held_.size() - 3);
        // One past the bound is no answer to ours, and no key.
        if (!overlong_ && c == 'R' && cursor_asked_ && record_cursor(body))
            cursor_asked_ = false;
        else if (!overlong_ && key_parameters(body) && key_final(c))
            keys += held_as_sent();
        else if (!overlong_)
            record_control();
        reset();
        return;
    }
    if (held_.size() == 2 && sent_introducer_.empty()) keys += held_;  // Alt and [
    reset();
    step(c, keys);
}

// A string runs to ST or BEL; another ESC breaks it off. ST is ESC
// backslash, and also ST in the form the string began in: 0x9C after a
// one-byte C1 introducer, 0xC2 0x9C after one in UTF-8 (elsewhere 0x9C
// may be part of a character).
void ReplyReader::string_byte(char c, std::string& keys)
{
    const auto byte = static_cast<unsigned char>(c);
    if (state_ == State::STRING_ESCAPE) {
        if (c == '\\') return end_string();
        if (held_.size() == 2 && sent_introducer_.empty()) keys += held_;  // Alt and the introducer
        begin(State::ESCAPE, ESC);
        step(c, keys);
        return;
    }
    if (state_ == State::STRING_UTF8) {
        state_ = State::STRING;
        if (byte == C1_STRING_TERMINATOR) return end_string();
        add_to_string(static_cast<char>(UTF8_C1_LEAD));
    }
    if (c == ESC) {
        state_ = State::STRING_ESCAPE;
    } else if (c == BEL || (byte == C1_STRING_TERMINATOR && sent_introducer_.size() == 1)) {
        end_string();
    } else if (byte == UTF8_C1_LEAD && sent_introducer_.size() == 2) {
        state_ = State::STRING_UTF8;
    } else {
        add_to_string(c);
    }
}

void ReplyReader::add_to_string(char c)
{
    if (held_.size() < LONGEST_STRING)
        held_ += c;
    else
        overlong_ = true;
}

void ReplyReader::end_string()
{
    record_string();
    reset();
}

void ReplyReader::begin(State state, char c)
{
    reset();
    state_ = state;
    held_ += c;
}

void ReplyReader::reset()
{
    state_ = State::NONE;
    held_.clear();
    sent_introducer_.clear();
    overlong_ = false;
}

// Device attributes (CSI ? ... c) and the sizes asked (CSI 4 ; h ; w t,
// CSI 6 ; h ; w t), each only where well formed and in bounds.
void ReplyReader::record_control()
{
    const char final_byte = held_.back();
    const std::string_view body = std::string_view(held_).substr(2, held_.size() - 3);
    std::vector<int> values;
    if (final_byte == 'c' && body.starts_with('>')) {
        record_secondary_attributes(body.substr(1));
        return;
    }
    if (final_byte == 'c' && body.starts_with('?')) {
        if (!parameters(body.substr(1), values)) return;
        report_.answered = true;
        ++attribute_answers_;
        for (std::size_t i = 1; i < values.size(); ++i) report_.sixels |= values[i] == 4;
        return;
    }
    if (final_byte != 't' || !parameters(body, values) || values.size() != 3) return;
    if (values[0] == 4)
        take_size(values, MOST_PIXELS, report_.pixel_height, report_.pixel_width);
    else if (values[0] == 6)
        take_size(values, MOST_CELL_PIXELS, report_.cell_height, report_.cell_width);
}

// The secondary device attributes (CSI > type ; version ; 0 c), which
// tell only mlterm, and only where no name was given: it answers as VT320
// at xterm's patch 279, and no XTVERSION.
void ReplyReader::record_secondary_attributes(std::string_view body)
{
    std::vector<int> values;
    if (!parameters(body, values) || report_.family != TerminalFamily::UNKNOWN) return;
    if (values == std::vector<int>{24, 279, 0}) report_.family = TerminalFamily::MLTERM;
}

// The cursor's place (CSI row ; column R), both in 1..MOST_CELLS.
bool ReplyReader::record_cursor(std::string_view body)
{
    std::vector<int> values;
    return parameters(body, values) && values.size() == 2 &&
           take_size({0, values[0], values[1]}, MOST_CELLS, report_.cursor_row, report_.cursor_column);
}

void ReplyReader::expect_cursor(bool asked)
{
    cursor_asked_ = asked;
    if (asked) report_.cursor_row = report_.cursor_column = 0;
}

// The kitty graphics answer: ESC _ G, its keys (the query's id among
// them), ';', and OK; or the terminal's name: ESC P > | and the name.
void ReplyReader::record_string()
{
    if (overlong_ || held_.size() < 3) return;
    if (held_[1] == 'P' && held_[2] == '>') {
        if (held_.size() > 3 && held_[3] == '|') record_name(std::string_view(held_).substr(4));
        return;
    }
    if (held_[1] != '_' || held_[2] != 'G') return;
    const std::string_view body = std::string_view(held_).substr(3);
    const std::size_t split = body.find(';');
    if (split == std::string_view::npos || body.substr(split + 1) != "OK") return;
    const std::string id = "i=" + std::to_string(KITTY_QUERY_ID);
    for (std::string_view keys = body.substr(0, split);;) {
        const std::size_t comma = std::min(keys.find(','), keys.size());
        if (keys.substr(0, comma) == id) report_.kitty = true;
        if (comma == keys.size()) return;
        keys.remove_prefix(comma + 1);
    }
}

// A name of printable characters, not empty.
void ReplyReader::record_name(std::string_view name)
{
    const auto printable = [](char c) { return c >= 0x20 && c <= 0x7e; };
    if (name.empty() || !std::all_of(name.begin(), name.end(), printable)) return;
    report_.family = family_named(name);
}

std::string_view environment_value(const char* const* environment, std::string_view name)
{
    for (const char* const* entry = environment; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        if (text.size() > name.size() && text.substr(0, name.size()) == name &&
            text[name.size()] == '=')
            return text.substr(name.size() + 1);
    }
    return {};
}

bool inside_multiplexer(const char* const* environment)
{
    const std::string_view term = environment_value(environment, "TERM");
    return !environment_value(environment, "TMUX").empty() ||
           !environment_value(environment, "STY").empty() || term.starts_with("screen") ||
           term.starts_with("tmux");
}
