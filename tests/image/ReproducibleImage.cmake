# Builds the IA32 image and its firmware file twice, from two copies of the
# source tree at different paths into two fresh build folders, and checks that
# CapsulePei.efi, CapsulePei.ffs and CapsulePei.fv come out byte for byte the
# same in both, and the same as the build that runs this test: the product
# carries no time stamp and no path. Only the image and mkffs are built.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DREFERENCE_DIR=... -DGENERATOR=...
#         -DIMAGE_CXX=... -DIMAGE_LINKER=... -P ReproducibleImage.cmake
#
# REFERENCE_DIR is the image folder of the build that runs the test. The work
# folder is emptied first and removed when the builds agree.
foreach(var IN ITEMS SOURCE_DIR WORK_DIR REFERENCE_DIR GENERATOR IMAGE_CXX IMAGE_LINKER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ReproducibleImage.cmake needs -D${var}=...")
  endif()
endforeach()

cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
set(products CapsulePei.efi CapsulePei.ffs CapsulePei.fv)

# The source tree as a checkout holds it: every top-level entry but the git
# folder and build trees (any folder with a CMakeCache.txt).
function(copy_source_tree destination)
  file(MAKE_DIRECTORY ${destination})
  file(GLOB entries RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/* ${SOURCE_DIR}/.*)
  foreach(entry IN LISTS entries)
    if(entry STREQUAL ".git" OR EXISTS ${SOURCE_DIR}/${entry}/CMakeCache.txt)
      continue()
    endif()
    file(COPY ${SOURCE_DIR}/${entry} DESTINATION ${destination})
  endforeach()
endfunction()

# Configures and builds the firmware file only (the image and mkffs), without
# tests and benchmarks, from the copy at <root>/<source> into <root>/<build>.
function(build_image root source build)
  copy_source_tree(${root}/${source})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${root}/${source} -B ${root}/${build} -G ${GENERATOR}
            -DCMAKE_TOOLCHAIN_FILE=${root}/${source}/cmake/host-i386.cmake -DCMAKE_BUILD_TYPE=Debug
            -DCAPSULE_BUILD_TESTS=OFF -DCAPSULE_BUILD_BENCHMARKS=OFF
            -DIMAGE_CXX=${IMAGE_CXX} -DIMAGE_LINKER=${IMAGE_LINKER}
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring the copy at ${root}/${source} failed:\n${out}")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} --build ${root}/${build} --target CapsulePei-ffs -j ${jobs}
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the image in ${root}/${build} failed:\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
# Paths of different lengths and depths, so that a path anywhere in the
# product would show as a difference even where it is padded.
build_image(${WORK_DIR}/a src build)
build_image(${WORK_DIR}/second-copy source/code out/of/tree)
set(first_images ${WORK_DIR}/a/build/image)
set(second_images ${WORK_DIR}/second-copy/out/of/tree/image)

set(differences)
foreach(product IN LISTS products)
  set(first ${first_images}/${product})
  set(second ${second_images}/${product})
  set(reference ${REFERENCE_DIR}/${product})
  foreach(path IN ITEMS ${first} ${second} ${reference})
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "${path} was not built")
    endif()
  endforeach()
  file(SHA256 ${first} first_digest)
  file(SHA256 ${second} second_digest)
  file(SHA256 ${reference} reference_digest)
  message(STATUS "${product}: ${first_digest} ${second_digest} ${reference_digest}")
  if(NOT first_digest STREQUAL second_digest)
    list(APPEND differences "${product} differs between the two copies (kept in ${WORK_DIR})")
  endif()
  if(NOT first_digest STREQUAL reference_digest)
    list(APPEND differences "${product} of the copies differs from ${reference}")
  endif()
endforeach()
if(differences)
  list(JOIN differences "\n" text)
  message(FATAL_ERROR "${text}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
