// The stack probe: a routine called on the probe's stack gets its arguments
// and returns its result, the caller's stack is intact afterwards, and the
// depth read back covers what the routine wrote and little more; the image's
// own routines measured the same way.
#include <gtest/gtest.h>

#include <string>

#include "host/platform/ModuleImage.h"
#include "host/platform/Platform.h"
#include "host/platform/StackProbe.h"

namespace host_test {
namespace {

extern "C" __attribute__((noinline)) uint32_t WeightedSum(uint32_t A, uint32_t B, uint32_t C) {
  return A + 2 * B + 3 * C;
}

// Writes Bytes bytes of a local array, from its end down.
extern "C" __attribute__((noinline)) uint32_t TouchStack(uint32_t Bytes) {
  volatile uint8_t Area[3000];
  for (uint32_t I = 0; I < Bytes && I < sizeof(Area); I++) {
    Area[sizeof(Area) - 1 - I] = static_cast<uint8_t>(I);
  }
  return Area[sizeof(Area) - 1];
}

TEST(StackProbe, PassesTheArgumentsAndReturnsTheResult) {
  host::StackProbe Probe;
  EXPECT_EQ(Probe.Call(reinterpret_cast<const void *>(&WeightedSum), {1, 10, 100}), 321u);
  EXPECT_EQ(Probe.Call(reinterpret_cast<const void *>(&WeightedSum), {0xFFFFFFFF, 0, 1}), 2u);
  EXPECT_GT(Probe.DeepestBytes(), 0u);
  EXPECT_LT(Probe.DeepestBytes(), 256u);
}

TEST(StackProbe, DepthCoversWhatTheRoutineWrote) {
  host::StackProbe Probe;
  (void)Probe.Call(reinterpret_cast<const void *>(&WeightedSum), {1, 2, 3});
  const uint32_t Shallow = Probe.DeepestBytes();
  (void)Probe.Call(reinterpret_cast<const void *>(&TouchStack), {3000});
  const uint32_t Deep = Probe.DeepestBytes();
  // The whole array lies below the arguments; the sanitizers' red zones may add some.
  EXPECT_GE(Deep, 3000u);
  EXPECT_LT(Deep, 3000u + 512u);
  EXPECT_GE(Deep - Shallow, 2800u);
}

TEST(StackProbe, MeasuresTheImagesRoutines) {
  host::Platform Platform;
  std::string Error;
  const auto Image = host::ModuleImage::Load(Platform, host::DefaultImagePath(), &Error);
  ASSERT_NE(Image, nullptr) << Error;
  const void *Length = Image->Symbol("AsciiStrLength");
  ASSERT_NE(Length, nullptr);
  static const char kText[] = "capsule";
  host::StackProbe Probe;
  EXPECT_EQ(Probe.Call(Length, {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(kText))}), 7u);
  EXPECT_GT(Probe.DeepestBytes(), 0u);
  EXPECT_LT(Probe.DeepestBytes(), 128u);
}

}  // namespace
}  // namespace host_test
