capsule_fuzzer(NAME authenticate-fuzz
               SOURCES AuthenticateFuzz.cpp ${CMAKE_SOURCE_DIR}/tests/capsule/SignedCapsule.cpp
               LIBS capsule_module capsule_host capsule_signing OpenSSL::Crypto)
target_include_directories(authenticate-fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tests/capsule)
