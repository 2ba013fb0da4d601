capsule_bench(NAME rsa-bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/RsaBench.cpp LIBS OpenSSL::Crypto)
