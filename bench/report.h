// The speed report both timings print from the seconds of one decode of
// every corpus file by every decoder: a summary line, the per-group table,
// the small files one by one, and the per-file table.
#pragma once

#include <array>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "bench/reading.h"

namespace bench {

// The decoders compared, in the order of the report's columns.
enum Decoder : std::size_t { TGVIEW, GIFLIB, STB_IMAGE };
constexpr std::size_t DECODER_COUNT = 3;
constexpr const char* DECODER_NAMES[DECODER_COUNT] = {"tgview", "giflib", "stb_image"};

// Seconds of one decode of one file, by decoder.
using DecodeSeconds = std::array<double, DECODER_COUNT>;

// How the summary line names the timing: the words before "speed vs" and
// those after the file count inside its parentheses.
struct SummaryWords {
    std::string before;
    std::string after;
};

// Prints the report for `files`, whose decodes took `seconds` (one entry per file).
void print_speed_report(std::ostream& out, const std::vector<CorpusFile>& files,
                        const std::vector<DecodeSeconds>& seconds, const SummaryWords& words);

}  // namespace bench
