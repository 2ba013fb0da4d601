list(APPEND MODULE_SOURCES
  crypto/hash/HashData.cpp
  crypto/hash/Sha1.cpp
  crypto/hash/Sha256.cpp
  crypto/hash/Sha256Ssse3.cpp
  crypto/hash/Sha512.cpp
  crypto/hash/ShaExtensions.cpp)
list(APPEND MODULE_SHA_SOURCES
  crypto/hash/Sha1ShaExtensions.cpp
  crypto/hash/Sha256ShaExtensions.cpp)
