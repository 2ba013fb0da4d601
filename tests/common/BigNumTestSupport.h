// What the big-number tests share: a fixture run on either module (the host
// library or the real image in the emulator), word vectors, a seeded operand
// generator, and OpenSSL's BIGNUM as the oracle.
#pragma once

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/ModuleBinding.h"
#include "crypto/bignum/BigNumDivide.h"
#include "crypto/bignum/BigNumGcd.h"
#include "crypto/bignum/BigNumKaratsuba.h"
#include "crypto/bignum/BigNumModExp.h"
#include "crypto/bignum/BigNumMontgomery.h"
#include "crypto/bignum/BigNumMultiply.h"
#include "crypto/bignum/BigNumRow.h"
#include "crypto/bignum/BigNumWords.h"

namespace bignum_test {

using Words = std::vector<uint32_t>;

// Test bodies run once on the host library and once on the image, with an
// emulated platform for the routines that take pool memory.
using test_common::BothModules;
using test_common::ModuleTest;
using test_common::ModuleTestName;

// A pointer for a vector that may be empty: routines never read words of an
// empty vector, but they get a real address.
inline uint32_t *Data(Words &W) {
  static uint32_t Empty[1] = {0xDEADBEEF};
  return W.empty() ? Empty : W.data();
}
inline const uint32_t *Data(const Words &W) {
  static const uint32_t Empty[1] = {0xDEADBEEF};
  return W.empty() ? Empty : W.data();
}
inline uint32_t Size(const Words &W) { return static_cast<uint32_t>(W.size()); }

// OpenSSL's BIGNUM as the oracle.
struct BnFree {
  void operator()(BIGNUM *B) const { BN_free(B); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct CtxFree {
  void operator()(BN_CTX *C) const { BN_CTX_free(C); }
};
using BnCtx = std::unique_ptr<BN_CTX, CtxFree>;

inline Bn ToBn(const Words &W) {
  std::vector<uint8_t> Bytes(W.size() * 4);
  for (size_t I = 0; I < W.size(); I++) {
    for (int B = 0; B < 4; B++) {
      Bytes[4 * I + B] = static_cast<uint8_t>(W[I] >> (8 * B));
    }
  }
  return Bn(BN_lebin2bn(Bytes.data(), static_cast<int>(Bytes.size()), nullptr));
}

// The value modulo 2^(32 * Count), as Count words.
inline Words FromBn(const BIGNUM *Value, size_t Count) {
  Bn Cut(BN_dup(Value));
  BN_mask_bits(Cut.get(), static_cast<int>(32 * Count));
  std::vector<uint8_t> Bytes(Count * 4);
  if (Count != 0) {
    EXPECT_EQ(BN_bn2lebinpad(Cut.get(), Bytes.data(), static_cast<int>(Bytes.size())), static_cast<int>(Bytes.size()));
  }
  Words W(Count);
  for (size_t I = 0; I < Count; I++) {
    W[I] = Bytes[4 * I] | (Bytes[4 * I + 1] << 8) | (Bytes[4 * I + 2] << 16) | (uint32_t{Bytes[4 * I + 3]} << 24);
  }
  return W;
}

inline std::string Hex(const Words &W) {
  std::string Text = "{";
  char Buffer[16];
  for (size_t I = 0; I < W.size(); I++) {
    snprintf(Buffer, sizeof(Buffer), "%s%08X", I == 0 ? "" : " ", W[I]);
    Text += Buffer;
  }
  return Text + "}";
}

// Operands from a fixed seed. Words are random, but with runs of zero and
// all-ones words mixed in so that carries and borrows travel far.
class Operands {
 public:
  explicit Operands(uint32_t Seed) : Engine_(Seed) {}

  uint32_t Word() {
    switch (Engine_() % 8) {
      case 0:
        return 0;
      case 1:
        return 0xFFFFFFFFu;
      default:
        return static_cast<uint32_t>(Engine_());
    }
  }
  uint32_t Below(uint32_t Bound) { return static_cast<uint32_t>(Engine_() % Bound); }

  // Count words, the top one non-zero (unless Count is 0).
  Words Exact(size_t Count) {
    Words W(Count);
    for (auto &Word : W) {
      Word = this->Word();
    }
    if (Count != 0) {
      while (W.back() == 0) {
        W.back() = static_cast<uint32_t>(Engine_());
      }
    }
    return W;
  }
  // Count words with TopWord on top.
  Words WithTop(size_t Count, uint32_t TopWord) {
    Words W = Exact(Count);
    W.back() = TopWord;
    return W;
  }
  // An odd modulus of Count significant words.
  Words OddModulus(size_t Count) {
    Words W = Exact(Count);
    W[0] |= 1;
    return W;
  }

 private:
  std::mt19937 Engine_;
};

}  // namespace bignum_test
