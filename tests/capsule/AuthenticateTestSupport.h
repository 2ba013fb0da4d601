// What the CapsuleAuthenticate tests share: the signed sample capsules, the
// platform with an area whose last page is unreadable and the key provider,
// and the fixture of the tables that run each case on both modules.
#pragma once

#include <sys/mman.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "CapsuleTestSupport.h"
#include "common/SignedCapsule.h"
#include "host/platform/EmulatedKeyProviderPpi.h"

namespace capsule_test {

inline constexpr uint32_t kArea = 0x800000;
inline constexpr uint32_t kAreaSize = 0x40000;
inline constexpr uint32_t kGuard = kArea + kAreaSize - host::kPageSize;  // made unreadable
inline constexpr uint32_t kVolumeBytes = 0x1000;
inline constexpr uint32_t kTrailerBytes = 544;
inline constexpr uint32_t kKeyRecordBytes = 8 + 256;  // the BIG_NUM on IA32 and its words

// The namespace and policy GUIDs in their registry form, not the module's constants.
inline const EFI_GUID kNamespace = host::GuidFromString("B2CB10B1-714A-4E0C-9ED3-35688B2C99F0");
inline const EFI_GUID kPolicyName = host::GuidFromString("E3CC8EC6-81C1-4271-ACBC-DB65086E8DC8");

// The sample volume signed by CachedKey(Signer), made once per signer.
const std::vector<uint8_t> &Signed(uint32_t Signer);
// Key Key's modulus as a provider hands it out, least significant byte first.
std::vector<uint8_t> Modulus(uint32_t Key);

// The platform and area of one authentication test, with the key provider.
class AuthenticateEnv : public CapsuleEnv {
 protected:
  void StartOn(Module Which) {
    Start(Which);
    Map(kArea, kAreaSize);
    std::string Error;
    ASSERT_TRUE(Platform.Memory().Protect(kGuard, host::kPageSize, PROT_NONE, &Error)) << Error;
  }

  // The key provider, installed on first use: a test that wants none never asks.
  host::EmulatedKeyProviderPpi &Keys() {
    if (Keys_ == nullptr) {
      Keys_ = std::make_unique<host::EmulatedKeyProviderPpi>(Platform);
    }
    return *Keys_;
  }
  void ServeKeys(const std::vector<std::vector<uint8_t>> &Moduli) {
    for (uint32_t I = 0; I < Moduli.size(); I++) {
      Keys().SetKey(I, Moduli[I]);
    }
  }
  std::vector<uint32_t> Asked() const { return Keys_ == nullptr ? std::vector<uint32_t>{} : Keys_->IndexesAsked(); }

  // Copies Bytes to end exactly where the unreadable page begins and
  // authenticates them.
  EFI_STATUS Check(const std::vector<uint8_t> &Bytes) {
    if (Bytes.size() > kGuard - kArea) {
      ADD_FAILURE() << "a buffer of " << Bytes.size() << " bytes does not fit the area";
      return kNotPlaced;
    }
    uint8_t *Buffer = host::PhysicalMemory::At(kGuard - Bytes.size());
    if (!Bytes.empty()) {
      std::memcpy(Buffer, Bytes.data(), Bytes.size());
    }
    return MODULE_ROUTINE(CapsuleAuthenticate)(Platform.Services(), Buffer, static_cast<UINT32>(Bytes.size()));
  }

  // Runs Bytes and expects Expected with no service called at all: framing
  // is decided before anything is allocated, hashed or asked for.
  void ExpectRefusedUntouched(const std::vector<uint8_t> &Bytes, EFI_STATUS Expected, const std::string &What) {
    const uint32_t Calls = Platform.TotalCalls();
    const size_t Blocks = Platform.MemoryServices().PoolBlocks().size();
    const size_t ProviderCalls = Keys_ == nullptr ? 0 : Keys_->Calls().size();
    EXPECT_EQ(host::StatusName(Check(Bytes)), host::StatusName(Expected)) << What;
    EXPECT_EQ(Platform.TotalCalls(), Calls) << What;
    EXPECT_EQ(Platform.MemoryServices().PoolBlocks().size(), Blocks) << What;
    EXPECT_EQ(Keys_ == nullptr ? 0 : Keys_->Calls().size(), ProviderCalls) << What;
  }

  static constexpr EFI_STATUS kNotPlaced = 0x80000015u;  // EFI_ABORTED: the test could not place the buffer
  std::unique_ptr<host::EmulatedKeyProviderPpi> Keys_;
};

// Table tests run each case on a platform of its own, on both backends: the
// HOB list only grows, and the provider keeps every call.
template <typename Case>
class AuthenticateTable : public ::testing::TestWithParam<std::tuple<Module, Case>>, public AuthenticateEnv {
 protected:
  void SetUp() override { StartOn(std::get<0>(this->GetParam())); }
  const Case &Param() const { return std::get<1>(this->GetParam()); }
};

template <typename Case>
std::string TableCaseName(const ::testing::TestParamInfo<std::tuple<Module, Case>> &Info) {
  std::string Name = std::string(std::get<0>(Info.param) == Module::Image ? "Image" : "HostLibrary") + "_" +
                     std::get<1>(Info.param).Name;
  for (char &C : Name) {
    if (!std::isalnum(static_cast<unsigned char>(C))) {
      C = '_';
    }
  }
  return Name;
}

}  // namespace capsule_test
