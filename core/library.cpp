// Functions of the libraries the displays load while the program runs.
#include <dlfcn.h>

#include "core/core.h"

bool find_library_function(void* library, const char* name, void*& function)
{
    function = dlsym(library, name);
    return function != nullptr;
}
