// The boot that pei-host runs: BootModule on the platform, and the pei-host
// program itself, its log, exit codes and one-line reasons.
#include <gtest/gtest.h>

#include "common/ToolRun.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "host/platform/Boot.h"

namespace shadow_test {
namespace {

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
  ASSERT_NE(Result.Loader, nullptr);
  EXPECT_TRUE(Result.Loader->LoadedImages().empty());
}

TEST(BootModule, FailuresGiveAOneLineReason) {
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

using test_common::ToolRun;

ToolRun RunPeiHost(const std::string &Arguments) { return test_common::RunProgram(PEI_HOST_PATH, Arguments); }

TEST(PeiHost, BootsWithNoArguments) {
  const ToolRun R = RunPeiHost("");
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_TRUE(R.Err.empty()) << R.Err;
  for (const char *Line : {"module runs in place from flash", "CapsulePpi published from flash", "shadowed: copy at",
                           "CapsulePpi re-published from memory"}) {
    EXPECT_NE(R.Out.find(Line), std::string::npos) << Line << "\n" << R.Out;
  }
}

TEST(PeiHost, OtherBootModesGatherNothing) {
  for (const char *Arguments : {"--boot-mode 0", "--no-capsule"}) {
    const ToolRun R = RunPeiHost(Arguments);
    EXPECT_EQ(R.Exit, 0) << Arguments << ": " << R.Err;
    EXPECT_NE(R.Out.find("CapsulePpi re-published from memory"), std::string::npos) << R.Out;
    EXPECT_EQ(R.Out.find("CapsuleCoalesce"), std::string::npos) << Arguments << "\n" << R.Out;
  }
}

TEST(PeiHost, S3ResumeBootStaysInFlash) {
  const ToolRun R = RunPeiHost("--boot-mode 0x11");
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_NE(R.Out.find("S3 resume"), std::string::npos) << R.Out;
  EXPECT_EQ(R.Out.find("shadowed"), std::string::npos) << R.Out;
}

TEST(PeiHost, FailureExitsNonZeroWithOneLine) {
  const ToolRun R = RunPeiHost("--ffs /nonexistent/CapsulePei.ffs");
  EXPECT_NE(R.Exit, 0);
  EXPECT_EQ(R.Err.rfind("pei-host: ", 0), 0u) << R.Err;
  EXPECT_NE(R.Err.find("/nonexistent/CapsulePei.ffs"), std::string::npos) << R.Err;
  EXPECT_TRUE(test_common::IsOneLine(R.Err)) << R.Err;  // exactly one line
}

TEST(PeiHost, HelpSaysWhatItDoes) {
  const ToolRun R = RunPeiHost("--help");
  EXPECT_EQ(R.Exit, 0);
  EXPECT_NE(R.Out.find("boots the emulated PEI platform"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("--boot-mode"), std::string::npos) << R.Out;
}

TEST(PeiHost, UnknownOptionIsAUsageError) {
  const ToolRun R = RunPeiHost("--no-such-option");
  EXPECT_NE(R.Exit, 0);
  EXPECT_FALSE(R.Err.empty());
}

}  // namespace
}  // namespace shadow_test
