// The default extension and the printed form of names, as tables of names.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/core.h"
#include "driver/driver.h"

namespace {

struct NameCase {
    const char* have;
    const char* ext;
    const char* want;
};

TEST(AddDefaultExtension, Names)
{
    const NameCase cases[] = {
        {"pic", "gif", "pic.gif"},
        {"pic.gif", "gif", "pic.gif"},
        {"pic.g", "gif", "pic.g"},
        {"pic.", "gif", "pic."},  // a trailing dot is kept: another file on this system
        {"dir.d/pic", "gif", "dir.d/pic"},  // a dot in a directory counts
        {"./pic", "gif", "./pic.gif"},
        {"../pic", "gif", "../pic.gif"},
        {"../pic.gif", "gif", "../pic.gif"},
        {".hidden", "gif", ".hidden.gif"},
        {"././pic", "gif", "././pic"},      // the way to open a name without a dot
        {"./.hidden", "gif", "./.hidden"},  // and a hidden file's
        {"...x", "gif", "...x"},  // only two leading dots are stepped over
        {".", "gif", "..gif"},
        {"..", "gif", "...gif"},
        {"", "gif", ".gif"},
        {"pic", "", "pic."},
    };
    for (const NameCase& c : cases) {
        char name[64];
        std::strcpy(name, c.have);
        add_default_extension(name, c.ext);
        EXPECT_STREQ(name, c.want) << "name \"" << c.have << "\", extension \"" << c.ext << "\"";
    }
}

TEST(AddDefaultExtension, LongestNameFits)
{
    static char name[NAME_BUFFER_SIZE];
    std::memset(name, 'a', PATH_MAX - 1);
    name[PATH_MAX - 1] = '\0';
    add_default_extension(name, DEFAULT_EXTENSION);
    EXPECT_EQ(std::strlen(name), static_cast<std::size_t>(PATH_MAX - 1 + 4));
    EXPECT_STREQ(name + PATH_MAX - 1, ".gif");
}

struct PrintedCase {
    const char* name;
    const char* printed;
};

TEST(PrintableName, ControlCharactersAreEscaped)
{
    const PrintedCase cases[] = {
        {"dir.v2/pic.gif", "dir.v2/pic.gif"},
        {"back\\slash and space", "back\\slash and space"},
        {"nofile\x1b[2J\x1b]0;X\x07", "nofile\\e[2J\\e]0;X\\x07"},  // clear screen, set title
        {"tab\tnew\nline\rret", "tab\\tnew\\nline\\rret"},
        {"\x01\x1f\x7f~", "\\x01\\x1f\\x7f~"},
        // C1 controls in UTF-8: CSI and NEL; U+00A0 just past them is printed
        {"a\xc2\x9b" "2Jb\xc2\x85", "a\\xc2\\x9b" "2Jb\\xc2\\x85"},
        {"\xc2\xa0", "\xc2\xa0"},
        // the ends of the C1 range, U+0080 and U+009F, between DEL and U+00A0
        {"\x7f\xc2\x80\xc2\x9f\xc2\xa0", "\\x7f\\xc2\\x80\\xc2\\x9f\xc2\xa0"},
        // UTF-8 characters whose later bytes lie in 0x80..0x9F are text
        {"\xc4\x80 \xe2\x82\xac \xf0\x9f\x98\x80", "\xc4\x80 \xe2\x82\xac \xf0\x9f\x98\x80"},
        // bytes 0x80..0x9F that are no part of a UTF-8 character are C1 controls
        {"\x9b" "2J", "\\x9b" "2J"},
        {"\x80\x9f\xa0", "\\x80\\x9f\xa0"},  // the range's ends; NBSP in Latin-1 is text
        {"\xe2\x9b", "\xe2\\x9b"},  // a lead byte short of its second continuation
        {"\xe9t\xe9", "\xe9t\xe9"},  // Latin-1 letters are left as they are
        // The bidirectional controls at both ends of their two ranges
        // (U+202A, U+202E, U+2066, U+2069); U+202F, U+2065 and U+206A
        // just past them are text
        {"gif.\xe2\x80\xaexe", "gif.\\xe2\\x80\\xaexe"},
        {"\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9", "\\xe2\\x80\\xaa\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},
        {"\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        {"\xc2", "\xc2"},
        {"", ""},
    };
    for (const PrintedCase& c : cases)
        EXPECT_EQ(printable_name(c.name), c.printed) << testing::PrintToString(std::string(c.name));
}

// For a title, which must be UTF-8: the same controls escaped, and every
// byte that is no part of a UTF-8 character as well, whatever its value.
TEST(PrintableText, TitlesEscapeControlsAndEveryStrayByte)
{
    const PrintedCase cases[] = {
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        {"\x1f\x20\x7e\x7f", "\\x1f ~\\x7f"},
        // U+0080 and U+009F escaped, U+00A0 just past them kept
        {"\xc2\x80\xc2\x9f\xc2\xa0", "\\xc2\\x80\\xc2\\x9f\xc2\xa0"},
        // stray bytes: the C1 range's ends, Latin-1 NBSP and e-acute, 0xFF
        {"\x80\x9f\xa0\xe9\xff", "\\x80\\x9f\\xa0\\xe9\\xff"},
        {"x\xc3(", "x\\xc3("},  // a lead byte without its continuation
    };
    for (const PrintedCase& c : cases)
        EXPECT_EQ(printable_text(c.name, true), c.printed) << testing::PrintToString(std::string(c.name));
}

}  // namespace
