// The update cycle on a PI-only board: a flash made with capsule-board flash
// --platform pi, updated with capsule-board update --platform pi. Every boot
// of the cycle dispatches the module through the PI adapter (the tool
// reports what each boot's dispatch showed): a good capsule ends up as the
// volume the next boot runs, a tampered one is rejected with both slots as
// they were and the board booting on, a power cut leaves one that boots as
// PI again; the platform is the flash's, and an update that names another
// is refused before QEMU starts.
#include <gtest/gtest.h>

#include "CycleTestSupport.h"
#include "platform-core/flash/FlashMap.h"

namespace board_test {
namespace {

using nlohmann::json;

class PiCycle : public CycleFolder {
 protected:
  void SetUp() override {
    CycleFolder::SetUp();
    if (IsSkipped()) {
      return;
    }
    MakeKey("k0");
    MakeVolume("v1.fv", 131072, 100000, 11);
    MakeVolume("v2.fv", 131072, 100000, 12);
    Sign("v1.fv", "k0", "v1.cap");
    Sign("v2.fv", "k0", "v2.cap");
    MakeFlash("pi.img", {"k0"}, false, true);
    MakeFlash("framework.img", {"k0"});
    BuiltIn_ = Sha256Of(Region("pi.img", FLASH_SLOT_A_OFFSET, 0x40000));
  }
  static json Each(const char *Platform, size_t Boots) { return json(std::vector<std::string>(Boots, Platform)); }
  std::string BuiltIn_;
};

TEST_F(PiCycle, AGoodCapsuleUpdatesWithTheAdapterDispatchedOnEveryBoot) {
  const UpdateRun First = Update("pi.img", "v1.cap", "--platform pi");
  ASSERT_EQ(First.Run.Exit, 0) << First.Run.Err;
  const json &Boots = First.Report["boots"];
  ASSERT_EQ(Boots.size(), 3u) << First.Run.Out;
  // The offer's boot, the flash-update boot whose services all succeed
  // through the adapter, and the boot after the write.
  EXPECT_EQ(Boots[0]["reset"], "cold");
  EXPECT_EQ(Boots[1]["boot_mode"], 18);
  for (const char *Service : {"check", "coalesce", "authenticate", "create_state"}) {
    EXPECT_EQ(Boots[1][Service], "EFI_SUCCESS") << Service;
  }
  EXPECT_EQ(Boots[1]["write"], "applied");
  EXPECT_EQ(Boots[2]["active_slot"], "B");
  EXPECT_EQ(Boots[2]["volume_sha256"], Sha("v1.fv"));
  EXPECT_TRUE(BootsAndSettles(First, {Sha("v1.fv")}));
  EXPECT_EQ(First.Report["platform"], "pi");
  EXPECT_EQ(First.Report["boot_platforms"], Each("pi", 3));
  const Bytes Volume = Read("v1.fv");
  EXPECT_EQ(Region("pi.img", FLASH_SLOT_B_OFFSET, Volume.size()), Volume);

  // Without --platform the flash's own record decides: PI again, back to A.
  const UpdateRun Second = Update("pi.img", "v2.cap");
  ASSERT_EQ(Second.Run.Exit, 0) << Second.Run.Err;
  EXPECT_EQ(Second.Report["active_slot"], "A");
  EXPECT_EQ(Second.Report["volume_sha256"], Sha("v2.fv"));
  EXPECT_EQ(Second.Report["platform"], "pi");
  EXPECT_EQ(Second.Report["boot_platforms"], Each("pi", 3));
}

TEST_F(PiCycle, ATamperedCapsuleIsRejectedAndTheBoardBootsOnFromItsSlot) {
  Bytes Tampered = Read("v1.cap");
  Tampered[0x2000] ^= 0x01;
  Write("tampered.cap", Tampered);
  const Bytes Before = Read("pi.img");
  const UpdateRun U = Update("pi.img", "tampered.cap", "--platform pi");
  EXPECT_EQ(U.Run.Exit, 1) << U.Run.Err;
  EXPECT_EQ(U.Report["result"], "rejected");
  ASSERT_EQ(U.Report["boots"].size(), 2u) << U.Run.Out;
  const json &Boot = U.Report["boots"][1];
  EXPECT_EQ(Boot["coalesce"], "EFI_SUCCESS");
  EXPECT_EQ(Boot["authenticate"], "EFI_SECURITY_VIOLATION");
  EXPECT_TRUE(Boot["write"].is_null());
  // Boots on, without a reset, from the slot it booted: nothing pending after.
  EXPECT_EQ(Boot["active_slot"], "A");
  EXPECT_EQ(Boot["volume_sha256"], BuiltIn_);
  EXPECT_EQ(U.Report["boot_platforms"], Each("pi", 2));
  EXPECT_TRUE(Slots(Read("pi.img")) == Slots(Before)) << "a slot changed";
  EXPECT_EQ(VariableNames("pi.img"), std::vector<std::string>{"FirmwareSlots"});
  // And the board so left takes the good capsule.
  const UpdateRun Good = Update("pi.img", "v1.cap");
  EXPECT_EQ(Good.Run.Exit, 0) << Good.Run.Err;
  EXPECT_EQ(Good.Report["volume_sha256"], Sha("v1.fv"));
}

TEST_F(PiCycle, APowerCutDuringTheSlotWriteLeavesABoardThatBootsAsPiAgain) {
  // A cut inside the slot's erases, torn; the power-on after it is a new
  // machine that reads the platform from the boot block again.
  const UpdateRun Cut = Update("pi.img", "v1.cap", "--power-cut-after 20 --tear");
  const UpdateRun Again = Update("pi.img", "v1.cap");
  EXPECT_EQ(CutAndComplete(Cut, Again, BuiltIn_, Sha("v1.fv")).substr(0, 5), "erase");
  ASSERT_GE(Cut.Report["boots"].size(), 2u) << Cut.Run.Out;
  EXPECT_EQ(Cut.Report["boot_platforms"], Each("pi", Cut.Report["boots"].size()));
  EXPECT_EQ(Again.Report["boot_platforms"], Each("pi", 3));
}

TEST_F(PiCycle, ThePlatformIsTheFlashsAndAnUpdateNamingAnotherIsRefused) {
  // A framework flash's boots leave the adapter waiting, every one of them.
  const UpdateRun Framework = Update("framework.img", "v1.cap");
  ASSERT_EQ(Framework.Run.Exit, 0) << Framework.Run.Err;
  EXPECT_EQ(Framework.Report["platform"], "framework");
  EXPECT_EQ(Framework.Report["boot_platforms"], Each("framework", 3));
  EXPECT_EQ(Framework.Report["volume_sha256"], Sha("v1.fv"));

  const std::pair<const char *, const char *> Cases[] = {
      {"pi.img v1.cap --platform framework", "'pi.img' is a flash of the pi platform, not framework"},
      {"framework.img v1.cap --platform pi", "'framework.img' is a flash of the framework platform, not pi"},
      {"pi.img v1.cap --platform uefi", "is framework or pi"},
  };
  for (const auto &[Arguments, Why] : Cases) {
    EXPECT_TRUE(UpdateRefused(Arguments, Why)) << Arguments;
  }
}

}  // namespace
}  // namespace board_test
