# The compile flags of the code that runs without a runtime, one set for every
# build of it: the module's host library and its IA32 image, the board's boot
# code and the platform core's host library. Each build adds only what is its
# own (its target and instruction set, its stack budget).

# What no runtime means for C++: no exceptions, RTTI, thread-safe statics
# (whose guards call into a runtime) or C++ standard headers.
set(FREESTANDING_FLAGS -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -nostdinc++)

# Every frame of freestanding code has a size known when it is compiled.
set(FREESTANDING_WARNING_FLAGS -Wvla -Werror)

# The module's stack budget: pre-memory code runs on a small cache-as-RAM
# stack, and no routine may take more than 2 KiB of it (the assertion
# report's 1600-byte record is the largest).
set(MODULE_FRAME_LIMIT 2048)

# The builds that clang compiles for a target of their own (the image, the
# board): no stack protector (nothing provides its guard), C++20 at -O2, and
# no code that runs before the entry point (no global constructors or
# destructors).
set(FREESTANDING_CROSS_FLAGS
  ${FREESTANDING_FLAGS} -fno-stack-protector -std=c++20 -O2 -Wall -Wextra ${FREESTANDING_WARNING_FLAGS}
  -Wglobal-constructors -Wexit-time-destructors -DCAPSULE_IMAGE_BUILD=1 -I${CMAKE_SOURCE_DIR})
