# The terminal display: in-process over a pseudo-terminal, and the built
# program end to end in tmux panes.
add_executable(terminal_tests terminal_test.cpp)
target_link_libraries(terminal_tests PRIVATE tgview_display tgview_end_process tgview_gif GTest::gtest_main)
gtest_discover_tests(terminal_tests)

# End to end in tmux: each test starts its own tmux server.
tgview_program_test(terminal_tmux_tests terminal_tmux_test.cpp)
