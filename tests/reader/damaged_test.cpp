// Damaged files: whatever a file holds, the reader either refuses it with
// the message of what went wrong and status 1, or shows the picture as far
// as it was decoded. It never crashes, hangs, or draws outside the image.
//
// Every file is made by the tests' GIF writer. The table gives each one's
// outcome (have/want); a sweep cuts valid files at every byte offset, once
// as an early end of file and once as a read failure; the recorded fuzzer
// findings in tests/crashers run with their expected outcomes.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "gif/gif.h"
#include "lzw/lzw.h"
#include "tests/support/gif_writer.h"
#include "tests/support/run_gif.h"

namespace {

using gif_writer::Bytes;
using gif_writer::Code;
using gif_writer::Colour;
using gif_writer::GifBuilder;
using gif_writer::image_data;
using gif_writer::Image;
using gif_writer::test_palette;

// ---------------------------------------------------------------------------
// Outcomes

// The messages a run can print, each known by words of its own.
enum class Role {
    NONE,
    HEADER_READ,
    NOT_GIF,
    VERSION_WARNING,
    SCREEN_TOO_LARGE,
    GLOBAL_MAP_READ,
    READ_FAILURE,
    UNEXPECTED_END,
    DESCRIPTOR_READ,
    IMAGE_TOO_LARGE,
    LOCAL_MAP_READ,
    DECODE_FAILURE,
};

const std::map<Role, std::string> ROLE_TEXT = {
    {Role::HEADER_READ, "Cannot read the GIF header"},
    {Role::NOT_GIF, "not a GIF file"},
    {Role::VERSION_WARNING, "a GIF version other than 87a"},
    {Role::SCREEN_TOO_LARGE, "At most 320 x 200"},
    {Role::GLOBAL_MAP_READ, "Cannot read the global colour map"},
    {Role::READ_FAILURE, "Cannot read the GIF file"},
    {Role::UNEXPECTED_END, "The file ends early"},
    {Role::DESCRIPTOR_READ, "Cannot read the image descriptor"},
    {Role::IMAGE_TOO_LARGE, "does not fit inside the picture's screen"},
    {Role::LOCAL_MAP_READ, "Cannot read the image's colour map"},
    {Role::DECODE_FAILURE, "cannot be decoded (error 1)"},
};

bool is_failure(Role role)
{
    return role != Role::NONE && role != Role::VERSION_WARNING && role != Role::UNEXPECTED_END;
}

bool printed(const std::string& output, Role role)
{
    return output.find(ROLE_TEXT.at(role)) != std::string::npos;
}

// How a run must end. SHOWN: the picture is shown, no failure message is
// printed, and `role` is a notice that must be printed (the early-end
// notice is printed exactly when it is named). FAILED: status 1, nothing
// shown, and `role` is the one failure message printed (NONE: the run ends
// without a message, as inside an extension block).
enum class End { SHOWN, FAILED };
struct Want {
    End end;
    Role role;
};

// The frame and palette a shown picture must have.
struct Picture {
    FrameBuffer frame{};
    Palette palette{};
};

std::string first_difference(const GifRun& run, const Picture& want)
{
    for (int i = 0; i < FRAME_SIZE; ++i) {
        const auto at = static_cast<std::size_t>(i);
        if (run.frame.pixels[at] != want.frame.pixels[at])
            return "pixel (" + std::to_string(i % FRAME_WIDTH) + ", " + std::to_string(i / FRAME_WIDTH) + ") is " +
                   std::to_string(run.frame.pixels[at]) + ", want " + std::to_string(want.frame.pixels[at]);
    }
    for (std::size_t i = 0; i < PALETTE_SIZE; ++i)
        if (run.palette.red[i] != want.palette.red[i] || run.palette.green[i] != want.palette.green[i] ||
            run.palette.blue[i] != want.palette.blue[i])
            return "palette entry " + std::to_string(i) + " differs";
    return "";
}

// What is wrong with a run, or "" when it ended as wanted.
std::string mismatch(const GifRun& run, const Want& want, const Picture* picture)
{
    for (const auto& [role, text] : ROLE_TEXT)
        if (is_failure(role) && role != want.role && printed(run.output, role))
            return "printed the message \"" + text + "\"";
    if (want.end == End::FAILED) {
        if (!run.ended || run.status != 1) return "did not end with status 1";
        if (run.shown) return "showed a picture";
        if (want.role != Role::NONE && !printed(run.output, want.role))
            return "did not print \"" + ROLE_TEXT.at(want.role) + "\"";
        return "";
    }
    if (run.ended) return "ended with status " + std::to_string(run.status) + " instead of showing the picture";
    if (!run.shown) return "returned without showing the picture";
    if (printed(run.output, Role::UNEXPECTED_END) != (want.role == Role::UNEXPECTED_END))
        return want.role == Role::UNEXPECTED_END ? "did not print the early-end notice" : "printed the early-end notice";
    if (want.role == Role::VERSION_WARNING && !printed(run.output, want.role)) return "did not warn of the version";
    return picture ? first_difference(run, *picture) : "";
}

// An open file descriptor, closed when it goes.
class Handle {
public:
    explicit Handle(int fd) : fd_(fd) {}
    ~Handle()
    {
        if (fd_ >= 0) close(fd_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A handle that reads `bytes` and then fails with a read error where the
// file would end: a stream socket whose peer closed with data left unread,
// so that the read after the last byte reports a connection reset.
Handle failing_after(const Bytes& bytes)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
    Handle reader(ends[0]);
    const Handle peer(ends[1]);
    const std::uint8_t unread = 0;
    if (write(reader.get(), &unread, 1) != 1) throw std::runtime_error("write");
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(peer.get(), bytes.data() + done, bytes.size() - done);
        if (n <= 0) throw std::runtime_error("write");
        done += static_cast<std::size_t>(n);
    }
    return Handle(dup(reader.get()));
}

// ---------------------------------------------------------------------------
// Files and the pictures they must show

// The parts of a file the cut sweep tells apart.
struct Segment {
    enum Kind { HEADER, GLOBAL_MAP, EXTENSION, IMAGE, TRAILER } kind;
    std::size_t begin;
    std::size_t end;
    std::size_t descriptor_end = 0;  // images: where the colour map or data begins
    std::size_t map_end = 0;         // images: where the data begins
    // With Scene::keep_pictures: the picture as far as the blocks before
    // this one, and with this one.
    std::shared_ptr<const Picture> before;
    std::shared_ptr<const Picture> after;
};

// A file built block by block together with the picture it must show and
// where each of its parts lies.
class Scene {
public:
    explicit Scene(int width, int height, std::string version = "87a") : builder_(width, height, std::move(version))
    {
        mark(Segment::HEADER, 13);
    }

    // Keeps the picture as it stands after each part, for the cut sweep.
    Scene& keep_pictures()
    {
        keep_pictures_ = true;
        segments_.back().after = std::make_shared<const Picture>(picture_);
        return *this;
    }

    Scene& global_map(const std::vector<Colour>& colours)
    {
        builder_.global_map(colours);
        set_colours(colours);
        mark(Segment::GLOBAL_MAP, 13 + 3 * colours.size());
        return *this;
    }

    Scene& image(const Image& image) { return draw(image, image.pixels); }

    // An image with raw data, and the pixels it must show, row by row; a
    // shorter list leaves the rest of the rectangle blank.
    Scene& image(const Image& image, const Bytes& shows) { return draw(image, shows); }

    Scene& extension(std::uint8_t label, const std::vector<Bytes>& blocks)
    {
        add_block(Segment::EXTENSION, [&](GifBuilder& b) { b.extension(label, blocks); });
        return *this;
    }

    Scene& raw(const Bytes& bytes)
    {
        add_block(Segment::EXTENSION, [&](GifBuilder& b) { b.raw(bytes); });  // never cut by the sweep
        return *this;
    }

    Scene& trailer()
    {
        add_block(Segment::TRAILER, [](GifBuilder& b) { b.trailer(); });
        return *this;
    }

    Bytes bytes() const { return builder_.bytes(); }
    const Picture& picture() const { return picture_; }
    const std::vector<Segment>& segments() const { return segments_; }

private:
    Scene& draw(const Image& image, const Bytes& shows)
    {
        const std::size_t begin = segments_.back().end;
        if (!image.local_map.empty()) set_colours(image.local_map);
        // An image the reader refuses is never drawn; the clip only keeps
        // such a file's want inside the frame.
        const int bottom = std::min(image.top + image.height, FRAME_HEIGHT);
        const int right = std::min(image.left + image.width, FRAME_WIDTH);
        for (int y = image.top; y < bottom; ++y)
            for (int x = image.left; x < right; ++x) {
                const auto at = static_cast<std::size_t>((y - image.top) * image.width + (x - image.left));
                picture_.frame.pixels[static_cast<std::size_t>(FRAME_WIDTH * y + x)] = at < shows.size() ? shows[at] : 0;
            }
        add_block(Segment::IMAGE, [&](GifBuilder& b) { b.image(image); });
        segments_.back().descriptor_end = begin + 10;
        segments_.back().map_end = begin + 10 + 3 * image.local_map.size();
        return *this;
    }

    void set_colours(const std::vector<Colour>& colours)
    {
        for (std::size_t i = 0; i < colours.size(); ++i) {
            picture_.palette.red[i] = colours[i].red;
            picture_.palette.green[i] = colours[i].green;
            picture_.palette.blue[i] = colours[i].blue;
        }
    }

    // Adds one block to the file, written first on its own to learn its size.
    template <typename Add>
    void add_block(Segment::Kind kind, Add add)
    {
        GifBuilder alone(0, 0);
        add(alone);
        add(builder_);
        mark(kind, segments_.back().end + alone.bytes().size() - 13);
    }

    // Records the part that ends at `end`, from the end of the one before.
    void mark(Segment::Kind kind, std::size_t end)
    {
        const std::size_t begin = segments_.empty() ? 0 : segments_.back().end;
        std::shared_ptr<const Picture> before = segments_.empty() ? nullptr : segments_.back().after;
        std::shared_ptr<const Picture> after = before;
        if (keep_pictures_ && (!after || kind == Segment::IMAGE || kind == Segment::GLOBAL_MAP))
            after = std::make_shared<const Picture>(picture_);
        segments_.push_back({kind, begin, end, 0, 0, std::move(before), std::move(after)});
    }

    GifBuilder builder_;
    Picture picture_;
    bool keep_pictures_ = false;
    std::vector<Segment> segments_;
};

Image image_at(int left, int top, int width, int height, Bytes pixels = {})
{
    Image image;
    image.left = left;
    image.top = top;
    image.width = width;
    image.height = height;
    if (pixels.empty())
        for (int i = 0; i < width * height; ++i) pixels.push_back(static_cast<std::uint8_t>((i * 7 + i / width) & 3));
    image.pixels = std::move(pixels);
    image.root_size = 2;
    return image;
}

// An image whose data is the given bytes as they are.
Image raw_image(int left, int top, int width, int height, Bytes data)
{
    Image image = image_at(left, top, width, height, {0});
    image.raw_data = true;
    image.data = std::move(data);
    return image;
}

// Indices below 2^bits that hardly compress, so that the code table fills.
Bytes noise(int count, int bits, std::uint32_t seed)
{
    Bytes pixels;
    for (int i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        pixels.push_back(static_cast<std::uint8_t>((seed >> 24) & ((1u << bits) - 1u)));
    }
    return pixels;
}

Bytes concatenated(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes first_bytes(const Bytes& bytes, std::size_t count)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(count));
}

// The valid files the sweep cuts.
Scene plain_file()
{
    return std::move(Scene(10, 8).keep_pictures().global_map(test_palette(4)).image(image_at(1, 2, 7, 5)).trailer());
}

Scene interlaced_file()
{
    Image image = image_at(0, 0, 9, 11, noise(99, 4, 3));
    image.interlaced = true;
    image.root_size = 4;
    image.block_size = 7;
    return std::move(Scene(9, 11, "89a").keep_pictures().global_map(test_palette(16)).image(image).trailer());
}

// Several images, local maps, and data longer than the decoder's look-ahead.
Scene several_images_file()
{
    Image first = image_at(0, 0, 24, 12, noise(288, 8, 5));
    first.root_size = 8;
    Image second = image_at(5, 3, 6, 4);
    second.local_map = test_palette(4, 2);
    Image third = image_at(2, 1, 5, 9, noise(45, 1, 6));
    third.local_map = test_palette(2, 3);
    third.interlaced = true;
    return std::move(Scene(24, 12).keep_pictures().global_map(test_palette(256)).image(first).image(second).image(third).trailer());
}

// Rows of the frame's width: decoded straight into the frame (plain, or
// two rows interlaced) or through the row buffer (interlaced, four rows).
Scene wide_file(int rows, bool interlaced)
{
    Image image = image_at(0, 1, FRAME_WIDTH, rows, noise(FRAME_WIDTH * rows, 4, 9));
    image.interlaced = interlaced;
    image.root_size = 4;
    return std::move(Scene(FRAME_WIDTH, 6).keep_pictures().global_map(test_palette(16)).image(image).trailer());
}

Scene wide_plain_file()
{
    return wide_file(3, false);
}

Scene wide_two_rows_interlaced_file()
{
    return wide_file(2, true);
}

Scene wide_interlaced_file()
{
    return wide_file(4, true);
}

Scene extensions_file()
{
    return std::move(Scene(4, 4, "89a")
                         .keep_pictures()
                         .global_map(test_palette(2))
                         .extension(0xFF, {{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'}, {1, 0, 0}})
                         .extension(0xF9, {{4, 0, 0, 0}})
                         .image(image_at(0, 0, 4, 4, {1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 1, 1}))
                         .extension(0xFE, {{'h', 'i'}, {',', ';', '!'}})
                         .extension(0x01, {})
                         .trailer());
}

// ---------------------------------------------------------------------------
// The table of damaged files

struct Fixture {
    Bytes bytes;
    std::optional<Picture> picture;  // checked when the picture is shown
};

Fixture shows(const Scene& scene)
{
    return {scene.bytes(), scene.picture()};
}

Fixture refused(const Scene& scene)
{
    return {scene.bytes(), std::nullopt};
}

Fixture bytes_only(Bytes bytes)
{
    return {std::move(bytes), std::nullopt};
}

struct DamagedCase {
    std::string name;
    std::function<Fixture()> have;
    Want want;
    std::string detail = {};  // further text the output must hold
};

void add_signature_cases(std::vector<DamagedCase>& cases)
{
    const Bytes valid = plain_file().bytes();
    auto with_prefix = [valid](const std::string& start) {
        Bytes bytes = valid;
        std::copy(start.begin(), start.end(), bytes.begin());
        return bytes_only(bytes);
    };
    cases.push_back({"empty_file", [] { return bytes_only({}); }, {End::FAILED, Role::HEADER_READ}});
    cases.push_back({"header_of_12_bytes", [valid] { return bytes_only(first_bytes(valid, 12)); },
                     {End::FAILED, Role::HEADER_READ}});
    cases.push_back({"signature_in_lower_case", [=] { return with_prefix("gif"); }, {End::FAILED, Role::NOT_GIF}});
    cases.push_back({"signature_GIX", [=] { return with_prefix("GIX"); }, {End::FAILED, Role::NOT_GIF}});
    cases.push_back({"signature_of_zeros", [=] { return with_prefix(std::string(3, '\0')); },
                     {End::FAILED, Role::NOT_GIF}});
    cases.push_back({"file_of_zeros", [] { return bytes_only(Bytes(4096, 0)); }, {End::FAILED, Role::NOT_GIF}});
    cases.push_back({"file_of_0x2C_bytes", [] { return bytes_only(Bytes(4096, 0x2C)); }, {End::FAILED, Role::NOT_GIF}});
    cases.push_back({"version_89a", [] { return shows(Scene(10, 8, "89a").image(image_at(1, 2, 7, 5)).trailer()); },
                     {End::SHOWN, Role::VERSION_WARNING}});
    cases.push_back({"version_of_0xFF_bytes",
                     [] { return shows(Scene(10, 8, "\xFF\xFF\xFF").image(image_at(1, 2, 7, 5)).trailer()); },
                     {End::SHOWN, Role::VERSION_WARNING}});
}

void add_screen_cases(std::vector<DamagedCase>& cases)
{
    cases.push_back({"screen_0_x_0_and_no_image", [] { return shows(Scene(0, 0).trailer()); }, {End::SHOWN, Role::NONE}});
    // Pixels for an image with no room for them: all dropped.
    const Bytes three_pixels = image_data(2, {{4, 3}, {1, 3}, {1, 3}, {1, 3}, {5, 3}});
    cases.push_back({"screen_0_x_0_and_an_empty_image_with_pixels",
                     [=] { return shows(Scene(0, 0).image(raw_image(0, 0, 0, 0, three_pixels), {}).trailer()); },
                     {End::SHOWN, Role::NONE}});
    cases.push_back({"screen_0_x_0_and_a_1_x_1_image", [] { return refused(Scene(0, 0).image(image_at(0, 0, 1, 1))); },
                     {End::FAILED, Role::IMAGE_TOO_LARGE}});
    cases.push_back({"screen_320_x_200_filled",
                     [] {
                         Image whole = image_at(0, 0, 320, 200, noise(64000, 8, 4));
                         whole.root_size = 8;
                         return shows(Scene(320, 200).global_map(test_palette(256)).image(whole).trailer());
                     },
                     {End::SHOWN, Role::NONE}});
    const std::pair<int, int> too_large[] = {{321, 200}, {320, 201}, {32768, 1}, {1, 32768}, {65535, 65535}};
    for (const auto& screen : too_large) {
        const int width = screen.first;
        const int height = screen.second;
        const std::string size = std::to_string(width) + " x " + std::to_string(height);
        cases.push_back({"screen_" + std::to_string(width) + "_x_" + std::to_string(height),
                         [=] { return refused(Scene(width, height).image(image_at(0, 0, 1, 1)).trailer()); },
                         {End::FAILED, Role::SCREEN_TOO_LARGE}, size});
    }
}

void add_colour_map_cases(std::vector<DamagedCase>& cases)
{
    const Bytes header_and_map = Scene(8, 8).global_map(test_palette(256)).bytes();
    cases.push_back({"global_map_without_its_last_byte",
                     [=] { return bytes_only(first_bytes(header_and_map, header_and_map.size() - 1)); },
                     {End::FAILED, Role::GLOBAL_MAP_READ}});
    cases.push_back({"global_map_missing", [=] { return bytes_only(first_bytes(header_and_map, 13)); },
                     {End::FAILED, Role::GLOBAL_MAP_READ}});
    cases.push_back({"local_map_without_its_last_byte",
                     [] {
                         Image image = image_at(0, 0, 2, 2);
                         image.local_map = test_palette(256);
                         const Bytes whole = Scene(8, 8).image(image).bytes();
                         return bytes_only(first_bytes(whole, 13 + 10 + 767));
                     },
                     {End::FAILED, Role::LOCAL_MAP_READ}});
    cases.push_back({"descriptor_of_8_bytes",
                     [] { return bytes_only(first_bytes(Scene(8, 8).image(image_at(0, 0, 2, 2)).bytes(), 13 + 9)); },
                     {End::FAILED, Role::DESCRIPTOR_READ}});
}

void add_placement_cases(std::vector<DamagedCase>& cases)
{
    // On a 20 x 10 screen: images that end exactly at an edge fit, one more
    // column or row does not, and sums are never cut to 16 bits.
    struct Placement {
        int left, top, width, height;
        bool fits;
    };
    const Placement placements[] = {
        {0, 0, 20, 10, true},    {19, 0, 1, 1, true},      {0, 9, 1, 1, true},     {19, 9, 1, 1, true},
        {19, 0, 2, 1, false},    {20, 0, 1, 1, false},     {0, 0, 21, 1, false},   {0, 9, 1, 2, false},
        {0, 10, 1, 1, false},    {0, 0, 1, 11, false},     {65535, 0, 1, 1, false}, {65535, 0, 2, 1, false},
        {1, 0, 65535, 1, false}, {0, 65535, 1, 1, false},  {0, 65535, 1, 2, false}, {0, 1, 1, 65535, false},
        {65535, 65535, 65535, 65535, false},
    };
    // On a 320 x 10 screen, rows of the frame's width, which the reader
    // decodes straight into the frame unless interlaced from three rows on.
    const Placement wide[] = {
        {0, 0, 320, 10, true}, {0, 9, 320, 1, true}, {0, 4, 320, 3, true},
        {1, 0, 320, 1, false}, {0, 0, 321, 1, false}, {0, 8, 320, 3, false},
    };
    const auto add_placement = [&cases](int screen_width, const Placement& p) {
        const std::string name = std::string(p.fits ? "image_fits" : "image_outside") + "_at_" +
                                 std::to_string(p.left) + "_" + std::to_string(p.top) + "_size_" +
                                 std::to_string(p.width) + "_x_" + std::to_string(p.height) +
                                 (screen_width == 20 ? "" : "_on_" + std::to_string(screen_width));
        cases.push_back({name,
                         [p, screen_width] {
                             Scene scene(screen_width, 10);
                             scene.global_map(test_palette(4));
                             if (p.fits) return shows(scene.image(image_at(p.left, p.top, p.width, p.height)).trailer());
                             const Bytes one_pixel = image_data(2, {{4, 3}, {1, 3}, {5, 3}});
                             return refused(scene.image(raw_image(p.left, p.top, p.width, p.height, one_pixel), {}));
                         },
                         {p.fits ? End::SHOWN : End::FAILED, p.fits ? Role::NONE : Role::IMAGE_TOO_LARGE}});
    };
    for (const Placement& p : placements) add_placement(20, p);
    for (const Placement& p : wide) add_placement(320, p);
    // The same rows interlaced.
    for (const int rows : {2, 3, 4})
        cases.push_back({"interlaced_image_fits_at_0_2_size_320_x_" + std::to_string(rows),
                         [rows] {
                             Image image = image_at(0, 2, 320, rows);
                             image.interlaced = true;
                             return shows(Scene(320, 10).global_map(test_palette(4)).image(image).trailer());
                         },
                         {End::SHOWN, Role::NONE}});
    // Empty images on the screen's far edges, and on the frame's far corner,
    // with data that delivers pixels: there is nowhere to put them.
    const Bytes pixels = image_data(2, {{4, 3}, {1, 3}, {6, 3}, {6, 3}, {5, 3}});
    const Placement empty[] = {{20, 0, 0, 10, true}, {0, 10, 20, 0, true}, {20, 10, 0, 0, true}};
    for (const Placement& p : empty)
        cases.push_back({"empty_image_at_" + std::to_string(p.left) + "_" + std::to_string(p.top),
                         [=] { return shows(Scene(20, 10).image(raw_image(p.left, p.top, p.width, p.height, pixels), {}).trailer()); },
                         {End::SHOWN, Role::NONE}});
    cases.push_back({"empty_image_at_the_frame_corner",
                     [=] { return shows(Scene(320, 200).image(raw_image(320, 200, 0, 0, pixels), {}).trailer()); },
                     {End::SHOWN, Role::NONE}});
}

void add_code_stream_cases(std::vector<DamagedCase>& cases)
{
    for (const int root : {0, 1, 10, 11, 12, 255})
        cases.push_back({"root_code_size_" + std::to_string(root),
                         [root] { return refused(Scene(4, 4).image(raw_image(0, 0, 2, 2, image_data(root, {{0, 2}})))); },
                         {End::FAILED, Role::DECODE_FAILURE}});
    // Root size 9: the codes hold values up to 511, of which a pixel keeps
    // the low 8 bits.
    cases.push_back({"root_code_size_9",
                     [] {
                         const Bytes data = image_data(9, {{512, 10}, {300, 10}, {1, 10}, {513, 10}});
                         return shows(Scene(2, 1).image(raw_image(0, 0, 2, 1, data), {44, 1}).trailer());
                     },
                     {End::SHOWN, Role::NONE}});
    // Root size 2: clear 4, end 5, next free code 6. A code above the next
    // free one stands for it: the last string and its own first byte.
    cases.push_back({"code_above_the_next_free_code",
                     [] {
                         const Bytes data = image_data(2, {{4, 3}, {1, 3}, {7, 3}, {5, 3}});
                         return shows(Scene(3, 1).image(raw_image(0, 0, 3, 1, data), {1, 1, 1}).trailer());
                     },
                     {End::SHOWN, Role::NONE}});
    cases.push_back({"first_code_above_the_root_codes",
                     [] {
                         const Bytes data = image_data(2, {{7, 3}, {2, 3}, {5, 3}});
                         return shows(Scene(2, 1).image(raw_image(0, 0, 2, 1, data), {7, 2}).trailer());
                     },
                     {End::SHOWN, Role::NONE}});
    // After the code above the next free code, entry 7 is made with itself
    // as prefix: a chain that loops, walked again and again.
    cases.push_back({"chain_that_loops",
                     [] {
                         std::vector<Code> codes = {{4, 3}, {1, 3}, {7, 3}, {1, 3}};
                         for (int i = 0; i < 200; ++i) codes.push_back({7, i < 8 ? 4 : 5});
                         codes.push_back({5, 5});
                         Fixture fixture = shows(Scene(100, 100).image(raw_image(0, 0, 100, 100, image_data(2, codes)), {}).trailer());
                         fixture.picture.reset();  // how far a loop is walked is the decoder's bound
                         return fixture;
                     },
                     {End::SHOWN, Role::NONE}});
    cases.push_back({"table_filled_without_a_clear",
                     [] {
                         Image image = image_at(0, 0, 320, 200, noise(64000, 8, 11));
                         image.root_size = 8;
                         image.encode.clear_first = false;
                         image.encode.clear_when_full = false;
                         return shows(Scene(320, 200).global_map(test_palette(256)).image(image).trailer());
                     },
                     {End::SHOWN, Role::NONE}});
    cases.push_back({"data_without_an_end_code",
                     [] {
                         Image image = image_at(0, 0, 30, 20, noise(600, 2, 12));
                         image.encode.end_code = false;
                         return shows(Scene(30, 20).image(image).trailer());
                     },
                     {End::SHOWN, Role::NONE}});
    // Pixels 0, 1, 2 ... never repeat a pair, so each code is one pixel:
    // sub-blocks that end after 100 codes show the first 100 pixels.
    cases.push_back({"data_ending_after_100_codes",
                     [] {
                         std::vector<Code> codes = {{256, 9}};
                         Bytes first;
                         for (int i = 0; i < 100; ++i) {
                             codes.push_back({i, 9});
                             first.push_back(static_cast<std::uint8_t>(i));
                         }
                         return shows(Scene(16, 16).image(raw_image(0, 0, 16, 16, image_data(8, codes)), first).trailer());
                     },
                     {End::SHOWN, Role::NONE}});
    cases.push_back({"block_bytes_after_the_end_code",
                     [] {
                         const Image image = image_at(0, 0, 6, 5);
                         Bytes codes = gif_writer::pack_codes(gif_writer::lzw_encode(image.pixels, 2));
                         codes.insert(codes.end(), {',', ';', '!', 0, ',', 1, 1, 1, 1, 0, 0, 0});
                         const Bytes data = concatenated({2}, gif_writer::sub_blocks(codes, 5));
                         return shows(Scene(6, 5).image(raw_image(0, 0, 6, 5, data), image.pixels).trailer());
                     },
                     {End::SHOWN, Role::NONE}});
    // The file ends in sub-blocks that follow the end code, inside one or
    // where the next length byte is due: the image is complete, and the
    // picture is shown.
    const std::pair<const char*, std::size_t> endings[] = {
        {"file_ending_at_a_length_byte_after_the_end_code", 1},
        {"file_ending_inside_a_block_after_the_end_code", 100},
    };
    for (const auto& [ending, cut] : endings) {
        const std::size_t cut_bytes = cut;
        cases.push_back({ending,
                         [cut_bytes] {
                             const Image image = image_at(0, 0, 6, 5);
                             Bytes codes = gif_writer::pack_codes(gif_writer::lzw_encode(image.pixels, 2));
                             codes.resize(codes.size() + 4000, 0x2C);
                             Bytes data = concatenated({2}, gif_writer::sub_blocks(codes));
                             data.resize(data.size() - cut_bytes);
                             return shows(Scene(6, 5).image(raw_image(0, 0, 6, 5, data), image.pixels));
                         },
                         {End::SHOWN, Role::UNEXPECTED_END}});
    }
}

void add_block_cases(std::vector<DamagedCase>& cases)
{
    const Bytes start = Scene(4, 4).image(image_at(0, 0, 4, 4)).bytes();
    const std::pair<const char*, Bytes> cut_extensions[] = {
        {"extension_cut_before_its_label", {0x21}},
        {"extension_cut_before_its_length", {0x21, 0xF9}},
        {"extension_cut_inside_its_data", {0x21, 0xF9, 4, 0, 0}},
        {"extension_cut_before_its_terminator", {0x21, 0xF9, 4, 0, 0, 0, 0}},
    };
    for (const auto& [name, cut_tail] : cut_extensions) {
        const Bytes tail = cut_tail;
        cases.push_back({name, [start, tail] {
                             Bytes bytes = start;
                             bytes.insert(bytes.end(), tail.begin(), tail.end());
                             return bytes_only(bytes);
                         },
                         {End::FAILED, Role::NONE}});
    }
    cases.push_back({"stray_zeros_after_the_header", [] { return shows(Scene(8, 8).raw(Bytes(10000, 0))); },
                     {End::SHOWN, Role::UNEXPECTED_END}});
    cases.push_back({"0x2C_bytes_after_the_header", [] { return refused(Scene(320, 200).raw(Bytes(4096, 0x2C))); },
                     {End::FAILED, Role::IMAGE_TOO_LARGE}});
    cases.push_back({"ten_thousand_empty_extensions",
                     [] {
                         Scene scene(8, 8);
                         scene.global_map(test_palette(4));
                         for (int i = 0; i < 10000; ++i) scene.extension(0xFE, {});
                         return shows(scene.image(image_at(1, 1, 6, 6)).trailer());
                     },
                     {End::SHOWN, Role::NONE}});
    cases.push_back({"ten_thousand_tiny_images",
                     [] {
                         Scene scene(100, 100);
                         scene.global_map(test_palette(4));
                         for (int i = 0; i < 10000; ++i)
                             scene.image(image_at(i % 100, (i * 37) % 100, 1, 1, {static_cast<std::uint8_t>(i % 3 + 1)}));
                         return shows(scene.trailer());
                     },
                     {End::SHOWN, Role::NONE}});
}

std::vector<DamagedCase> damaged_cases()
{
    std::vector<DamagedCase> cases;
    add_signature_cases(cases);
    add_screen_cases(cases);
    add_colour_map_cases(cases);
    add_placement_cases(cases);
    add_code_stream_cases(cases);
    add_block_cases(cases);
    return cases;
}

void PrintTo(const DamagedCase& c, std::ostream* out)
{
    *out << c.name;
}

class DamagedFile : public testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedFile, EndsAsWanted)
{
    const DamagedCase& c = GetParam();
    const Fixture have = c.have();
    const GifRun run = run_read_gif(have.bytes);
    EXPECT_EQ(mismatch(run, c.want, have.picture ? &*have.picture : nullptr), "") << run.output;
    if (!c.detail.empty()) {
        EXPECT_NE(run.output.find(c.detail), std::string::npos) << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedFile, testing::ValuesIn(damaged_cases()),
                         [](const testing::TestParamInfo<DamagedCase>& info) { return info.param.name; });

// A chain that loops is walked no further than the code table is long: each
// code delivers at most 4096 pixels.
TEST(DamagedCodeStream, LoopingChainDeliversAtMostATableOfPixels)
{
    // The four codes after the clear deliver 1, 1, 1, 1; then one code 7.
    const Bytes data = image_data(2, {{4, 3}, {1, 3}, {7, 3}, {1, 3}, {7, 4}, {5, 4}});
    const GifRun run = run_read_gif(Scene(100, 100).image(raw_image(0, 0, 100, 100, data), {}).trailer().bytes());
    ASSERT_EQ(mismatch(run, {End::SHOWN, Role::NONE}, nullptr), "");
    const auto drawn = std::count_if(run.frame.pixels.begin(), run.frame.pixels.end(), [](std::uint8_t p) { return p != 0; });
    EXPECT_GT(drawn, 4);
    EXPECT_LE(drawn, 4 + LZW_TABLE_SIZE);
}

// ---------------------------------------------------------------------------
// Every cut of valid files

enum class Cut { END_OF_FILE, READ_FAILURE };

struct CutFile {
    std::string name;
    Scene (*make)();
};

// The outcome of a file cut to `size` bytes. Inside image data the cut
// counts only where the decoder needs the bytes it took away: a cut before
// the byte that holds the end code fails the decode; a cut after it (only
// the terminator missing; the writer's data always ends with the end code)
// leaves the image whole, and the file ends early after it, however far
// the decoder had read ahead. A read failure is reported once: the read
// after it finds the end of the file.
struct CutOutcome {
    Want want;
    const Picture* picture = nullptr;
};

CutOutcome cut_outcome(const Scene& scene, std::size_t size, Cut cut)
{
    const Want boundary = cut == Cut::END_OF_FILE ? Want{End::SHOWN, Role::UNEXPECTED_END}
                                                  : Want{End::FAILED, Role::READ_FAILURE};
    for (const Segment& s : scene.segments()) {
        if (size >= s.end) continue;
        switch (s.kind) {
        case Segment::HEADER: return {{End::FAILED, Role::HEADER_READ}};
        case Segment::GLOBAL_MAP: return {{End::FAILED, Role::GLOBAL_MAP_READ}};
        default: break;
        }
        if (size == s.begin) return {boundary, s.before.get()};
        if (s.kind == Segment::EXTENSION) return {{End::FAILED, Role::NONE}};
        if (size < s.descriptor_end) return {{End::FAILED, Role::DESCRIPTOR_READ}};
        if (size < s.map_end) return {{End::FAILED, Role::LOCAL_MAP_READ}};
        if (size < s.end - 1) return {{End::FAILED, Role::DECODE_FAILURE}};
        return {{End::SHOWN, Role::UNEXPECTED_END}, s.after.get()};
    }
    return {{End::SHOWN, Role::NONE}, &scene.picture()};
}

GifRun run_cut(const Bytes& file, std::size_t size, Cut cut)
{
    const Bytes bytes = first_bytes(file, size);
    if (cut == Cut::END_OF_FILE) return run_read_gif(bytes);
    const Handle handle = failing_after(bytes);
    return run_read_gif_on(handle.get());
}

void PrintTo(const CutFile& file, std::ostream* out)
{
    *out << file.name;
}

void PrintTo(Cut cut, std::ostream* out)
{
    *out << (cut == Cut::END_OF_FILE ? "end of file" : "read failure");
}

class CutAtEveryOffset : public testing::TestWithParam<std::tuple<CutFile, Cut>> {};

TEST_P(CutAtEveryOffset, FailsOrShowsExactlyAsTheCutSays)
{
    const auto& [file, cut] = GetParam();
    const Scene scene = file.make();
    const Bytes bytes = scene.bytes();
    for (std::size_t size = 0; size <= bytes.size(); ++size) {
        const CutOutcome outcome = cut_outcome(scene, size, cut);
        const GifRun run = run_cut(bytes, size, cut);
        EXPECT_EQ(mismatch(run, outcome.want, outcome.picture), "")
            << "cut after " << size << " of " << bytes.size() << " bytes\n"
            << run.output;
        if (HasFailure()) break;
    }
}

const CutFile CUT_FILES[] = {
    {"plain", plain_file},
    {"interlaced", interlaced_file},
    {"several_images", several_images_file},
    {"extensions", extensions_file},
    {"wide", wide_plain_file},
    {"wide_two_rows_interlaced", wide_two_rows_interlaced_file},
    {"wide_interlaced", wide_interlaced_file},
};

INSTANTIATE_TEST_SUITE_P(
    ValidFiles, CutAtEveryOffset,
    testing::Combine(testing::ValuesIn(CUT_FILES), testing::Values(Cut::END_OF_FILE, Cut::READ_FAILURE)),
    [](const testing::TestParamInfo<std::tuple<CutFile, Cut>>& info) {
        return std::get<0>(info.param).name + (std::get<1>(info.param) == Cut::END_OF_FILE ? "_end_of_file" : "_read_failure");
    });

// ---------------------------------------------------------------------------
// Read failures

TEST(ReadFailure, DirectoryGivenAsTheFile)
{
    const Handle directory(open(std::filesystem::temp_directory_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(directory.get(), 0);
    const GifRun run = run_read_gif_on(directory.get());
    EXPECT_EQ(mismatch(run, {End::FAILED, Role::HEADER_READ}, nullptr), "") << run.output;
}

TEST(ReadFailure, BetweenBlocksAfterAWholeImage)
{
    const Scene scene = plain_file();
    const Bytes bytes = scene.bytes();
    const Handle handle = failing_after(first_bytes(bytes, bytes.size() - 1));
    const GifRun run = run_read_gif_on(handle.get());
    EXPECT_EQ(mismatch(run, {End::FAILED, Role::READ_FAILURE}, nullptr), "") << run.output;
}

// ---------------------------------------------------------------------------
// Fuzzer findings

// Each recorded finding, how it was found, and what the reader must now do
// with it. Picture files run through read_gif; image data through the
// decoder, which must return the status given.
struct Crasher {
    std::string file;
    std::string found;
    Want want;
};
const std::vector<Crasher> PICTURE_CRASHERS = {};

struct DataCrasher {
    std::string file;
    std::string found;
    int status;
};
const std::vector<DataCrasher> DATA_CRASHERS = {};

Bytes read_whole_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::filesystem::path> recorded_files(const std::string& folder)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(TGVIEW_CRASHERS_DIR) / folder))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(Crashers, PictureFilesEndAsRecorded)
{
    for (const auto& path : recorded_files("read_gif")) {
        const auto entry = std::find_if(PICTURE_CRASHERS.begin(), PICTURE_CRASHERS.end(),
                                        [&](const Crasher& c) { return c.file == path.filename(); });
        ASSERT_NE(entry, PICTURE_CRASHERS.end()) << path.filename() << " has no expected outcome";
        const GifRun run = run_read_gif(read_whole_file(path));
        EXPECT_EQ(mismatch(run, entry->want, nullptr), "") << entry->file << " (" << entry->found << ")";
    }
}

// The decoder's byte source over a recorded file.
const Bytes* data_source = nullptr;
std::size_t data_taken = 0;

TEST(Crashers, ImageDataDecodesAsRecorded)
{
    for (const auto& path : recorded_files("lzw")) {
        const auto entry = std::find_if(DATA_CRASHERS.begin(), DATA_CRASHERS.end(),
                                        [&](const DataCrasher& c) { return c.file == path.filename(); });
        ASSERT_NE(entry, DATA_CRASHERS.end()) << path.filename() << " has no expected outcome";
        const Bytes data = read_whole_file(path);
        data_source = &data;
        data_taken = 0;
        const int status = lzw_decode(
            [] { return data_taken < data_source->size() ? int{(*data_source)[data_taken++]} : int{LZW_END_OF_FILE}; },
            [](int) { return 0; });
        EXPECT_EQ(status, entry->status) << entry->file << " (" << entry->found << ")";
    }
}

}  // namespace
