// Whether tmux passes strings on to the terminal it runs in, as tmux
// itself says for the pane the program runs in.
#pragma once

// Asks the tmux program (found on PATH, with fixed arguments and no shell)
// for its option allow-passthrough, within `milliseconds`. False where it
// is off (tmux's default), where tmux is older than the option, and where
// tmux cannot be run or does not answer in time.
bool tmux_allows_passthrough(int milliseconds);
