// The questions put to the terminal and the reading of its answers.
#include "terminal/query.h"

#include <charconv>
#include <vector>

namespace {

constexpr char ESC = '\x1b';
// The longest control sequence answer taken for one; anything longer is keys.
constexpr std::size_t LONGEST_SEQUENCE = 64;
// The longest graphics answer (an error message) taken for one.
constexpr std::size_t LONGEST_STRING = 512;

constexpr std::string_view STRING_END = "\x1b\\";

// The numbers of a control sequence's parameters, -1 for an empty one.
std::vector<int> parameters(std::string_view text)
{
    std::vector<int> out;
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(text.find(';', start), text.size());
        int value = -1;
        std::from_chars(text.data() + start, text.data() + end, value);
        out.push_back(value);
        if (end == text.size()) return out;
        start = end + 1;
    }
}

bool is_parameter_byte(char c)
{
    return (c >= '0' && c <= '9') || c == ';' || c == '?';
}

// A control sequence answer: device attributes (CSI ? ... c), a size
// (CSI 4 ; h ; w t, CSI 6 ; h ; w t) or the cursor's place (CSI r ; c R).
int control_answer_length(std::string_view held)
{
    std::size_t i = 2;
    while (i < held.size() && is_parameter_byte(held[i])) ++i;
    if (i == held.size()) return held.size() < LONGEST_SEQUENCE ? 0 : -1;
    const std::string_view body = held.substr(2, i - 2);
    if (held[i] == 'c' && body.starts_with('?')) return static_cast<int>(i + 1);
    if (held[i] == 't' && (body.starts_with("4;") || body.starts_with("6;")))
        return static_cast<int>(i + 1);
    if (held[i] == 'R' && !body.empty() && body.find('?') == std::string_view::npos) return static_cast<int>(i + 1);
    return -1;
}

// A graphics answer: ESC _ G ... ESC backslash.
int graphics_answer_length(std::string_view held)
{
    if (held.size() > 2 && held[2] != 'G') return -1;
    const std::size_t end = held.find(STRING_END, 2);
    if (end != std::string_view::npos) return static_cast<int>(end + STRING_END.size());
    return held.size() < LONGEST_STRING ? 0 : -1;
}

}  // namespace

std::string terminal_questions(bool ask_pixel_size)
{
    std::string out = ask_pixel_size ? "\x1b[14t" : "";
    out += "\x1b[16t";
    out += "\x1b_Gi=" + std::to_string(KITTY_QUERY_ID) + ",s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
    out += "\x1b[c";
    return out;
}

std::string ReplyReader::take(std::string_view bytes)
{
    std::string keys;
    for (char c : bytes) {
        if (held_.empty() && c != ESC) {
            keys += c;
            continue;
        }
        held_ += c;
        // An answer found is recorded; a start that cannot be one is a key,
        // and the bytes after its first are looked at again.
        for (;;) {
            const int length = answer_length();
            if (length > 0) {
                record(held_);
                held_.clear();
            } else if (length < 0) {
                keys += held_[0];
                const std::string rest = held_.substr(1);
                held_.clear();
                const std::size_t escape = rest.find(ESC);
                keys += rest.substr(0, escape);
                if (escape != std::string::npos) {
                    held_ = rest.substr(escape);
                    continue;
                }
            }
            break;
        }
    }
    return keys;
}

std::string ReplyReader::flush()
{
    std::string out;
    out.swap(held_);
    return out;
}

int ReplyReader::answer_length() const
{
    if (held_.size() < 2) return 0;
    if (held_[1] == '[') return control_answer_length(held_);
    if (held_[1] == '_') return graphics_answer_length(held_);
    return -1;
}

void ReplyReader::record(std::string_view answer)
{
    if (answer[1] == '_') {
        const std::string id = "i=" + std::to_string(KITTY_QUERY_ID) + ";";
        const std::size_t at = answer.find(id);
        if (at != std::string_view::npos && answer.substr(at + id.size()).starts_with("OK"))
            report_.kitty = true;
        return;
    }
    const char final_byte = answer.back();
    const std::string_view body = answer.substr(2, answer.size() - 3);
    if (final_byte == 'c') {
        const std::vector<int> values = parameters(body.substr(1));
        report_.answered = true;
        ++attribute_answers_;
        for (std::size_t i = 1; i < values.size(); ++i) report_.sixels |= values[i] == 4;
        return;
    }
    const std::vector<int> values = parameters(body);
    if (final_byte == 'R') {
        if (values.size() != 2 || values[0] <= 0 || values[1] <= 0) return;
        report_.cursor_row = values[0];
        report_.cursor_column = values[1];
        return;
    }
    if (values.size() != 3 || values[1] <= 0 || values[2] <= 0) return;
    if (values[0] == 4) {
        report_.pixel_height = values[1];
        report_.pixel_width = values[2];
    } else {
        report_.cell_height = values[1];
        report_.cell_width = values[2];
    }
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
