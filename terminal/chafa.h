// libchafa, loaded while the program runs and only where the terminal
// display needs it: to look a terminal up by name in chafa's database and
// to draw the picture in symbols. A run in a window never maps it, nor the
// GLib behind it.
//
// chafa's headers give the types and the signatures; the functions are
// found in the loaded library by name, all of them listed once below.
#pragma once

#include <memory>

#include <chafa.h>

// Every function used, as (prefix, name): chafa's own, and GLib's one for
// chafa's printed text, which the lookup finds through chafa's dependencies.
#define TGVIEW_CHAFA_FUNCTIONS(X)                      \
    X(chafa_, term_db_get_default)                     \
    X(chafa_, term_db_detect)                          \
    X(chafa_, term_db_get_fallback_info)               \
    X(chafa_, term_info_supplement)                    \
    X(chafa_, term_info_have_seq)                      \
    X(chafa_, term_info_unref)                         \
    X(chafa_, symbol_map_new)                          \
    X(chafa_, symbol_map_add_by_tags)                  \
    X(chafa_, symbol_map_unref)                        \
    X(chafa_, canvas_config_new)                       \
    X(chafa_, canvas_config_set_canvas_mode)           \
    X(chafa_, canvas_config_set_dither_mode)           \
    X(chafa_, canvas_config_set_preprocessing_enabled) \
    X(chafa_, canvas_config_set_color_space)           \
    X(chafa_, canvas_config_set_pixel_mode)            \
    X(chafa_, canvas_config_set_geometry)              \
    X(chafa_, canvas_config_set_symbol_map)            \
    X(chafa_, canvas_config_unref)                     \
    X(chafa_, canvas_new)                              \
    X(chafa_, canvas_draw_all_pixels)                  \
    X(chafa_, canvas_print)                            \
    X(chafa_, canvas_unref)                            \
    X(chafa_, set_n_threads)                           \
    X(g_, string_free)

// The functions, each named without its prefix: chafa.canvas_new for
// chafa_canvas_new. The pointer types come from the declarations.
struct ChafaFunctions {
#define TGVIEW_CHAFA_POINTER(prefix, name) decltype(&prefix##name) name = nullptr;
    TGVIEW_CHAFA_FUNCTIONS(TGVIEW_CHAFA_POINTER)
#undef TGVIEW_CHAFA_POINTER
};

// libchafa's functions, the library loaded on the first call (from any
// thread: others wait for that load); nullptr
// where it cannot be loaded or lacks any of them (and then on every later
// call too). Nothing is printed either way. The library stays loaded
// until the process ends.
const ChafaFunctions* chafa_functions();

// Owners of chafa's and GLib's reference-counted objects, released through
// the loaded library's functions.
struct ChafaRelease {
    const ChafaFunctions* chafa = nullptr;
    void operator()(ChafaTermInfo* info) const { chafa->term_info_unref(info); }
    void operator()(ChafaCanvasConfig* config) const { chafa->canvas_config_unref(config); }
    void operator()(ChafaCanvas* canvas) const { chafa->canvas_unref(canvas); }
    void operator()(ChafaSymbolMap* map) const { chafa->symbol_map_unref(map); }
    void operator()(GString* text) const { chafa->string_free(text, TRUE); }
};
template <typename T>
using ChafaOwned = std::unique_ptr<T, ChafaRelease>;

template <typename T>
ChafaOwned<T> chafa_own(const ChafaFunctions& chafa, T* object)
{
    return ChafaOwned<T>(object, ChafaRelease{&chafa});
}
