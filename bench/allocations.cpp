/*
 * Replaces the global operator new and delete so that C++ heap use can be measured; direct calls
 * of malloc go uncounted. The forms of new end in allocate and those of delete in release, which
 * keep the shared counters. A measurement brackets the code between start_counting_allocations and
 * allocation_count.
 */
#include "bench/allocations.h"

#include <cstdlib>
#include <new>

namespace {

// What the replaced operator new has seen since counting started. Every
// block carries its size in a header so that delete can count it off.
long allocations = 0;
std::size_t live = 0;
std::size_t peak = 0;
std::size_t live_at_start = 0;

// One full alignment unit, so that the pointer past the header is still aligned for any ordinary
// type, as malloc's own is.
constexpr std::size_t HEADER = alignof(std::max_align_t);

void* allocate(std::size_t size) noexcept
{
    auto* block = static_cast<unsigned char*>(std::malloc(size + HEADER));
    if (!block) return nullptr;
    *reinterpret_cast<std::size_t*>(block) = size;
    ++allocations;
    live += size;
    if (live > peak) peak = live;
    return block + HEADER;
}

void release(void* pointer) noexcept
{
    if (!pointer) return;
    unsigned char* block = static_cast<unsigned char*>(pointer) - HEADER;
    live -= *reinterpret_cast<std::size_t*>(block);
    std::free(block);
}

}  // namespace

namespace bench {

void start_counting_allocations()
{
    allocations = 0;
    live_at_start = live;
    // Starting the peak at the current live total measures only growth: with 1000 bytes live,
    // allocating 300, freeing them and allocating 200 gives a peak of 1300, reported as 300 with 2
    // allocations.
    peak = live;
}

AllocationCount allocation_count()
{
    return {allocations, peak - live_at_start};
}

}  // namespace bench

void* operator new(std::size_t size)
{
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void operator delete(void* p) noexcept
{
    release(p);
}
void operator delete[](void* p) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    release(p);
}
