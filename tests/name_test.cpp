// The default extension, as a table of names.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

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

}  // namespace
