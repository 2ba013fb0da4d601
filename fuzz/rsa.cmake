capsule_fuzzer(NAME rsa-verify-fuzz SOURCES RsaVerifyFuzz.cpp LIBS capsule_module capsule_host OpenSSL::Crypto RUNS 300)
