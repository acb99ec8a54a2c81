# Damaged files: a table of them, every cut of valid files, read failures
# and the recorded fuzzer findings.
add_executable(damaged_tests damaged_test.cpp)
target_link_libraries(damaged_tests PRIVATE tgview_test_recorder tgview_gif GTest::gtest_main)
target_compile_definitions(damaged_tests PRIVATE TGVIEW_CRASHERS_DIR="${PROJECT_SOURCE_DIR}/tests/crashers")
gtest_discover_tests(damaged_tests)
