capsule_fuzzer(NAME modexp-fuzz SOURCES ModExpFuzz.cpp LIBS capsule_module capsule_host OpenSSL::Crypto RUNS 300)
