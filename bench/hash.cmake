capsule_bench(NAME hash-bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/HashBench.cpp LIBS OpenSSL::Crypto)
