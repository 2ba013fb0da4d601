// The power-cut sweep, by hand (not in the test command): one update cut
// after each of its operations, N from 1 to K - 1, every other cut leaving
// the operation after it half done; each time the board must boot the old
// volume or the new with a store it reads, and the update run again must
// complete. CAPSULE_BOARD_SWEEP_KIB sets the volume's size (default 64 KiB,
// nearly all of it random payload, so that most windows are programmed).
#include <gtest/gtest.h>

#include <cstdlib>

#include "CycleTestSupport.h"
#include "platform-core/flash/FlashMap.h"

namespace board_test {
namespace {

class PowerCutSweep : public CycleFolder {};

TEST_F(PowerCutSweep, EveryOperationOfAnUpdate) {
  const char *Kib = std::getenv("CAPSULE_BOARD_SWEEP_KIB");
  const uint32_t Size = (Kib != nullptr ? static_cast<uint32_t>(std::atoi(Kib)) : 64) * 1024;
  ASSERT_GE(Size, 8192u);
  MakeKey("k0");
  MakeVolume("v.fv", Size, Size - 4096, 7);
  Sign("v.fv", "k0", "v.cap");
  MakeFlash("flash.img", {"k0"});
  const Bytes Original = Read("flash.img");
  const std::string Old = Sha256Of(Region("flash.img", FLASH_SLOT_A_OFFSET, 0x40000));
  const std::string New = Sha256Of(Read("v.fv"));
  const UpdateRun Whole = Update("flash.img", "v.cap");
  ASSERT_EQ(Whole.Run.Exit, 0) << Whole.Run.Err;
  const uint32_t K = Whole.Report["flash_operations"].get<uint32_t>();
  std::printf("an update of a %u KiB volume takes %u flash operations; cutting after each\n", Size / 1024, K);
  for (uint32_t N = 1; N < K; N++) {
    SCOPED_TRACE("cut after " + std::to_string(N));
    Write("flash.img", Original);
    const std::string Tear = N % 2 == 0 ? " --tear" : "";
    const UpdateRun Cut = Update("flash.img", "v.cap", "--power-cut-after " + std::to_string(N) + Tear);
    const UpdateRun Again = Update("flash.img", "v.cap");
    const std::string What = CutAndComplete(Cut, Again, Old, New);
    if (N % 50 == 0 || HasFailure()) {
      std::printf("  %u/%u: %s\n", N, K - 1, What.c_str());
    }
    if (HasFailure()) {
      break;
    }
  }
}

}  // namespace
}  // namespace board_test
