# Compile settings shared by every target of the project (never by imported ones).
add_library(torvan_settings INTERFACE)
target_compile_features(torvan_settings INTERFACE cxx_std_20)
target_compile_options(torvan_settings INTERFACE
    -Wall -Wextra -Wpedantic
    -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast -Wnon-virtual-dtor
    -Woverloaded-virtual -Wnull-dereference -Wdouble-promotion -Wcast-qual)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(torvan_settings INTERFACE -Wuseless-cast)
endif()
if(TORVAN_WARNINGS_AS_ERRORS)
    target_compile_options(torvan_settings INTERFACE -Werror)
endif()
if(TORVAN_SANITIZE)
    set(_san -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all
             -fno-omit-frame-pointer)
    target_compile_options(torvan_settings INTERFACE ${_san})
    target_link_options(torvan_settings INTERFACE ${_san})
endif()
if(TORVAN_FUZZ)
    # The libraries get the fuzzer's coverage hooks; each harness links the
    # fuzzer's own main (fuzz/CMakeLists.txt).
    set(_fuzz -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
              -fno-omit-frame-pointer)
    target_compile_options(torvan_settings INTERFACE ${_fuzz})
    target_link_options(torvan_settings INTERFACE -fsanitize=address,undefined)
endif()
