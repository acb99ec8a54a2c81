// The picture in symbols, drawn by libchafa, and chafa's view of the
// terminal the environment names.
#pragma once

#include <string>

#include "terminal/backend.h"
#include "terminal/chafa.h"

// The terminal the environment names, looked up in chafa's database.
ChafaOwned<ChafaTermInfo> detect_terminal(const ChafaFunctions& chafa, const char* const* environment);

// The frame in symbols over `box` (at least one cell): each of the box's
// rows as the cursor placed at its first cell, then its symbols.
//
// chafa chooses a symbol and two colours for each cell from its 8x8
// pixels. Those pixels are the frame's own, each the nearest frame pixel,
// so a cell's choice depends on nothing outside it: the box is cut into
// bands of rows, drawn side by side by threads of their own (one per
// processor the program may run on, each taking the next band left), each
// band by a canvas of its own, and the bands' rows are the rows one
// canvas of the whole box would give.
std::string draw_symbol_rows(const ChafaFunctions& chafa, const RgbFrame& frame, const CellBox& box,
                             const TerminalCapabilities& capabilities, const char* const* environment);
