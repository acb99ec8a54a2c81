// Pixels from inside tmux. tmux (3.3 and later) hands a string
// "ESC P tmux; ... ESC \", every ESC inside doubled, on to the terminal it
// runs in where its option allow-passthrough is on, and drops it without
// a trace where it is off (its default). Questions sent so are answered by
// that outer terminal, and the answers come back to the pane. The outer
// terminal's cursor stands where tmux last put it, at the cursor of the
// pane the user types in: asked where it is, it tells where the pane is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/backend.h"

// Whether the environment names tmux (and no screen around or inside it).
bool inside_tmux(const char* const* environment);

// Questions tmux answers itself: its cursor in the pane and its device
// attributes (asked with the cursor, as for TerminalSession::ask). tmux
// throws away what is passed through while the pane waits to be redrawn,
// as it does right after the switch to the alternate screen; asked after
// the switch, it answers once it has redrawn the pane.
constexpr std::string_view TMUX_QUESTIONS = "\x1b[6n\x1b[c";

// `bytes` wrapped for tmux to pass on.
std::string tmux_passthrough(std::string_view bytes);

// The questions for the outer terminal, wrapped: its cursor, its cell
// size, its name and secondary attributes (which tell how it reads
// colours), then its device attributes, which tell whether it draws
// sixels (asked with the cursor). No kitty question: kitty's pictures
// would need placeholders to stay in a pane.
std::string outer_terminal_questions();

// Where the pane's first cell is on the outer terminal's screen, 0-based.
struct PaneOrigin {
    int column = 0;
    int row = 0;
};

// The pane's origin from tmux's answer to TMUX_QUESTIONS and the outer
// terminal's to its questions, asked with nothing moving the cursor
// between: the outer cursor stands at the pane's. None where a cursor is
// missing or the outer one is above or left of the pane's.
std::optional<PaneOrigin> pane_origin(const TerminalReport& tmux, const TerminalReport& outer);

// The outer terminal asked what it can draw, the way tmux cannot drop:
// after an answer of tmux's own.
TerminalReport ask_through_tmux(TerminalSession& session, int milliseconds);

// tmux 3.3 throws away what it would write to a terminal that already
// has more than 8 bytes a cell of its screen waiting (and redraws it
// later), so the picture is passed through in parts, each one image of
// at most `part_bytes` where a sixel band fits, each followed by a
// question whose answer tells that the terminal has taken it.
std::size_t passthrough_part_bytes(const TerminalSize& size);

// The picture in sixels for the outer terminal, its box's first cell at
// (column, row) there, 0-based: each part wrapped, one image of some of
// the rows of a cell row of the box with the move to that row first.
std::vector<std::string> passthrough_sixels(const IndexedPicture& picture, const PixelLayout& layout,
                                            int column, int row, std::size_t part_bytes,
                                            PercentReading percents = PercentReading::USUAL);

// Draws the picture in sixels over the pane of `size`, centred, passed
// through part by part. Where the pane's origin is not known, the pane is
// cleared and its cursor put at the picture's first cell; once tmux has
// answered a question of its own (it has redrawn the pane and moved the
// outer cursor there by then), the outer terminal is asked where its
// cursor is. False where the pane has no room for pixels or the outer
// terminal does not answer.
bool draw_through_tmux(TerminalSession& session, const IndexedPicture& picture, const TerminalSize& size,
                       PercentReading percents = PercentReading::USUAL,
                       std::optional<PaneOrigin> pane = std::nullopt);
