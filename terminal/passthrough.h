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

#include "terminal/backend.h"

// Whether the environment names tmux (and no screen around or inside it).
bool inside_tmux(const char* const* environment);

// `bytes` wrapped for tmux to pass on.
std::string tmux_passthrough(std::string_view bytes);

// The questions for the outer terminal, wrapped: its cell size, then its
// device attributes, which tell whether it draws sixels. No kitty
// question: kitty's pictures would need placeholders to stay in a pane.
std::string outer_terminal_questions();

// tmux drops a string of more than 1 MiB: the picture is passed through
// in parts of at most this many bytes.
constexpr std::size_t PASSTHROUGH_PART_BYTES = 512 * 1024;

// The picture in sixels for the outer terminal, its box's first cell at
// (column, row) there, 0-based: one image per cell row of the box (more
// where one would be too long for tmux), each wrapped with the move to
// its row.
std::string passthrough_sixels(const IndexedPicture& picture, const PixelLayout& layout, int column,
                               int row);

// Draws the picture in sixels over the pane of `size`, centred: the pane
// cleared and its cursor put at the picture's first cell; once tmux has
// answered a question of its own (it has moved the outer cursor there by
// then), the outer terminal asked where its cursor is, and the picture
// passed through to that place. False where the pane has no room for
// pixels or the outer terminal does not answer.
bool draw_through_tmux(TerminalSession& session, const IndexedPicture& picture, const TerminalSize& size);
