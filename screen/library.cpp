// A display's library, loaded on first use.
#include <dlfcn.h>

#include "screen/screen.h"

bool DisplayLibrary::load(bool (*find_all)(void* handle))
{
    if (tried_) return loaded_;
    tried_ = true;
    // RTLD_NOW makes an unresolved symbol fail here rather than at a later call.
    void* handle = dlopen(name_, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    if (!find_all(handle)) {
        // Addresses find_all already looked up must not be used after this.
        dlclose(handle);
        return false;
    }
    loaded_ = true;
    return true;
}
