# Differential test against giflib over the corpus made by other encoders
# and over random pictures from our own writer. Making the corpus takes a
# while, so it is built only with -DTGVIEW_PEER_TESTS=ON (tools/test.sh).
if(TGVIEW_PEER_TESTS)
  include(${PROJECT_SOURCE_DIR}/bench/corpus.cmake)

  add_executable(peer_diff_tests peer_diff_test.cpp)
  target_link_libraries(peer_diff_tests PRIVATE tgview_test_recorder tgview_gif tgview_peers GTest::gtest_main)
  target_compile_definitions(peer_diff_tests PRIVATE TGVIEW_CORPUS_DIR="${TGVIEW_CORPUS_DIR}")
  add_dependencies(peer_diff_tests tgview_corpus)
  # Registered as one test rather than discovered: the corpus's files name the cases.
  add_test(NAME peer_diff_tests COMMAND peer_diff_tests)
endif()
