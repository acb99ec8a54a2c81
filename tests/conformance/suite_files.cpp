/*
 * Gives the conformance tests their inputs: raw file bytes, the sorted case names of a folder, and
 * the parsed description of a case. read_conf() turns the text into nested maps, and
 * last_frame_pixels() follows those from the frame list to the last frame's section. Failure to
 * open or list is nullopt, while a missing key or section gives "".
 */
#include "tests/conformance/suite_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace suite {

namespace {

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    // Blank text has no first character to keep. Carriage returns count as blanks, so files with
    // CRLF line ends parse alike.
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<Bytes> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<std::vector<std::string>> gif_names(const std::string& folder)
{
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& entry : entries)
        if (entry.path().extension() == ".gif") names.push_back(entry.path().stem().string());
    // Directory order is unspecified; sorting makes it the same on each run.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<Conf> read_conf(const std::string& path)
{
    std::ifstream in(path);
    if (!in) return std::nullopt;
    Conf conf;
    // Keys before the first header go under the empty section name.
    std::string section;
    std::string line;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            // Creates the section even if no key follows, so that a lookup finds it.
            conf[section];
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        // Splits at the first '=' only: "a = b=c" gives "b=c" for "a". A repeated key keeps its
        // last value.
        conf[section][trimmed(line.substr(0, equals))] = trimmed(line.substr(equals + 1));
    }
    return conf;
}

std::string last_frame_pixels(const Conf& conf)
{
    const auto config = conf.find("config");
    if (config == conf.end()) return "";
    const auto frames = config->second.find("frames");
    if (frames == config->second.end()) return "";
    std::string last;
    std::istringstream list(frames->second);
    // Empty items are passed over, so "f0, f1," gives "f1".
    for (std::string frame; std::getline(list, frame, ',');)
        if (!trimmed(frame).empty()) last = trimmed(frame);
    if (last.empty()) return "";
    const auto section = conf.find(last);
    if (section == conf.end()) return "";
    const auto pixels = section->second.find("pixels");
    return pixels == section->second.end() ? "" : pixels->second;
}

}  // namespace suite
