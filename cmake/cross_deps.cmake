# Third-party libraries for the cross build. nlohmann-json, CLI11 and stb are
# used header-only, and fmt's compiled part is built here once from its
# headers (cmake/fmt_compiled.cc): their headers are staged into the build
# folder so that no other header under /usr/include reaches the cross
# compiler.
# GoogleTest is built from Debian's sources (/usr/src/googletest).
set(KQ_STAGED_INCLUDE ${PROJECT_BINARY_DIR}/staged-include)
file(MAKE_DIRECTORY ${KQ_STAGED_INCLUDE})
foreach(dir fmt nlohmann CLI stb)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run tools/install-deps.sh")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${KQ_STAGED_INCLUDE}/${dir} SYMBOLIC)
endforeach()

add_library(kq_staged_headers INTERFACE)
target_include_directories(kq_staged_headers SYSTEM INTERFACE ${KQ_STAGED_INCLUDE})

add_library(kq_fmt STATIC ${CMAKE_CURRENT_LIST_DIR}/fmt_compiled.cc)
target_link_libraries(kq_fmt PUBLIC kq_staged_headers)
# fmt's own code is not held to this project's warnings.
target_compile_options(kq_fmt PRIVATE -w)
add_library(fmt::fmt ALIAS kq_fmt)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_link_libraries(nlohmann_json::nlohmann_json INTERFACE kq_staged_headers)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_link_libraries(CLI11::CLI11 INTERFACE kq_staged_headers)
set(STB_INCLUDE_DIR ${KQ_STAGED_INCLUDE}/stb)

if(KQ_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(t gtest gtest_main gmock gmock_main)
    # GoogleTest's own sources are not held to this project's warnings.
    # (Its CMake files name the targets GTest::... already.)
    target_compile_options(${t} PRIVATE -w)
  endforeach()
endif()
