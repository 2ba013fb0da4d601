capsule_fuzzer(NAME coalesce-fuzz
               SOURCES CoalesceFuzz.cpp ${CMAKE_SOURCE_DIR}/tests/capsule/ReferenceCoalesce.cpp
               LIBS capsule_module capsule_host)
target_include_directories(coalesce-fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tests/capsule)
