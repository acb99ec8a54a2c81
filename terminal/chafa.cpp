// libchafa loaded on first use, its functions found by name.
#include "terminal/chafa.h"

#include <memory>
#include <mutex>

#include <dlfcn.h>

#include "core/core.h"

namespace {

// The library's name as its package installs it, with the major version
// that the functions' signatures belong to.
constexpr const char* LIBRARY_NAME = "libchafa.so.0";

struct LibraryClose {
    void operator()(void* handle) const { dlclose(handle); }
};
using LibraryHandle = std::unique_ptr<void, LibraryClose>;

// The loaded library, held only once every function was found in it, and
// given back when the process ends.
LibraryHandle library;
// Its functions, valid while `library` is held.
ChafaFunctions functions;
// The load tried once, by the first thread to ask: a library that failed
// once is not tried again.
std::once_flag load_once;

// Every function of the list looked up in the library, and in the
// libraries it depends on.
bool find_all(void* handle, ChafaFunctions& found)
{
    bool all = true;
#define TGVIEW_CHAFA_FIND(prefix, name) all = find_function(handle, #prefix #name, found.name) && all;
    TGVIEW_CHAFA_FUNCTIONS(TGVIEW_CHAFA_FIND)
#undef TGVIEW_CHAFA_FIND
    return all;
}

// The library and its functions, or nothing held where it cannot be
// loaded or any function is missing. dlopen's reason is left unread:
// the display says in its own words that the symbols cannot be drawn.
// Closing the handle leaves the library mapped (as GLib keeps itself):
// chafa's process-wide tables, its terminal database among them, are
// never freed, and unmapping it would turn them into leaks.
void load()
{
    LibraryHandle handle(dlopen(LIBRARY_NAME, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE));
    ChafaFunctions found;
    if (!handle || !find_all(handle.get(), found)) return;
    functions = found;
    library = std::move(handle);
}

}  // namespace

const ChafaFunctions* chafa_functions()
{
    std::call_once(load_once, load);
    return library ? &functions : nullptr;
}
