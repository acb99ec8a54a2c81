#include "bench/report.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <map>

namespace bench {

namespace {

// The corpus's groups in the order the tables list them.
constexpr const char* GROUPS[] = {"photo", "gradient", "text", "noise", "interlaced", "small", "several"};

// The group whose files are of two sizes, shown apart as well.
constexpr const char* SMALL_GROUP = "small";

// The ratios and the sums over a set of files, for a row of a table.
struct Tally {
    int files = 0;
    double log_vs_giflib = 0;  // sums of the logarithms of per-file speed ratios
    double log_vs_stb = 0;
    DecodeSeconds seconds{};   // summed by decoder
    double pixels = 0;         // decoded by tgview and giflib
    double stb_pixels = 0;     // returned by stb_image

    void add(const CorpusFile& file, const DecodeSeconds& s)
    {
        ++files;
        const auto ours = static_cast<double>(file.pixels) / s[TGVIEW];
        log_vs_giflib += std::log(ours / (static_cast<double>(file.pixels) / s[GIFLIB]));
        log_vs_stb += std::log(ours / (static_cast<double>(file.stb_pixels) / s[STB_IMAGE]));
        for (std::size_t d = 0; d < DECODER_COUNT; ++d) seconds[d] += s[d];
        pixels += static_cast<double>(file.pixels);
        stb_pixels += static_cast<double>(file.stb_pixels);
    }
    double vs_giflib() const { return std::exp(log_vs_giflib / files); }
    double vs_stb() const { return std::exp(log_vs_stb / files); }
    double megapixels_per_second(Decoder decoder) const
    {
        return (decoder == STB_IMAGE ? stb_pixels : pixels) / 1e6 / seconds[decoder];
    }
    double microseconds(Decoder decoder) const { return seconds[decoder] * 1e6 / files; }
};

void print_line(std::ostream& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void print_line(std::ostream& out, const char* format, ...)
{
    char line[200];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    out << line << "\n";
}

void print_rate_row(std::ostream& out, const std::string& name, const Tally& t)
{
    print_line(out, "%-30s %5d %9.1f %9.1f %9.1f %9.2fx %11.2fx", name.c_str(), t.files,
               t.megapixels_per_second(TGVIEW), t.megapixels_per_second(GIFLIB),
               t.megapixels_per_second(STB_IMAGE), t.vs_giflib(), t.vs_stb());
}

// A row of microseconds per decode: of one file, or the mean over a few.
void print_time_row(std::ostream& out, const std::string& name, const Tally& t)
{
    const std::string count = t.files == 1 ? "" : std::to_string(t.files);
    print_line(out, "%-30s %5s %9.2f %9.2f %9.2f %9.2fx %11.2fx", name.c_str(), count.c_str(),
               t.microseconds(TGVIEW), t.microseconds(GIFLIB), t.microseconds(STB_IMAGE), t.vs_giflib(),
               t.vs_stb());
}

void print_header(std::ostream& out, const char* first, const char* unit, const char* count = "files")
{
    print_line(out, "\n%-30s %5s %9s %9s %9s %10s %12s", first, count, "tgview", "giflib", "stb_image",
               "vs giflib", "vs stb_image");
    print_line(out, "(%s; a ratio is the geometric mean of the files' speed ratios)", unit);
}

// The size in a small file's name, "16x16" in "small-photo-16x16".
std::string size_of(const CorpusFile& file)
{
    return file.name.substr(file.name.rfind('-') + 1);
}

void print_groups(std::ostream& out, const std::map<std::string, Tally>& groups, const Tally& all)
{
    print_header(out, "group", "decoded megapixels per second");
    for (const char* group : GROUPS)
        if (groups.count(group)) print_rate_row(out, group, groups.at(group));
    print_rate_row(out, "all", all);
}

// The small files one by one and by size, and the lowest ratio to giflib
// of a group of pictures of 100x60 or more (the small ones of 100x60 counted as one).
void print_small_files(std::ostream& out, const std::vector<CorpusFile>& files,
                       const std::vector<DecodeSeconds>& seconds, const std::map<std::string, Tally>& groups)
{
    print_header(out, "small files", "microseconds per decode, of a file or the mean of a size");
    std::map<std::string, Tally> sizes;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].group != SMALL_GROUP) continue;
        Tally one;
        one.add(files[i], seconds[i]);
        print_time_row(out, files[i].name, one);
        sizes[size_of(files[i])].add(files[i], seconds[i]);
    }
    std::string lowest_name;
    double lowest = 0;
    auto consider = [&](const std::string& name, const Tally& t) {
        if (lowest_name.empty() || t.vs_giflib() < lowest) lowest_name = name, lowest = t.vs_giflib();
    };
    for (const auto& [size, tally] : sizes) {
        print_time_row(out, "small " + size, tally);
        if (size != "16x16") consider("small " + size, tally);
    }
    for (const auto& [name, tally] : groups)
        if (name != SMALL_GROUP) consider(name, tally);
    if (!lowest_name.empty())
        print_line(out, "lowest of the groups of 100x60 pictures or larger: %.2fx giflib (%s)", lowest,
                   lowest_name.c_str());
}

void print_files(std::ostream& out, const std::vector<CorpusFile>& files, const std::vector<DecodeSeconds>& seconds)
{
    print_header(out, "file", "microseconds per decode", "");
    for (std::size_t i = 0; i < files.size(); ++i) {
        Tally one;
        one.add(files[i], seconds[i]);
        print_time_row(out, files[i].name, one);
    }
}

}  // namespace

void print_speed_report(std::ostream& out, const std::vector<CorpusFile>& files,
                        const std::vector<DecodeSeconds>& seconds, const SummaryWords& words)
{
    Tally all;
    std::map<std::string, Tally> groups;
    for (std::size_t i = 0; i < files.size(); ++i) {
        all.add(files[i], seconds[i]);
        groups[files[i].group].add(files[i], seconds[i]);
    }
    if (all.files == 0) return;
    print_line(out, "%sspeed vs giflib: %.2fx, vs stb_image: %.2fx (geometric mean over %d files%s)",
               words.before.c_str(), all.vs_giflib(), all.vs_stb(), all.files, words.after.c_str());
    print_groups(out, groups, all);
    print_small_files(out, files, seconds, groups);
    print_files(out, files, seconds);
}

}  // namespace bench
