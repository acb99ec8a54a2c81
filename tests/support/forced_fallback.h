// The decoder's forced fallback (lzw_force_fallback), on for the life of
// the object and off again on every way out of a test.
#pragma once

#include "lzw/lzw.h"

class ForcedFallback {
public:
    explicit ForcedFallback(bool on) { lzw_force_fallback(on); }
    ~ForcedFallback() { lzw_force_fallback(false); }
    ForcedFallback(const ForcedFallback&) = delete;
    ForcedFallback& operator=(const ForcedFallback&) = delete;
};
