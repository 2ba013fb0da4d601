/*
 * Runs one CapsuleAuthenticate call on a platform made for it and turns what happens into a
 * ModuleVerdict. The image is read and loaded and its entry point looked up; then the keys, the
 * optional HOB and the capsule are put in place, because the call finds its input in that
 * platform. A failure on the way there ends as Unusable with a reason, while the call itself ends
 * as Returned or Faulted.
 */
#include "tools/capsule-tool/ModuleAuthenticate.h"

#include <cstring>
#include <memory>

#include "Platform/Generic/Pei/Capsule/CapsuleServices.h"
#include "host/platform/EmulatedKeyProviderPpi.h"
#include "host/platform/FaultGuard.h"
#include "host/platform/ModuleImage.h"
#include "tools/capsule-tool/ToolInputs.h"
#include "tools/common/KeySetup.h"

namespace tools {

namespace {

// Where the capsule lies in emulated memory: the tools' part, above the
// first 16 MiB, with room for the largest capsule below 1 GiB.
constexpr uint32_t kCapsuleAddress = 0x01000000;
static_assert(kCapsuleAddress + kMaxCapsuleBytes <= host::kUserMemoryEnd);

// Ended keeps its default, Unusable, and Status its default, EFI_SUCCESS, so a caller has to test
// Ended before it looks at Status.
ModuleVerdict Unusable(const std::string &Reason) {
  ModuleVerdict Verdict;
  Verdict.Reason = Reason;
  return Verdict;
}

}  // namespace

ModuleVerdict AuthenticateWithModule(const std::vector<uint8_t> &Capsule,
                                     const std::vector<std::vector<uint8_t>> &Moduli, bool PrimaryOnly) {
  std::string Error;
  std::vector<uint8_t> ImageFile;
  if (!ReadInput(host::DefaultImagePath(), kImageLimit, &ImageFile, &Error)) {
    return Unusable("cannot read the module's image: " + Error);
  }
  host::Platform Platform;
  const auto Image = host::ModuleImage::LoadBytes(Platform, ImageFile, &Error);
  if (Image == nullptr) {
    return Unusable("cannot load the module's image: " + Error);
  }
  auto *Authenticate = Image->Function<decltype(CapsuleAuthenticate)>("CapsuleAuthenticate");
  if (Authenticate == nullptr) {
    return Unusable("the module's image exports no CapsuleAuthenticate");
  }
  host::EmulatedKeyProviderPpi Provider(Platform);
  ServeKeys(Provider, Moduli);
  if (PrimaryOnly && !AddKeyPolicyHob(Platform, true)) {
    return Unusable("the emulator's HOB list has no room for the key-policy HOB");
  }
  // An empty capsule still gets one page, so the module receives a mapped address along with size
  // 0. The copy below is then skipped, as an empty vector's data() may be null.
  const uint64_t Mapped = Capsule.empty() ? host::kPageSize : Capsule.size();
  if (!Platform.Memory().MapUser(kCapsuleAddress, Mapped, &Error)) {
    return Unusable("cannot place the capsule in emulated memory: " + Error);
  }
  if (!Capsule.empty()) {
    std::memcpy(host::PhysicalMemory::At(kCapsuleAddress), Capsule.data(), Capsule.size());
  }
  ModuleVerdict Verdict;
  host::MemoryFault Fault;
  if (!host::RunGuarded(
          Platform.Memory(),
          [&] {
            Verdict.Status = Authenticate(Platform.Services(), host::PhysicalMemory::At(kCapsuleAddress),
                                          static_cast<UINT32>(Capsule.size()));
          },
          &Fault)) {
    // The assignment to Status inside the guarded call did not complete, so Status still reads
    // EFI_SUCCESS here; Ended is what marks the fault.
    Verdict.Ended = ModuleVerdict::Outcome::Faulted;
    Verdict.Reason = "CapsuleAuthenticate faulted on " + host::DescribeFault(Fault, "the emulated memory");
    return Verdict;
  }
  Verdict.Ended = ModuleVerdict::Outcome::Returned;
  return Verdict;
}

}  // namespace tools
