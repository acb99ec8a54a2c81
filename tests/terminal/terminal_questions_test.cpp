// The questions put to the terminal, over a pseudo-terminal playing the
// terminal: the answers read, late ones not taken for a key, a key struck
// meanwhile kept, a silent terminal given up on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <poll.h>
#include <unistd.h>

#include "terminal/backend.h"
#include "tests/terminal/terminal_pty.h"

namespace {

using namespace pty_test;

// Plays the terminal: waits for the questions, then sends `answer` in
// pieces of `piece` bytes.
std::thread answering(PseudoTerminal& pty, std::string answer, std::size_t piece)
{
    return std::thread([&pty, answer, piece] {
        pty.read_until("\x1b[c");
        for (std::size_t at = 0; at < answer.size(); at += piece) {
            const std::string part = answer.substr(at, piece);
            EXPECT_EQ(write(pty.master, part.data(), part.size()), static_cast<ssize_t>(part.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

TEST(TerminalQuestions, AnswersAreReadAndLateOnesAreNoKey)
{
    PseudoTerminal pty;
    TerminalSession session(dup(pty.slave));
    ASSERT_TRUE(session.enter());
    std::thread terminal = answering(pty, "\x1b[6;13;6t\x1bP>|foot(1.13.1)\x1b\\\x1b[>1;011301;0c\x1b[?63;1;2;4;6c", 5);
    const TerminalReport report = session.ask(terminal_questions(false), 5000);
    terminal.join();
    EXPECT_TRUE(report.answered);
    EXPECT_EQ(report.family, TerminalFamily::FOOT);
    EXPECT_TRUE(report.sixels);
    EXPECT_FALSE(report.kitty);
    EXPECT_EQ(report.cell_width, 6);
    EXPECT_EQ(report.cell_height, 13);

    // An answer arriving in the key wait (a slow link) is not the key.
    std::atomic<bool> key_sent = false;
    std::thread typist([&] {
        EXPECT_EQ(write(pty.master, "\x1b_Gi=31;OK\x1b\\", 12), 12);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        key_sent = true;
        EXPECT_EQ(write(pty.master, "k", 1), 1);
    });
    session.wait_for_key([] {});
    EXPECT_TRUE(key_sent);
    typist.join();
    session.leave();
    pollfd entry{pty.slave, POLLIN, 0};
    EXPECT_EQ(poll(&entry, 1, 0), 0) << "nothing left for the shell";
}

TEST(TerminalQuestions, AKeyStruckDuringTheQuestionsIsKept)
{
    PseudoTerminal pty;
    TerminalSession session(dup(pty.slave));
    ASSERT_TRUE(session.enter());
    std::thread terminal = answering(pty, "q\x1b[?62;c", 64);
    session.ask(terminal_questions(false), 5000);
    terminal.join();
    // The wait returns at once, the q being the key, and leaves a later
    // byte unread.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(write(pty.master, "z", 1), 1);
    });
    session.wait_for_key([] {});
    later.join();
    pollfd entry{pty.slave, POLLIN, 0};
    EXPECT_EQ(poll(&entry, 1, 1000), 1);
    session.leave();
}

TEST(TerminalQuestions, ASilentTerminalIsGivenUpOn)
{
    PseudoTerminal pty;
    TerminalSession session(dup(pty.slave));
    ASSERT_TRUE(session.enter());
    const TerminalReport report = session.ask(terminal_questions(true), 100);
    EXPECT_FALSE(report.answered);
    EXPECT_NE(pty.read_until("\x1b[c").find("\x1b[14t"), std::string::npos);
    session.leave();
}

}  // namespace
