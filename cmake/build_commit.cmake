# cmake -DSOURCE_DIR=TREE -DOUTPUT=FILE -P build_commit.cmake
#
# Writes FILE, a C++ file defining kq::cli::kBuildCommit: the short hash of
# the commit checked out in TREE, or "" when TREE is not a git checkout or git
# is not installed (a source archive builds as well). Nothing goes over the
# network. FILE is only rewritten when the text changes, so a build
# recompiles it only after a new commit.
set(commit "")
find_program(KQ_GIT git)
if(KQ_GIT AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(
    COMMAND "${KQ_GIT}" -C "${SOURCE_DIR}" rev-parse --short=7 HEAD
    OUTPUT_VARIABLE commit
    ERROR_QUIET
    RESULT_VARIABLE status
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT commit MATCHES "^[0-9a-f]+$")
    set(commit "")
  endif()
endif()
set(text "// Written by cmake/build_commit.cmake: the commit the programs were built from.
namespace kq::cli {
extern const char kBuildCommit[];
const char kBuildCommit[] = \"${commit}\";
}  // namespace kq::cli
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
