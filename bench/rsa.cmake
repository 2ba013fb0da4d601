# nettle's RSA (on GMP) is the second peer the verification is measured against.
find_library(NETTLE_HOGWEED_LIBRARY hogweed REQUIRED)
find_library(NETTLE_LIBRARY nettle REQUIRED)
find_library(GMP_LIBRARY gmp REQUIRED)
capsule_bench(NAME rsa-bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/RsaBench.cpp
              LIBS OpenSSL::Crypto ${NETTLE_HOGWEED_LIBRARY} ${NETTLE_LIBRARY} ${GMP_LIBRARY})
