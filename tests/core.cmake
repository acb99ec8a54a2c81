# Test support: the GIF writer and the process runner ...
add_library(tgview_test_writer STATIC support/gif_writer.cpp support/process.cpp)
target_include_directories(tgview_test_writer PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tgview_test_writer PUBLIC tgview_lzw)

# ... and the in-process reader run, with the display replaced by a
# recorder and the end of a run by an exception.
add_library(tgview_test_recorder OBJECT
  support/run_gif.cpp support/recorder.cpp)
target_link_libraries(tgview_test_recorder PUBLIC tgview_test_writer tgview_gif GTest::gtest)

add_executable(core_tests
  lzw_test.cpp lzw_paths_test.cpp byte_source_test.cpp name_test.cpp read_gif_test.cpp round_trip_test.cpp)
target_link_libraries(core_tests PRIVATE tgview_test_recorder tgview_driver tgview_gif GTest::gtest_main)
gtest_discover_tests(core_tests)

# The built program run as a process.
tgview_program_test(program_tests program_test.cpp)
