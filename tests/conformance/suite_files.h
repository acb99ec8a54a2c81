// Reading gdk-pixbuf's GIF test suite: the files of a suite folder, a case's
// .conf (INI-style: [config] and one section per frame) and its frames.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace suite {

using Bytes = std::vector<std::uint8_t>;

// The whole file; nullopt when it cannot be read.
std::optional<Bytes> read_file(const std::string& path);

// The base names (without ".gif") of the .gif files in a folder, sorted;
// nullopt when the folder cannot be listed.
std::optional<std::vector<std::string>> gif_names(const std::string& folder);

// A case's description: section -> key -> value.
using Conf = std::map<std::string, std::map<std::string, std::string>>;
std::optional<Conf> read_conf(const std::string& path);

// The file named by the last frame of [config] frames, or "" when the
// suite expects no frame at all (a file its peer decoder refuses).
std::string last_frame_pixels(const Conf& conf);

}  // namespace suite
