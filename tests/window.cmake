# The display: the order of its operations in-process, the window end to
# end under Xvfb, and the example picture's recipe.

# The example picture's generator (see examples/make_example.cpp).
add_executable(make_example ${PROJECT_SOURCE_DIR}/examples/make_example.cpp)
target_link_libraries(make_example PRIVATE tgview_test_writer)

# The committed example is what its generator makes.
add_test(NAME example_picture_is_current
  COMMAND sh -c "\"$0\" \"$1\" && cmp \"$1\" \"$2\""
    $<TARGET_FILE:make_example> ${CMAKE_CURRENT_BINARY_DIR}/mandelbrot.gif
    ${PROJECT_SOURCE_DIR}/examples/mandelbrot.gif)

# show_picture's order of operations over a recording backend. It links the
# real display objects, so not the recorder that stands in for them.
add_executable(display_order_tests display_order_test.cpp)
target_link_libraries(display_order_tests PRIVATE tgview_display GTest::gtest_main)
target_include_directories(display_order_tests PRIVATE ${PROJECT_SOURCE_DIR})
gtest_discover_tests(display_order_tests)

# The built program in windows on private Xvfb servers, driven by xdotool
# and captured by xwd: the picture and the ways the display ends, and the
# window's life beside other clients (a window manager, a server that
# goes away).
find_package(X11 REQUIRED)
add_library(tgview_window_harness STATIC window_harness.cpp)
target_link_libraries(tgview_window_harness PUBLIC tgview_test_writer X11::X11 GTest::gtest)
target_compile_definitions(tgview_window_harness PUBLIC TGVIEW_BINARY="$<TARGET_FILE:tgview>")
tgview_program_test(window_tests window_test.cpp tgview_window_harness)
tgview_program_test(window_session_tests window_session_test.cpp tgview_window_harness)

# A sanitizer-built viewer keeps every library it loads, so that the leak
# checker can tell the system libraries' own leaks (suppressed by name)
# from ours.
if(TGVIEW_SANITIZE)
  add_library(window_keep_libraries MODULE window_keep_libraries.cpp)
  target_compile_options(window_keep_libraries PRIVATE -fno-sanitize=all)
  target_link_options(window_keep_libraries PRIVATE -fno-sanitize=all)
  add_dependencies(tgview_window_harness window_keep_libraries)
  target_compile_definitions(tgview_window_harness PRIVATE
    TGVIEW_KEEP_LIBRARIES="$<TARGET_FILE:window_keep_libraries>"
    TGVIEW_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/tests/window_lsan.supp")
endif()
