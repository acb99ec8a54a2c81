# The terminal display: in-process (the fit, the capabilities, the pixel
# encodings and the terminal's answers; the session over pseudo-terminals),
# and the built program end to end in tmux panes and in xterm and kitty
# windows on private X servers.
add_executable(terminal_tests terminal_test.cpp terminal_pixels_test.cpp terminal_session_test.cpp
  terminal_questions_test.cpp)
target_link_libraries(terminal_tests PRIVATE tgview_terminal tgview_gif GTest::gtest_main)
gtest_discover_tests(terminal_tests)

# End to end in tmux: each test starts its own tmux server. Keys and
# resizes; job control (stops, bg, fg, a hang-up of the pane's shell).
tgview_program_test(terminal_tmux_tests terminal_tmux_test.cpp)
target_sources(terminal_tmux_tests PRIVATE terminal_tmux.cpp)
tgview_program_test(terminal_jobs_tests terminal_jobs_test.cpp)
target_sources(terminal_jobs_tests PRIVATE terminal_tmux.cpp)

# End to end in xterm (sixel) and kitty windows on private Xvfb servers.
tgview_program_test(terminal_xterm_tests terminal_xterm_test.cpp)

# Where libchafa cannot be used: a libchafa.so.0 without chafa's functions,
# found first through LD_LIBRARY_PATH. In-process, the pixels are drawn
# without it; end to end in tmux, the run ends with the viewer's message.
add_library(tgview_test_chafa_without_functions SHARED terminal_chafa_without_functions.cpp)
set(TGVIEW_CHAFA_WITHOUT_FUNCTIONS ${CMAKE_CURRENT_BINARY_DIR}/chafa_without_functions)
set_target_properties(tgview_test_chafa_without_functions PROPERTIES OUTPUT_NAME chafa SOVERSION 0
  LIBRARY_OUTPUT_DIRECTORY ${TGVIEW_CHAFA_WITHOUT_FUNCTIONS})
add_executable(terminal_without_chafa_tests terminal_without_chafa_test.cpp)
target_link_libraries(terminal_without_chafa_tests PRIVATE tgview_terminal tgview_gif
  GTest::gtest_main)
add_dependencies(terminal_without_chafa_tests tgview_test_chafa_without_functions)
gtest_discover_tests(terminal_without_chafa_tests
  PROPERTIES ENVIRONMENT LD_LIBRARY_PATH=${TGVIEW_CHAFA_WITHOUT_FUNCTIONS})
target_compile_definitions(terminal_tmux_tests PRIVATE
  CHAFA_WITHOUT_FUNCTIONS_DIR="${TGVIEW_CHAFA_WITHOUT_FUNCTIONS}")
add_dependencies(terminal_tmux_tests tgview_test_chafa_without_functions)
