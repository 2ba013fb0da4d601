# The 32-bit host build with clang, for the fuzzers (libFuzzer is clang's).
include(${CMAKE_CURRENT_LIST_DIR}/host-i386.cmake)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
