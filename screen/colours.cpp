// The palette as the DAC holds it, widened to 8 bits.
#include "display/display.h"
#include "screen/screen.h"

namespace {

// The DAC's components are 6 bits wide.
constexpr int DAC_MASK = 0x3f;

std::uint8_t widened(int component)
{
    return static_cast<std::uint8_t>(widen_dac_component(component & DAC_MASK));
}

}  // namespace

Rgb dac_colour(int red, int green, int blue)
{
    return {widened(red), widened(green), widened(blue)};
}

void set_dac_entry(Colours& colours, int index, int red, int green, int blue)
{
    if (index < 0 || index >= PALETTE_SIZE) return;
    colours[static_cast<std::size_t>(index)] = dac_colour(red, green, blue);
}
