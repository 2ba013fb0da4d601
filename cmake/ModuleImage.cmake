# Builds the module's sources into the IA32 PE32 image with clang's MSVC target
# and lld-link: a boot-service-driver image with base relocations, no imports,
# and equal section and file alignment so that it can execute in place; then
# wraps it in its firmware file and volume. The compile flags it shares with
# the other freestanding builds are cmake/FreestandingFlags.cmake's.
find_program(IMAGE_CXX NAMES clang++-14 clang++ REQUIRED)
find_program(IMAGE_LINKER NAMES lld-link-14 lld-link REQUIRED)

set(IMAGE_CXX_FLAGS
  --target=i686-pc-windows-msvc -msse2 -mno-stack-arg-probe ${FREESTANDING_CROSS_FLAGS}
  -Wframe-larger-than=${MODULE_FRAME_LIMIT})
# The image is reproducible: two builds of one commit, in any folders, give the
# same bytes. /timestamp:0 puts 0 where the link time would go (the headers'
# and the export table's TimeDateStamp); /Brepro would put a hash of the image
# there but adds a 28-byte debug directory for it, 32 bytes of flash that no
# loader reads (the build names the firmware file by its SHA-256 instead).
# /debug:none keeps out a debug directory and its path; the export table names
# the image by its file name alone.
# /driver declares a driver image, whose loader (here the PEI Foundation, which
# runs it in place) honours any section alignment; lld-link asks for it before
# it takes an alignment below a page (/align:32, for execute in place) and
# warns that the image "may not run" without it. It changes no byte of this
# image: the subsystem is given, and only /driver:uponly and /driver:wdm set
# header bits (IMAGE_FILE_UP_SYSTEM_ONLY, the WDM DllCharacteristics bit). So
# it answers the warning rather than hiding it; lld-link's /ignore cannot
# silence a warning that has no number.
set(IMAGE_LINK_FLAGS
  /subsystem:efi_boot_service_driver /nodefaultlib /dll /driver /align:32 /filealign:32
  /opt:ref /debug:none /timestamp:0)

# add_module_image(NAME n SOURCES s... [SHA_SOURCES s...] [SIZE_SOURCES s...] [DEF file]
#                  [ENTRY symbol] [FILE_GUID guid] [DEPEX expression])
# Sources are absolute paths or paths from the top of the tree; SIZE_SOURCES,
# a subset of SOURCES, are optimised for size (-Os). ENTRY is the image's entry
# point (_ModuleEntryPoint unless given); FILE_GUID names its firmware file
# (the capsule module's name unless given) and DEPEX is that file's dependency
# expression in mkffs's words (TRUE END unless given). Produces, in
# ${CMAKE_BINARY_DIR}/image/, <n>.efi (target <n>-image) and, wrapped by mkffs
# right after the link, its PEIM firmware file <n>.ffs and a volume <n>.fv
# for the emulator's flash (target <n>-ffs); mkffs prints the image's sections
# and the firmware file's SHA-256 as it wraps it, kept in <n>.ffs.txt. The
# paths are in the global properties <n>_IMAGE_PATH, <n>_FFS_PATH and
# <n>_VOLUME_PATH.
function(add_module_image)
  cmake_parse_arguments(ARG "" "NAME;DEF;ENTRY;FILE_GUID;DEPEX" "SOURCES;SHA_SOURCES;SIZE_SOURCES" ${ARGN})
  if(NOT ARG_ENTRY)
    set(ARG_ENTRY _ModuleEntryPoint)
  endif()
  set(file_args)
  if(ARG_FILE_GUID)
    list(APPEND file_args --name ${ARG_FILE_GUID})
  endif()
  if(ARG_DEPEX)
    list(APPEND file_args --depex ${ARG_DEPEX})
  endif()
  set(out_dir ${CMAKE_BINARY_DIR}/image)
  set(objects)
  foreach(src IN LISTS ARG_SOURCES ARG_SHA_SOURCES)
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
    file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR} ${path})
    string(REPLACE "/" "_" obj_name ${name})
    set(obj ${out_dir}/obj/${obj_name}.obj)
    set(extra)
    if(src IN_LIST ARG_SHA_SOURCES)
      set(extra -msha -msse4.1)
    endif()
    if(src IN_LIST ARG_SIZE_SOURCES)
      list(APPEND extra -Os)
    endif()
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}/obj
      COMMAND ${IMAGE_CXX} ${IMAGE_CXX_FLAGS} ${extra} -MD -MF ${obj}.d -c ${path} -o ${obj}
      DEPENDS ${path}
      DEPFILE ${obj}.d
      COMMENT "Compiling ${name} for the IA32 image"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(image ${out_dir}/${ARG_NAME}.efi)
  set(def_flag)
  set(def_dep)
  if(ARG_DEF)
    set(def_flag /def:${ARG_DEF})
    set(def_dep ${ARG_DEF})
  endif()
  add_custom_command(
    OUTPUT ${image}
    COMMAND ${IMAGE_LINKER} ${IMAGE_LINK_FLAGS} /entry:${ARG_ENTRY} ${def_flag} /map:${out_dir}/${ARG_NAME}.map /out:${image} ${objects}
    DEPENDS ${objects} ${def_dep}
    COMMENT "Linking the IA32 image ${ARG_NAME}.efi"
    VERBATIM)
  add_custom_target(${ARG_NAME}-image ALL DEPENDS ${image})
  set_property(GLOBAL PROPERTY ${ARG_NAME}_IMAGE_PATH ${image})

  set(ffs ${out_dir}/${ARG_NAME}.ffs)
  set(volume ${out_dir}/${ARG_NAME}.fv)
  set(wrap_report ${out_dir}/${ARG_NAME}.ffs.txt)
  add_custom_command(
    OUTPUT ${ffs} ${volume} ${wrap_report}
    COMMAND mkffs ${image} ${file_args} --ffs ${ffs} --volume ${volume} --size-report ${wrap_report}
    DEPENDS mkffs ${image}
    COMMENT "Wrapping ${ARG_NAME}.efi in a PEIM firmware file and volume"
    VERBATIM)
  add_custom_target(${ARG_NAME}-ffs ALL DEPENDS ${ffs} ${volume})
  add_dependencies(${ARG_NAME}-ffs ${ARG_NAME}-image)
  set_property(GLOBAL PROPERTY ${ARG_NAME}_FFS_PATH ${ffs})
  set_property(GLOBAL PROPERTY ${ARG_NAME}_VOLUME_PATH ${volume})
endfunction()
