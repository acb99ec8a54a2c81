# The corpus of GIF files made by other encoders (tools/make_corpus.sh),
# built once into the build tree and remade when the script changes. Used
# by the benchmarks and by the differential test against giflib.
set(TGVIEW_CORPUS_DIR ${PROJECT_BINARY_DIR}/corpus)
include_guard(GLOBAL)

add_custom_command(
  OUTPUT ${TGVIEW_CORPUS_DIR}/made
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TGVIEW_CORPUS_DIR}
  COMMAND ${CMAKE_COMMAND} -E env MAGICK_THREAD_LIMIT=1
          ${PROJECT_SOURCE_DIR}/tools/make_corpus.sh ${TGVIEW_CORPUS_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${TGVIEW_CORPUS_DIR}/made
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/make_corpus.sh
  COMMENT "Making the GIF corpus with ImageMagick and gifsicle"
  VERBATIM)
add_custom_target(tgview_corpus ALL DEPENDS ${TGVIEW_CORPUS_DIR}/made)

# The peers' side: giflib (DGifSlurp, frames composed) and stb_image.
find_package(PkgConfig REQUIRED)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET GLOBAL stb)
find_library(GIFLIB_LIBRARY gif REQUIRED)
if(NOT TARGET tgview_peers)
  add_library(tgview_peers STATIC ${PROJECT_SOURCE_DIR}/bench/peers.cpp)
  target_include_directories(tgview_peers PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(tgview_peers PUBLIC ${GIFLIB_LIBRARY} PkgConfig::STB)
endif()
