// The pflash driver on QEMU's own pflash, run from RAM by the probe ROM as
// the board will run it, against the host model: the same scenario, uncut
// and cut after a spread of operation counts, must leave the two flashes
// byte for byte alike and stop at the same operation. Skips when QEMU is
// absent.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>

#include "common/ToolRun.h"
#include "flash/FlashRig.h"
#include "platform-core/flash/FlashMap.h"
#include "tests/flash/probe/FlashScenario.h"

namespace flash_test {
namespace {

std::vector<uint8_t> ReadBytes(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string &Path, const std::vector<uint8_t> &Bytes) {
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Bytes.data()), Bytes.size());
}

// The probe ROM at the top of an erased 4 MiB flash.
std::vector<uint8_t> ProbeFlash() {
  const std::vector<uint8_t> Rom = ReadBytes(FLASH_PROBE_ROM_PATH);
  EXPECT_EQ(Rom.size(), FLASH_BOOT_BLOCK_SIZE);
  std::vector<uint8_t> Flash(FLASH_SIZE, 0xFF);
  std::copy(Rom.begin(), Rom.end(), Flash.begin() + FLASH_BOOT_BLOCK_OFFSET);
  return Flash;
}

struct QemuRun {
  std::vector<uint8_t> Flash;  // the flash file after the run
  std::string Log;             // the serial port
};

// Boots the probe on Flash with Budget (0: none) in QEMU's pc machine.
QemuRun RunQemu(const std::vector<uint8_t> &Flash, uint32_t Budget) {
  static int Runs = 0;
  const std::string Base =
      ::testing::TempDir() + "pflash-qemu-" + std::to_string(getpid()) + "-" + std::to_string(Runs++);
  WriteBytes(Base + ".img", Flash);
  std::string FwCfg;
  if (Budget != 0) {
    WriteBytes(Base + ".budget", std::vector<uint8_t>(reinterpret_cast<uint8_t *>(&Budget),
                                                      reinterpret_cast<uint8_t *>(&Budget) + sizeof(Budget)));
    FwCfg = " -fw_cfg name=opt/capsule/flash-budget,file=" + Base + ".budget";
  }
  const std::string Command =
      "timeout 60 qemu-system-i386 -machine pc -accel tcg -m 64 -drive if=pflash,format=raw,file=" + Base + ".img" +
      FwCfg + " -display none -serial file:" + Base +
      ".log -monitor none -no-reboot -device isa-debug-exit,iobase=0xf4,iosize=0x04";
  EXPECT_NE(std::system(Command.c_str()), -1);
  QemuRun Run{ReadBytes(Base + ".img"), test_common::ReadText(Base + ".log")};
  for (const char *Suffix : {".img", ".budget", ".log"}) {
    std::remove((Base + Suffix).c_str());
  }
  return Run;
}

class PflashQemu : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v qemu-system-i386 >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "qemu-system-i386 is not installed (./scripts/setup installs QEMU)";
    }
  }
};

TEST_F(PflashQemu, TheDriverRunsFromRamAndQemusFlashEndsAsTheModels) {
  const std::vector<uint8_t> Start = ProbeFlash();
  FlashRig Model(Start);
  ASSERT_EQ(Model.Started(), EFI_SUCCESS);
  ASSERT_EQ(FlashScenarioRun(Model.Device(), Model.Bytes().data()), EFI_SUCCESS);
  const uint32_t Operations = Model.Model().Operations();

  const QemuRun Run = RunQemu(Start, 0);
  EXPECT_NE(Run.Log.find("probe: start 0x00000000 size 0x00400000 block 0x00001000 window 0x00000100"),
            std::string::npos)
      << Run.Log;
  EXPECT_NE(Run.Log.find("probe: done 0x00000000 operations " + std::to_string(Operations) + "\n"), std::string::npos)
      << Run.Log;
  ASSERT_EQ(Run.Flash.size(), FLASH_SIZE);
  EXPECT_TRUE(Run.Flash == Model.Bytes()) << "QEMU's flash differs from the model's";
  EXPECT_FALSE(std::equal(Start.begin(), Start.begin() + FLASH_BOOT_BLOCK_OFFSET, Run.Flash.begin()))
      << "the scenario wrote";
}

TEST_F(PflashQemu, ACutStopsQemuAtTheModelsOperationWithTheSameFlash) {
  const std::vector<uint8_t> Start = ProbeFlash();
  FlashRig Whole(Start);
  ASSERT_EQ(FlashScenarioRun(Whole.Device(), Whole.Bytes().data()), EFI_SUCCESS);
  const uint32_t Operations = Whole.Model().Operations();
  // Inside the format's erases, the state's write, the reclaim, the slot's
  // erases and windows, the last store write and the last program.
  for (const uint32_t Budget : {1u, 16u, 17u, 20u, 27u, Operations / 2, Operations - 2, Operations - 1}) {
    FlashRig Model(Start, Budget);
    EXPECT_EQ(FlashScenarioRun(Model.Device(), Model.Bytes().data()), EFI_ABORTED);
    ASSERT_TRUE(Model.Cut());
    const FLASH_OPERATION &Next = Model.Prevented();
    char Expected[96];
    std::snprintf(Expected, sizeof(Expected), "probe: cut after %u: %s 0x%08X 0x%08X\n", Budget,
                  Next.Kind == FLASH_OPERATION_ERASE ? "erase" : "program", Next.Offset, Next.Length);
    const QemuRun Run = RunQemu(Start, Budget);
    EXPECT_NE(Run.Log.find(Expected), std::string::npos) << Expected << Run.Log;
    EXPECT_TRUE(Run.Flash == Model.Bytes()) << "cut after " << Budget;
  }
}

}  // namespace
}  // namespace flash_test
