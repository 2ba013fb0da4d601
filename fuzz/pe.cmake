get_property(fuzz_image GLOBAL PROPERTY CapsulePei_IMAGE_PATH)
capsule_fuzzer(NAME pe-loader-fuzz SOURCES PeLoaderFuzz.cpp LIBS capsule_firmware SEEDS ${fuzz_image})
add_dependencies(pe-loader-fuzz CapsulePei-image)
