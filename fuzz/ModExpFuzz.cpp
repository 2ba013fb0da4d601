// The modular exponentiation on hostile operands, checked against OpenSSL.
//
// The input chooses the modulus length (often one of the lengths whose rows
// the Montgomery product lays out for its loop, 8 to 64 words in steps of 4),
// the modulus words (fuzz bytes over all-zero or all-ones words, so that
// small inputs reach the carries' extremes; made odd), the base (as long as
// the modulus, so it may exceed it) and the exponent (65537, the RSA case, or
// up to two words from the input). BigNumModExp of the host library must give
// OpenSSL's BN_mod_exp, word for word.
#include <openssl/bn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "crypto/bignum/BigNumModExp.h"
#include "host/platform/Platform.h"

namespace {

// Takes the next input byte, or zero past the end.
struct Reader {
  const uint8_t *Data;
  size_t Size;
  size_t At = 0;
  uint8_t Byte() { return At < Size ? Data[At++] : 0; }
  uint32_t Word() {
    uint32_t W = 0;
    for (int I = 0; I < 4; I++) {
      W |= static_cast<uint32_t>(Byte()) << (8 * I);
    }
    return W;
  }
};

BIGNUM *ToBn(const std::vector<uint32_t> &Words) {
  std::vector<uint8_t> Bytes(4 * Words.size());
  for (size_t I = 0; I < Words.size(); I++) {
    for (int B = 0; B < 4; B++) {
      Bytes[4 * I + B] = static_cast<uint8_t>(Words[I] >> (8 * B));
    }
  }
  return BN_lebin2bn(Bytes.data(), static_cast<int>(Bytes.size()), nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static BN_CTX *Ctx = BN_CTX_new();
  Reader In{Data, Size};
  const uint8_t Shape = In.Byte();
  const uint32_t K = (Shape & 0x80) != 0 ? 4 * (2 + (Shape & 0x7F) % 15) : 1 + (Shape & 0x7F) % 70;
  const uint32_t Fill = (In.Byte() & 1) != 0 ? 0xFFFFFFFFu : 0;
  std::vector<uint32_t> Modulus(K), Base(K);
  for (auto &W : Modulus) {
    W = Fill ^ In.Word();
  }
  Modulus[0] |= 1;
  for (auto &W : Base) {
    W = Fill ^ In.Word();
  }
  std::vector<uint32_t> Exponent;
  if ((In.Byte() & 1) != 0) {
    Exponent = {In.Word(), In.Word()};
  } else {
    Exponent = {65537};
  }

  BIGNUM *M = ToBn(Modulus);
  BIGNUM *B = ToBn(Base);
  BIGNUM *E = ToBn(Exponent);
  BIGNUM *Want = BN_new();
  if (M == nullptr || B == nullptr || E == nullptr || Want == nullptr || BN_mod_exp(Want, B, E, M, Ctx) != 1) {
    std::abort();
  }
  std::vector<uint8_t> WantBytes(4 * K);
  BN_bn2lebinpad(Want, WantBytes.data(), static_cast<int>(WantBytes.size()));

  // A platform per input: the exponentiation's pool is never given back.
  host::Platform Platform;
  std::vector<uint32_t> Result(K, 0xA5A5A5A5u);
  const EFI_STATUS Status = BigNumModExp(Platform.Services(), Base.data(), K, Exponent.data(),
                                         static_cast<UINT32>(Exponent.size()), Modulus.data(), K, Result.data(), K);
  std::vector<uint8_t> GotBytes(4 * K);
  for (uint32_t I = 0; I < K; I++) {
    for (int Byte = 0; Byte < 4; Byte++) {
      GotBytes[4 * I + Byte] = static_cast<uint8_t>(Result[I] >> (8 * Byte));
    }
  }
  if (Status != EFI_SUCCESS || GotBytes != WantBytes) {
    std::fprintf(stderr, "modexp-fuzz: %u-word modulus: BigNumModExp (status 0x%X) disagrees with BN_mod_exp\n", K,
                 Status);
    std::abort();
  }
  BN_free(M);
  BN_free(B);
  BN_free(E);
  BN_free(Want);
  return 0;
}
