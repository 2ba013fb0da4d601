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

# The board's boot code and what it links (the platform core, the flash code,
# the probe ROM): i686 without SSE or MMX, since it runs before SSE is enabled
# and on processors without it, where only the module's code may fault.
set(BOARD_CXX_FLAGS
  --target=i686-unknown-none-elf -march=i586 -mno-mmx -mno-sse -mno-sse2 -fno-pic -fno-asynchronous-unwind-tables
  -fno-builtin ${FREESTANDING_CROSS_FLAGS} -Wframe-larger-than=4096)
set(BOARD_ASM_FLAGS --target=i686-unknown-none-elf -march=i586 -fno-pic)

# board_objects(OUT var DIR dir SOURCES s... [FLAGS f...]): the one compile
# rule of the board's objects. Each source (absolute, or relative to the
# calling folder) is compiled into dir, named by its path from the source tree
# with '/' as '_' (so every object stays *NAME.o for the linker scripts'
# patterns): .S files with BOARD_ASM_FLAGS, the rest with FLAGS (default
# BOARD_CXX_FLAGS). The objects, in order, into var. Needs IMAGE_CXX
# (cmake/ModuleImage.cmake).
function(board_objects)
  cmake_parse_arguments(ARG "" "OUT;DIR" "SOURCES;FLAGS" ${ARGN})
  if(NOT ARG_FLAGS)
    set(ARG_FLAGS ${BOARD_CXX_FLAGS})
  endif()
  set(objects)
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR} ${path})
    string(REPLACE "/" "_" obj_name ${name})
    set(obj ${ARG_DIR}/${obj_name}.o)
    get_filename_component(ext ${src} LAST_EXT)
    if(ext STREQUAL ".S")
      set(flags ${BOARD_ASM_FLAGS})
    else()
      set(flags ${ARG_FLAGS})
    endif()
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ARG_DIR}
      COMMAND ${IMAGE_CXX} ${flags} -MD -MF ${obj}.d -c ${path} -o ${obj}
      DEPENDS ${path}
      DEPFILE ${obj}.d
      COMMENT "Compiling ${name} for the board"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(${ARG_OUT} ${objects} PARENT_SCOPE)
endfunction()
