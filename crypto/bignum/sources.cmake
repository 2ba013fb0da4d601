list(APPEND MODULE_SOURCES
  crypto/bignum/BigNumWords.cpp
  crypto/bignum/BigNumRow.cpp
  crypto/bignum/BigNumMultiply.cpp
  crypto/bignum/BigNumDivide.cpp
  crypto/bignum/BigNumKaratsuba.cpp
  crypto/bignum/BigNumMontgomery.cpp
  crypto/bignum/BigNumGcd.cpp
  crypto/bignum/BigNumModExp.cpp)
