// tmux asked whether it passes strings on: a stand-in tmux on PATH gives
// each kind of answer.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "terminal/tmux_option.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// PATH set to a folder holding only a tmux that runs `script`, for the
// test's time; then PATH as it was.
class FakeTmux {
public:
    explicit FakeTmux(const std::string& script)
    {
        // An array, not a pointer to a literal, since mkdtemp writes the folder's real name over
        // the X's.
        char folder_name[] = "/tmp/tgview-tmux-XXXXXX";
        folder_ = mkdtemp(folder_name);
        const std::string program = folder_ + "/tmux";
        // The temporary stream is closed at the end of this statement, so the whole script is on
        // disk before anything runs it.
        std::ofstream(program) << "#!/bin/sh\n" << script << "\n";
        chmod(program.c_str(), 0700);
        const char* path = std::getenv("PATH");
        saved_path_ = path ? path : "";
        // PATH is replaced, not added to, so that an installed tmux is not found. Scripts must
        // therefore keep to the shell's builtins or name programs by their full path.
        setenv("PATH", folder_.c_str(), 1);
    }
    ~FakeTmux()
    {
        setenv("PATH", saved_path_.c_str(), 1);
        // rmdir takes only an empty folder, so the script goes first.
        unlink((folder_ + "/tmux").c_str());
        rmdir(folder_.c_str());
    }
    // A copy's destructor would remove the folder and put PATH back while the other object still
    // needs them.
    FakeTmux(const FakeTmux&) = delete;
    FakeTmux& operator=(const FakeTmux&) = delete;

private:
    std::string folder_;
    std::string saved_path_;
};

struct TmuxCase {
    const char* name;
    const char* script;  // what the stand-in tmux does
    bool want;
};

class TmuxOption : public testing::TestWithParam<TmuxCase> {};

TEST_P(TmuxOption, OnlyAnOptionThatIsOnPassesStringsOn)
{
    const TmuxCase& c = GetParam();
    const FakeTmux tmux(c.script);
    const auto start = Clock::now();
    EXPECT_EQ(TmuxPassthroughQuestion(300).allows_passthrough(), c.want) << "have: tmux doing `" << c.script << "`";
    EXPECT_LT(Clock::now() - start, 2s) << "a tmux that does not answer is given up";
}

// "on" prints 1 only if its third argument is exactly the option's format, so a question put
// otherwise fails the case. "1x" shows that a leading 1 is not enough. The sleep of 30 s far
// outlasts the 2 s allowed, and exec puts it in the shell's own process, leaving no child behind
// it.
INSTANTIATE_TEST_SUITE_P(
    Answers, TmuxOption,
    testing::Values(TmuxCase{"on", "[ \"$3\" = '#{allow-passthrough}' ] && echo 1", true},
                    TmuxCase{"off", "echo 0", false},
                    TmuxCase{"older_tmux_prints_nothing", "echo", false},
                    TmuxCase{"no_server", "echo 'no server running' >&2; exit 1", false},
                    TmuxCase{"other_text", "echo 1x", false},
                    TmuxCase{"never_answers", "exec /bin/sleep 30", false}),
    [](const testing::TestParamInfo<TmuxCase>& info) { return std::string(info.param.name); });

TEST(TmuxOptionWithoutTmux, NoTmuxOnThePathPassesNothingOn)
{
    const char* path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    setenv("PATH", "/nonexistent", 1);
    EXPECT_FALSE(TmuxPassthroughQuestion(300).allows_passthrough());
    setenv("PATH", saved.c_str(), 1);
}

}  // namespace
