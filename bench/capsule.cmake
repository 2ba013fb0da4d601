capsule_bench(NAME capsule-bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/CapsuleBench.cpp LIBS capsule_signing OpenSSL::Crypto)
