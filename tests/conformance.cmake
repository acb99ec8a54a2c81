# Conformance against gdk-pixbuf's GIF test suite (Debian package
# gdk-pixbuf-tests): every file of the suite is decided by a table of cases.
set(TGVIEW_GIF_SUITE_DIR
    "/usr/libexec/installed-tests/gdk-pixbuf/test-images/gif-test-suite"
    CACHE PATH "gdk-pixbuf's GIF test suite (NAME.gif, NAME.conf, expected RGBA frames)")

add_executable(conformance_tests conformance_test.cpp conformance/suite_files.cpp conformance/gif_layout.cpp)
target_link_libraries(conformance_tests PRIVATE tgview_test_recorder tgview_gif GTest::gtest_main)
target_compile_definitions(conformance_tests PRIVATE TGVIEW_GIF_SUITE_DIR="${TGVIEW_GIF_SUITE_DIR}")
gtest_discover_tests(conformance_tests)
