# The reference decoder and reader, and the tests that hold the viewer's
# decoder and reader to them: code streams, random and conformance
# pictures, the recorded fuzzer findings and, with TGVIEW_PEER_TESTS, the
# corpus made by other encoders.
add_library(tgview_reference STATIC reference/reference_gif.cpp)
target_include_directories(tgview_reference PUBLIC ${PROJECT_SOURCE_DIR})

# A test executable of the comparisons: SOURCES with the comparisons, over
# allocations filled with a pattern (see reference/dirty_heap.cpp).
function(tgview_reference_test name)
  add_executable(${name} ${ARGN} reference/differential.cpp reference/dirty_heap.cpp)
  target_link_libraries(${name} PRIVATE tgview_reference tgview_test_recorder tgview_gif GTest::gtest_main)
endfunction()

if(NOT DEFINED TGVIEW_GIF_SUITE_DIR)
  set(TGVIEW_GIF_SUITE_DIR "/usr/libexec/installed-tests/gdk-pixbuf/test-images/gif-test-suite")
endif()
tgview_reference_test(reference_tests reference_test.cpp reference_pictures_test.cpp conformance/suite_files.cpp)
target_compile_definitions(reference_tests PRIVATE
  TGVIEW_CRASHERS_DIR="${PROJECT_SOURCE_DIR}/tests/crashers"
  TGVIEW_GIF_SUITE_DIR="${TGVIEW_GIF_SUITE_DIR}")
gtest_discover_tests(reference_tests)

if(TGVIEW_PEER_TESTS)
  include(${PROJECT_SOURCE_DIR}/bench/corpus.cmake)
  tgview_reference_test(reference_corpus_tests reference_corpus_test.cpp)
  target_compile_definitions(reference_corpus_tests PRIVATE TGVIEW_CORPUS_DIR="${TGVIEW_CORPUS_DIR}")
  add_dependencies(reference_corpus_tests tgview_corpus)
  # One test: the corpus's files are made at build time, after discovery would run.
  add_test(NAME reference_corpus_tests COMMAND reference_corpus_tests)
endif()
