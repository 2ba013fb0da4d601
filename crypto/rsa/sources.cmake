list(APPEND MODULE_SOURCES
  crypto/rsa/Pkcs1V15Block.cpp
  crypto/rsa/RsaVerify.cpp)
list(APPEND MODULE_SIZE_SOURCES
  crypto/rsa/Pkcs1V15Block.cpp
  crypto/rsa/RsaVerify.cpp)
