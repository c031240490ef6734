# Script mode: writes OUT, a C++ source whose build_digest() returns the
# SHA-256 of EXTRA (the compiler and flags) and of every file listed in LIST
# (one path a line, relative to ROOT), each by its path and its contents.
# OUT is rewritten only when the digest changes.
#   cmake -DROOT=... -DLIST=... -DEXTRA=... -DOUT=... -P SourceDigest.cmake
foreach(required ROOT LIST OUT)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "SourceDigest.cmake needs -D${required}=...")
    endif()
endforeach()
file(STRINGS "${LIST}" files)
set(summary "${EXTRA}\n")
foreach(file IN LISTS files)
    file(SHA256 "${ROOT}/${file}" file_digest)
    string(APPEND summary "${file}\n${file_digest}\n")
endforeach()
string(SHA256 digest "${summary}")
file(CONFIGURE OUTPUT "${OUT}" CONTENT
"// Made by cmake/SourceDigest.cmake at build time.
#include \"torvan_precommit/agents/entire/report/build_digest.hpp\"

namespace torvan_precommit::agents::entire::report {

std::string_view build_digest() {
    return \"${digest}\";
}

}  // namespace torvan_precommit::agents::entire::report
" @ONLY)
