// The picture in symbols, drawn by libchafa, and chafa's view of the
// terminal the environment names.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "terminal/backend.h"
#include "terminal/chafa.h"

// The terminal the environment names, looked up in chafa's database.
ChafaOwned<ChafaTermInfo> detect_terminal(const ChafaFunctions& chafa, const char* const* environment);

// The picture in symbols as draw_picture() gives it (the screen cleared,
// then each row of the centred box placed and drawn), begun as the object
// is made, on threads of its own, while the caller goes on: even libchafa
// is loaded there.
//
// chafa chooses a symbol and two colours for each cell from its 8x8
// pixels. Those pixels are the frame's own, each the nearest frame pixel,
// so a cell's choice depends on nothing outside it: the box is cut into
// bands of rows, each drawn by a canvas of its own, and the bands' rows
// are the rows one canvas of the whole box would give. One thread for each
// processor the program may run on draws them, each taking the next band
// left as it goes; the threads take no signals.
class SymbolDrawing {
public:
    SymbolDrawing(const IndexedPicture& picture, const TerminalSize& size, const TerminalCapabilities& capabilities,
                  const char* const* environment);
    // Bands not yet begun are left undrawn; those begun are finished first.
    ~SymbolDrawing();
    SymbolDrawing(const SymbolDrawing&) = delete;
    SymbolDrawing& operator=(const SymbolDrawing&) = delete;

    // The whole drawing, once every band is drawn; nothing where libchafa
    // cannot be loaded.
    std::optional<std::string> drawing();

private:
    void lead();
    void draw_bands();

    RgbFrame frame_;                       // the picture in its colours
    CellBox box_;                          // the cells the symbols cover
    TerminalCapabilities capabilities_;    // the colours and symbols used
    const char* const* environment_;       // names the terminal for chafa
    // Set by the lead thread before it starts the others:
    const ChafaFunctions* chafa_ = nullptr;  // libchafa, once loaded
    int count_ = 0;                          // how many bands
    std::vector<std::string> texts_;         // each band's drawing, once drawn
    std::atomic<int> next_{0};               // the next band for a thread to take
    std::vector<std::jthread> workers_;      // the threads the lead started
    std::jthread lead_;  // loads libchafa, starts the others, draws; last, so that it ends first
};
