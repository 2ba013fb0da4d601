get_property(fuzz_image GLOBAL PROPERTY CapsulePei_IMAGE_PATH)
get_filename_component(fuzz_image_dir ${fuzz_image} DIRECTORY)
capsule_fuzzer(NAME volume-parser-fuzz SOURCES VolumeParserFuzz.cpp LIBS capsule_firmware
               SEEDS ${fuzz_image_dir}/CapsulePei.fv ${fuzz_image_dir}/CapsulePei.ffs)
add_dependencies(volume-parser-fuzz CapsulePei-ffs)
