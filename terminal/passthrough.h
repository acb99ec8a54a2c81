// Pixels from inside tmux. tmux (3.3 and later) hands a string
// "ESC P tmux; ... ESC \", every ESC inside doubled, on to the terminal it
// runs in where its option allow-passthrough is on, and drops it without
// a trace where it is off (its default). Questions sent so are answered by
// that outer terminal, and the answers come back to the pane. The outer
// terminal's cursor stands where tmux last put it, at the cursor of the
// pane the user types in: asked where it is, it tells where the pane is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "terminal/backend.h"

// Whether the environment names tmux (and no screen around or inside it).
bool inside_tmux(const char* const* environment);

// `bytes` wrapped for tmux to pass on.
std::string tmux_passthrough(std::string_view bytes);

// The questions for the outer terminal, wrapped: its cell size, its name
// and secondary attributes (which tell how it reads colours), then its
// device attributes, which tell whether it draws sixels. No kitty
// question: kitty's pictures would need placeholders to stay in a pane.
std::string outer_terminal_questions();

// The outer terminal asked what it can draw. tmux throws away what is
// passed through while the pane waits to be redrawn (as it does right
// after the alternate screen is entered), so tmux is asked a question of
// its own first: once it answers, it has redrawn the pane.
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

// Draws the picture in sixels over the pane of `size`, centred: the pane
// cleared and its cursor put at the picture's first cell; once tmux has
// answered a question of its own (it has redrawn the pane and moved the
// outer cursor there by then), the outer terminal asked where its cursor is, and the picture
// passed through to that place, part by part. False where the pane has no room for
// pixels or the outer terminal does not answer.
bool draw_through_tmux(TerminalSession& session, const IndexedPicture& picture, const TerminalSize& size,
                       PercentReading percents = PercentReading::USUAL);
