// The boot that pei-host runs, BootModule on the platform: each step reported,
// the S3 resume that stays in flash, and a one-line reason for each failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "host/platform/Boot.h"

namespace shadow_test {
namespace {

// Starts the module through host::BootModule on a fresh platform for each boot and judges it by
// the return value, the BootResult, the log and the error text. The log names addresses, so the
// expected lines are built from the images in the result, and Hex has to write an address exactly
// as the log does. A failed boot returns false and explains itself in Error, while a resume is a
// success without a copy.
std::string Hex(const void *Address) {
  char Text[16];
  std::snprintf(Text, sizeof(Text), "0x%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(Address)));
  return Text;
}

TEST(BootModule, ShadowsAndReportsEachStep) {
  host::Platform Platform;
  host::BootResult Result;
  std::ostringstream Log;
  std::string Error;
  ASSERT_TRUE(host::BootModule(Platform, host::BootOptions{}, &Result, Log, &Error)) << Error;
  ASSERT_NE(Result.Flash, nullptr);
  ASSERT_NE(Result.Copy, nullptr);
  EXPECT_EQ(Result.EntryStatus, EFI_SUCCESS);
  const std::string Text = Log.str();
  const host::ModuleImage &Flash = Result.Flash->Image();
  const std::string Expected[] = {
      "module runs in place from flash: image " + Hex(host::PhysicalMemory::At(Flash.Base())),
      "CapsulePpi published from flash: descriptor " + Hex(Flash.Symbol("CapsulePpiDescriptor")),
      "shadowed: copy at " + Hex(host::PhysicalMemory::At(Result.Copy->Base())),
      "CapsulePpi re-published from memory: descriptor " + Hex(Result.Copy->Symbol("CapsulePpiDescriptor")),
  };
  size_t At = 0;
  for (const std::string &Line : Expected) {
    // The search starts where the last line was found, which makes the order count. After a miss
    // At stays put, so the lines that follow are still looked for and each gap gets its own
    // message.
    const size_t Found = Text.find(Line, At);
    EXPECT_NE(Found, std::string::npos) << "missing or out of order: " << Line << "\nlog:\n" << Text;
    At = Found == std::string::npos ? At : Found;
  }
}

TEST(BootModule, S3ResumeStaysInFlash) {
  host::Platform Platform;
  host::BootResult Result;
  std::ostringstream Log;
  std::string Error;
  host::BootOptions Options;
  Options.BootMode = BOOT_ON_S3_RESUME;
  ASSERT_TRUE(host::BootModule(Platform, Options, &Result, Log, &Error)) << Error;
  EXPECT_EQ(Result.Copy, nullptr);
  EXPECT_NE(Log.str().find("S3 resume: no shadowing"), std::string::npos) << Log.str();
  // The loader must exist for this check to mean something: its empty list shows that no copy was
  // loaded, not merely that none was reported.
  ASSERT_NE(Result.Loader, nullptr);
  EXPECT_TRUE(Result.Loader->LoadedImages().empty());
}

TEST(BootModule, FailuresGiveAOneLineReason) {
  // InstallRefused differs from PoolExhausted in that the entry point ignores a failed install and
  // returns success, so the boot has to notice the missing PPI itself. Reason may match anywhere
  // in the message.
  struct Case {
    const char *Name;
    host::Service Which;  // Count: no fault
    EFI_STATUS Status;
    const char *FfsPath;
    const char *Reason;
  };
  const Case Cases[] = {
      {"NoFile", host::Service::Count, EFI_SUCCESS, "/nonexistent/CapsulePei.ffs", "/nonexistent/CapsulePei.ffs"},
      {"PoolExhausted", host::Service::AllocatePool, EFI_OUT_OF_RESOURCES, nullptr,
       "entry point failed with EFI_OUT_OF_RESOURCES"},
      {"InstallRefused", host::Service::InstallPpi, EFI_OUT_OF_RESOURCES, nullptr, "not published from the flash"},
      {"LoaderFails", host::Service::FvLoadFile, EFI_LOAD_ERROR, nullptr,
       "did not shadow itself: the callback returned EFI_LOAD_ERROR"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    host::Platform Platform;
    if (C.Which != host::Service::Count) {
      Platform.InjectStatus(C.Which, C.Status);
    }
    host::BootOptions Options;
    if (C.FfsPath != nullptr) {
      Options.FfsPath = C.FfsPath;
    }
    host::BootResult Result;
    std::ostringstream Log;
    std::string Error;
    EXPECT_FALSE(host::BootModule(Platform, Options, &Result, Log, &Error));
    EXPECT_NE(Error.find(C.Reason), std::string::npos) << Error;
    EXPECT_EQ(Error.find('\n'), std::string::npos) << Error;
  }
}

}  // namespace
}  // namespace shadow_test
