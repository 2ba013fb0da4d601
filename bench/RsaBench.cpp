// One RSA-2048 PKCS#1 v1.5 verification of a valid SHA-256 signature, digest
// given: RsaPkcs1Verify of the host library, the same routine of the real
// image loaded in the emulator, OpenSSL's EVP_PKEY_verify and nettle's
// rsa_sha256_verify_digest (on GMP) of the same signature under the same key,
// in one process. The row step and one
// Montgomery product are timed apart, as the parts the verification is made of.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "crypto/bignum/BigNumGcd.h"
#include "crypto/bignum/BigNumMontgomery.h"
#include "crypto/bignum/BigNumRow.h"
#include "crypto/rsa/Rsa.h"
#include "host/platform/ModuleImage.h"
#include "host/platform/Platform.h"

// After the module's headers: nettle's define SHA1_DIGEST_SIZE and its
// kind as macros, which would rewrite the module's constants of those names.
#include <nettle/bignum.h>
#include <nettle/rsa.h>

namespace {

// A pool for the timed loops: a bump allocator over one arena, emptied before
// each verification. The emulator's pool never frees (as PEI's does not), and
// it fills each block with a pattern; neither belongs in the timing.
struct BenchPool {
  alignas(16) static inline uint8_t Arena[256 * 1024];
  static inline size_t Used = 0;
  static inline EFI_PEI_SERVICES Table = {};
  static inline EFI_PEI_SERVICES *TablePointer = nullptr;

  EMULATOR_ENTRY static EFI_STATUS EFIAPI AllocatePool(EFI_PEI_SERVICES **, UINTN Size, VOID **Buffer) {
    const size_t Rounded = (Size + 15) & ~size_t{15};
    if (Used + Rounded > sizeof(Arena)) {
      return EFI_OUT_OF_RESOURCES;
    }
    *Buffer = Arena + Used;
    Used += Rounded;
    return EFI_SUCCESS;
  }
  static EFI_PEI_SERVICES **Services() {
    Table.AllocatePool = &AllocatePool;
    TablePointer = &Table;
    return &TablePointer;
  }
  static void Reset() { Used = 0; }
};

// A fresh key, a digest and its signature, made once.
struct Fixture {
  EVP_PKEY *Key = nullptr;
  std::vector<uint8_t> Digest;
  std::vector<uint8_t> Signature;        // as the signer wrote it, most significant byte first
  std::vector<uint8_t> ModuleSignature;  // least significant byte first
  std::vector<uint32_t> ModulusWords;
  BIG_NUM Modulus{};

  Fixture() {
    Key = EVP_RSA_gen(2048);
    Digest.resize(32);
    const char Message[] = "capsule volume";
    unsigned Length = 0;
    EVP_Digest(Message, sizeof(Message), Digest.data(), &Length, EVP_sha256(), nullptr);
    EVP_PKEY_CTX *Ctx = EVP_PKEY_CTX_new(Key, nullptr);
    EVP_PKEY_sign_init(Ctx);
    EVP_PKEY_CTX_set_rsa_padding(Ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(Ctx, EVP_sha256());
    size_t SignatureLength = 256;
    Signature.resize(SignatureLength);
    EVP_PKEY_sign(Ctx, Signature.data(), &SignatureLength, Digest.data(), Digest.size());
    EVP_PKEY_CTX_free(Ctx);
    ModuleSignature.assign(Signature.rbegin(), Signature.rend());
    BIGNUM *N = nullptr;
    EVP_PKEY_get_bn_param(Key, OSSL_PKEY_PARAM_RSA_N, &N);
    std::vector<uint8_t> Le(256);
    BN_bn2lebinpad(N, Le.data(), 256);
    BN_free(N);
    ModulusWords.resize(64);
    std::copy(Le.begin(), Le.end(), reinterpret_cast<uint8_t *>(ModulusWords.data()));
    Modulus = {64, ModulusWords.data()};
  }
};

Fixture &TheFixture() {
  static Fixture F;
  return F;
}

void RunVerify(benchmark::State &State, decltype(&RsaPkcs1Verify) Verify) {
  Fixture &F = TheFixture();
  EFI_PEI_SERVICES **Services = BenchPool::Services();
  for (auto _ : State) {
    BenchPool::Reset();
    const EFI_STATUS Status = Verify(Services, &F.Modulus, F.Digest.data(), 32, F.ModuleSignature.data(),
                                     HASH_ALGORITHM_SHA256, RSA_PADDING_PKCS1_V15);
    if (Status != EFI_SUCCESS) {
      State.SkipWithError("the signature did not verify");
      break;
    }
  }
}

void BM_RsaPkcs1Verify(benchmark::State &State) { RunVerify(State, &RsaPkcs1Verify); }

void BM_ImageRsaPkcs1Verify(benchmark::State &State) {
  host::Platform Platform;
  std::string Error;
  auto Image = host::ModuleImage::Load(Platform, host::DefaultImagePath(), &Error);
  auto *Verify = Image ? Image->Function<decltype(RsaPkcs1Verify)>("RsaPkcs1Verify") : nullptr;
  if (Verify == nullptr) {
    State.SkipWithError(("image not loaded: " + Error).c_str());
    return;
  }
  RunVerify(State, Verify);
}

void BM_NettleVerify(benchmark::State &State) {
  Fixture &F = TheFixture();
  std::vector<uint8_t> ModulusBytes(F.ModulusWords.size() * 4);
  std::copy_n(reinterpret_cast<const uint8_t *>(F.ModulusWords.data()), ModulusBytes.size(), ModulusBytes.rbegin());
  rsa_public_key Key;
  rsa_public_key_init(&Key);
  nettle_mpz_set_str_256_u(Key.n, ModulusBytes.size(), ModulusBytes.data());
  mpz_set_ui(Key.e, 65537);
  mpz_t Signature;
  mpz_init(Signature);
  nettle_mpz_set_str_256_u(Signature, F.Signature.size(), F.Signature.data());
  if (rsa_public_key_prepare(&Key) != 1) {
    State.SkipWithError("nettle refused the key");
  } else {
    for (auto _ : State) {
      if (rsa_sha256_verify_digest(&Key, F.Digest.data(), Signature) != 1) {
        State.SkipWithError("nettle refused the signature");
        break;
      }
    }
  }
  mpz_clear(Signature);
  rsa_public_key_clear(&Key);
}

void BM_OpenSslVerify(benchmark::State &State) {
  Fixture &F = TheFixture();
  EVP_PKEY_CTX *Ctx = EVP_PKEY_CTX_new(F.Key, nullptr);
  EVP_PKEY_verify_init(Ctx);
  EVP_PKEY_CTX_set_rsa_padding(Ctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(Ctx, EVP_sha256());
  for (auto _ : State) {
    if (EVP_PKEY_verify(Ctx, F.Signature.data(), F.Signature.size(), F.Digest.data(), F.Digest.size()) != 1) {
      State.SkipWithError("OpenSSL refused the signature");
      break;
    }
  }
  EVP_PKEY_CTX_free(Ctx);
}

// One row of 64 words, as in the Montgomery reduction.
void BM_MulAddRow(benchmark::State &State) {
  const uint32_t Count = static_cast<uint32_t>(State.range(0));
  std::vector<uint32_t> Row(Count, 0x9E3779B9u), D(Count + 2, 0x7F4A7C15u);
  for (auto _ : State) {
    BigNumMulAddRow(0x12345678u, Row.data(), Count, 0xDEADBEEFu, D.data(), 2);
    benchmark::DoNotOptimize(D.data());
  }
}

// One 64-word Montgomery multiplication and squaring.
void BM_MontMul(benchmark::State &State, bool Square) {
  Fixture &F = TheFixture();
  EFI_PEI_SERVICES **Services = BenchPool::Services();
  uint32_t Inverse = 0;
  const uint32_t TwoTo32[2] = {0, 1};
  BenchPool::Reset();
  if (BigNumExtendedGcd(Services, F.ModulusWords.data(), 64, TwoTo32, 2, nullptr, 0, &Inverse, 1) != EFI_SUCCESS) {
    State.SkipWithError("no inverse");
    return;
  }
  std::vector<uint32_t> Scratch(129), A(F.ModulusWords), B(F.ModulusWords);
  A[63] >>= 1;
  B[63] >>= 2;
  const MONTGOMERY_CONTEXT Context = {F.ModulusWords.data(), 64, 0u - Inverse, Scratch.data()};
  for (auto _ : State) {
    BenchPool::Reset();
    if (BigNumMontMul(Services, A.data(), 64, Square ? A.data() : B.data(), 64, &Context) != EFI_SUCCESS) {
      State.SkipWithError("MontMul failed");
      break;
    }
  }
}

}  // namespace

BENCHMARK(BM_RsaPkcs1Verify)->Name("RsaPkcs1Verify/2048")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSslVerify)->Name("OpenSSL/verify/2048")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NettleVerify)->Name("Nettle/verify/2048")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImageRsaPkcs1Verify)->Name("Image/RsaPkcs1Verify/2048")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MulAddRow)->Name("BigNumMulAddRow")->Arg(16)->Arg(32)->Arg(64);
BENCHMARK_CAPTURE(BM_MontMul, multiply, false)->Name("BigNumMontMul/64/multiply");
BENCHMARK_CAPTURE(BM_MontMul, square, true)->Name("BigNumMontMul/64/square");

BENCHMARK_MAIN();
