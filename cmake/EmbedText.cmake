# Writes a C++ source that defines a function returning a file's bytes, so
# that a data file can live inside the binary as well as beside it. Run as
#   cmake -DINPUT=FILE -DOUTPUT=FILE.cpp -DHEADER=include/path.hpp
#         -DNAMESPACE=a::b -DFUNCTION=name -P EmbedText.cmake
# Every byte is written as a '\xHH' character, whatever the file holds.
foreach(_required INPUT OUTPUT HEADER NAMESPACE FUNCTION)
    if(NOT DEFINED ${_required})
        message(FATAL_ERROR "EmbedText.cmake needs -D${_required}=...")
    endif()
endforeach()

file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _hex_length)
math(EXPR _size "${_hex_length} / 2")
# An array of characters, not a string literal: compilers need not take
# literals longer than 64 KiB (clang warns of them). 16 bytes a line.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1', " _escaped "${_hex}")
string(REPEAT "'[^']*', " 15 _line)  # CMake's expressions know no {16}
string(REGEX REPLACE "(${_line}'[^']*',) " "\\1\n    " _lines "${_escaped}")

file(RELATIVE_PATH _source "${CMAKE_CURRENT_LIST_DIR}/.." "${INPUT}")
set(_text "// Generated at build time from ${_source} by cmake/EmbedText.cmake; do not edit.
#include \"${HEADER}\"

namespace ${NAMESPACE} {

namespace {

// ${_size} bytes and a NUL, so that an empty file gives an array too.
constexpr char BYTES[] = {
    ${_lines}'\\0'};

}  // namespace

std::string_view ${FUNCTION}() { return {BYTES, sizeof BYTES - 1}; }

}  // namespace ${NAMESPACE}
")
file(WRITE "${OUTPUT}" "${_text}")
