// show_picture's operations and their order, over a recording backend.
#include <gtest/gtest.h>

#include <cstdint>
#include <variant>
#include <vector>

#include "display/display.h"
#include "gif/gif.h"

namespace {

// The operations are kept as plain values, so the test can compare the whole sequence after the
// call has returned; the two without members carry nothing but their place in the log.
struct GetMode {};
struct SetMode {
    int mode;
};
struct DacEntry {
    int index, red, green, blue;
};
// Holds the frame by value, so the log keeps the pixels as they were at the moment of the call.
struct Copy {
    FrameBuffer frame;
};
struct WaitKey {};
using Operation = std::variant<GetMode, SetMode, DacEntry, Copy, WaitKey>;

// Records every operation, reporting `mode` as the one in force.
class Recorder final : public DisplayOperations {
public:
    explicit Recorder(int mode) : mode_(mode) {}
    int get_video_mode() override
    {
        log.emplace_back(GetMode{});
        // The answer stays the same after set_video_mode, since only the log notes a change.
        return mode_;
    }
    void set_video_mode(int mode) override { log.emplace_back(SetMode{mode}); }
    void write_dac_entry(int index, int red, int green, int blue) override
    {
        log.emplace_back(DacEntry{index, red, green, blue});
    }
    void copy_to_video_memory(const FrameBuffer& frame) override { log.emplace_back(Copy{frame}); }
    void wait_for_key() override { log.emplace_back(WaitKey{}); }

    std::vector<Operation> log;

private:
    int mode_;
};

// A component with every pair of low bits, and the edges 255, 4 and 3.
std::uint8_t component(std::size_t index, std::size_t shift)
{
    // For index 2 the three shifts give 74, 175 and 276 & 0xFF = 20, so swapped colour channels
    // show up.
    return static_cast<std::uint8_t>((index * 37 + shift * 101) & 0xFF);
}

TEST(DisplayOrder, ModeThenPaletteInIndexOrderThenFrameThenKeyThenSavedMode)
{
    auto frame = std::make_unique<FrameBuffer>();
    // The added row number sets rows apart: pixel 0 is 0, and pixel 320, the start of the next
    // row, is 2241 & 0xFF = 193.
    for (std::size_t i = 0; i < frame->pixels.size(); ++i) frame->pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 320);
    // show_picture_on takes no frame, so the buffer has to be set before the call.
    use_frame_buffer(frame.get());
    Palette& colours = palette();
    for (std::size_t i = 0; i < PALETTE_SIZE; ++i) {
        colours.red[i] = component(i, 0);
        colours.green[i] = component(i, 1);
        colours.blue[i] = component(i, 2);
    }
    colours.red[1] = 255;
    colours.green[1] = 4;
    colours.blue[1] = 3;

    const int saved_mode = 0x07;  // any mode the machine was in before
    Recorder recorder(saved_mode);
    show_picture_on(recorder);

    const std::vector<Operation>& log = recorder.log;
    // Fatal, because the fixed positions used below would otherwise run past the end of the log.
    ASSERT_EQ(log.size(), 2 + PALETTE_SIZE + 3u);
    EXPECT_TRUE(std::holds_alternative<GetMode>(log[0]));
    ASSERT_TRUE(std::holds_alternative<SetMode>(log[1]));
    EXPECT_EQ(std::get<SetMode>(log[1]).mode, VIDEO_MODE_13H);
    for (std::size_t i = 0; i < PALETTE_SIZE; ++i) {
        ASSERT_TRUE(std::holds_alternative<DacEntry>(log[2 + i])) << "operation " << 2 + i;
        const DacEntry& entry = std::get<DacEntry>(log[2 + i]);
        EXPECT_EQ(entry.index, static_cast<int>(i));
        EXPECT_EQ(entry.red, colours.red[i] >> 2) << "entry " << i;
        EXPECT_EQ(entry.green, colours.green[i] >> 2) << "entry " << i;
        EXPECT_EQ(entry.blue, colours.blue[i] >> 2) << "entry " << i;
    }
    // Palette entries start at log[2], so log[3] is entry 1: 255 >> 2 is 63, 4 >> 2 is 1 and 3 >>
    // 2 is 0.
    const DacEntry& edges = std::get<DacEntry>(log[3]);
    EXPECT_EQ(edges.red, 63);
    EXPECT_EQ(edges.green, 1);
    EXPECT_EQ(edges.blue, 0);

    const std::size_t copy = 2 + PALETTE_SIZE;
    ASSERT_TRUE(std::holds_alternative<Copy>(log[copy]));
    EXPECT_TRUE(std::get<Copy>(log[copy]).frame.pixels == frame->pixels);
    EXPECT_TRUE(std::holds_alternative<WaitKey>(log[copy + 1]));
    ASSERT_TRUE(std::holds_alternative<SetMode>(log[copy + 2]));
    EXPECT_EQ(std::get<SetMode>(log[copy + 2]).mode, saved_mode);
}

TEST(DisplayOrder, DacComponentsWidenByBitReplication)
{
    // The top two of the six bits fill the low end: 48 gives 192 | 3 = 195, while 11 has neither
    // bit set and gives 44.
    const int cases[][2] = {{0, 0}, {63, 255}, {11, 44}, {48, 195}, {1, 4}, {16, 65}};
    for (const auto& [six_bit, eight_bit] : cases) EXPECT_EQ(widen_dac_component(six_bit), eight_bit) << six_bit;
}

}  // namespace
