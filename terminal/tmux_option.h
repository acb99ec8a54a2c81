// Whether tmux passes strings on to the terminal it runs in, as tmux
// itself says for the pane the program runs in.
#pragma once

#include <chrono>

#include <sys/types.h>

// The tmux program (found on PATH, with fixed arguments and no shell)
// asked for its option allow-passthrough as the object is made; the answer
// waited for only when it is wanted, so that other work can go on
// meanwhile. The tmux client is reaped when the object goes, ended first
// where it is still running.
class TmuxPassthroughQuestion {
public:
    // The answer is waited for `milliseconds` from now at most.
    explicit TmuxPassthroughQuestion(int milliseconds);
    ~TmuxPassthroughQuestion();
    TmuxPassthroughQuestion(const TmuxPassthroughQuestion&) = delete;
    TmuxPassthroughQuestion& operator=(const TmuxPassthroughQuestion&) = delete;

    // False where the option is off (tmux's default), where tmux is older
    // than the option, and where tmux cannot be run or does not answer in
    // time. Asked once.
    bool allows_passthrough();
    // Readable once tmux has answered or has ended, and at once where it
    // could not be started; -1 where not even that could be set up.
    int answer_handle() const { return answer_; }

private:
    std::chrono::steady_clock::time_point deadline_;
    int answer_ = -1;  // the read end of the client's output, or -1
    pid_t child_ = -1; // the tmux client, until reaped, or -1
};
