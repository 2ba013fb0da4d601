list(APPEND MODULE_SOURCES
  crypto/rsa/Pkcs1V15Block.cpp
  crypto/rsa/RsaVerify.cpp)
