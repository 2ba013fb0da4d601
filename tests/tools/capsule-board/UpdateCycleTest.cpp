// The update cycle on the board as a platform team runs it: capsule-board
// flash, capsule-tool volume and sign, capsule-board update on QEMU's pc
// machine. A good capsule ends up as the volume the next boot runs, and a
// second goes back to the first slot; a tampered capsule, a key the flash
// does not hold and key 1 where the policy allows key 0 only are rejected
// with both slots as they were; a volume over a slot is refused by the tool
// and, let through, by the board; power cuts at a spread of operations,
// with and without a torn operation, during the slot write, the store's
// writes and its reclaim, leave a board that boots and an update that then
// completes; a cold boot deletes a stale "CapsuleUpdateData"; unusable
// input leaves the flash untouched.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "CycleTestSupport.h"
#include "platform-core/flash/FlashMap.h"
#include "platform-core/flash/SlotState.h"

namespace board_test {
namespace {

using nlohmann::json;
using tools_test::Quote;
using tools_test::RefusedWithOneLine;

constexpr CHAR16 kCapsuleUpdateData[] = u"CapsuleUpdateData";
constexpr EFI_GUID kCapsuleVendor = {0x711C703F, 0xC285, 0x4B10, {0xA3, 0xB0, 0x36, 0xEC, 0xBD, 0x3C, 0x8B, 0xE2}};

Bytes BootBlock(const Bytes &Flash) { return Bytes(Flash.begin() + FLASH_BOOT_BLOCK_OFFSET, Flash.end()); }

class UpdateCycle : public CycleFolder {
 protected:
  void SetUp() override {
    CycleFolder::SetUp();
    if (IsSkipped()) {
      return;
    }
    MakeKey("k0");
    MakeKey("k1");
    // 200 KiB of random payload: 51 data pages, the windows of a slot write
    // mostly programmed; and a second volume to update to after it.
    MakeVolume("v1.fv", 229376, 204800, 1);
    MakeVolume("v2.fv", 229376, 204800, 2);
    Sign("v1.fv", "k0", "v1.cap");
    Sign("v2.fv", "k0", "v2.cap");
    MakeFlash("flash.img", {"k0", "k1"});
    Original_ = Read("flash.img");
  }
  Bytes Original_;
};

TEST_F(UpdateCycle, AGoodCapsuleBootsFromSlotBThenASecondGoesBackToA) {
  const std::string Old = Sha256Of(Region("flash.img", FLASH_SLOT_A_OFFSET, 0x40000));  // the built-in volume
  const UpdateRun First = Update("flash.img", "v1.cap");
  ASSERT_EQ(First.Run.Exit, 0) << First.Run.Err;
  const json &Boots = First.Report["boots"];
  ASSERT_EQ(Boots.size(), 3u) << First.Run.Out;
  // Cold boot: nothing to gather; the operating system's stand-in takes the offer up and resets.
  EXPECT_EQ(Boots[0]["reset"], "cold");
  EXPECT_EQ(Boots[0]["boot_mode"], 0);
  EXPECT_EQ(Boots[0]["check"], "EFI_NOT_FOUND");
  EXPECT_EQ(Boots[0]["active_slot"], "A");
  // Warm reset with the variable: a flash-update boot, every service, the volume applied.
  EXPECT_EQ(Boots[1], json::parse(R"({"reset": "warm", "boot_mode": 18, "check": "EFI_SUCCESS",
      "coalesce": "EFI_SUCCESS", "authenticate": "EFI_SUCCESS", "create_state": "EFI_SUCCESS", "write": "applied",
      "reason": null, "active_slot": "A", "fallback": false, "volume_sha256": ")" +
                                  Old + "\"}"));
  EXPECT_EQ(Boots[2]["active_slot"], "B");
  EXPECT_EQ(Boots[2]["volume_sha256"], Sha("v1.fv"));
  EXPECT_TRUE(BootsAndSettles(First, {Sha("v1.fv")}));
  EXPECT_EQ(First.Report["result"], "updated");
  EXPECT_EQ(First.Report["active_slot"], "B");
  EXPECT_EQ(First.Report["volume_sha256"], Sha("v1.fv"));
  // The slot write's erases and programmed windows, and a few store records.
  const Bytes Volume = Read("v1.fv");
  uint32_t Fewest = static_cast<uint32_t>(Volume.size() / FLASH_ERASE_BLOCK_SIZE);
  for (size_t At = 0; At < Volume.size(); At += FLASH_PROGRAM_WINDOW) {
    Fewest += !std::all_of(Volume.begin() + At, Volume.begin() + At + FLASH_PROGRAM_WINDOW,
                           [](uint8_t B) { return B == 0xFF; });
  }
  EXPECT_GT(First.Report["flash_operations"].get<uint32_t>(), Fewest);
  EXPECT_LE(First.Report["flash_operations"].get<uint32_t>(), Fewest + 12);
  EXPECT_EQ(Region("flash.img", FLASH_SLOT_B_OFFSET, Volume.size()), Volume);

  const UpdateRun Second = Update("flash.img", "v2.cap");
  ASSERT_EQ(Second.Run.Exit, 0) << Second.Run.Err;
  EXPECT_EQ(Second.Report["active_slot"], "A");
  EXPECT_EQ(Second.Report["volume_sha256"], Sha("v2.fv"));
  EXPECT_EQ(Second.Report["boots"][1]["active_slot"], "B");
  EXPECT_EQ(Region("flash.img", FLASH_SLOT_B_OFFSET, Volume.size()), Volume) << "slot B keeps the first update";
  EXPECT_TRUE(BootBlock(Read("flash.img")) == BootBlock(Original_)) << "the boot block changed";
  EXPECT_EQ(VariableNames("flash.img"), std::vector<std::string>{"FirmwareSlots"});
}

TEST_F(UpdateCycle, TheLinesArePrintedAsTheBoardPrintsThemOneBootAtATime) {
  const ToolRun Run = Board("update flash.img v1.cap");
  ASSERT_EQ(Run.Exit, 0) << Run.Err;
  std::vector<std::string> Lines;
  for (size_t At = 0, End; (End = Run.Out.find('\n', At)) != std::string::npos; At = End + 1) {
    Lines.push_back(Run.Out.substr(At, End - At));
  }
  ASSERT_EQ(Lines.size(), 3u) << Run.Out;
  EXPECT_EQ(Lines[2],
            "{\"reset\": \"warm\", \"boot_mode\": 0, \"check\": \"EFI_NOT_FOUND\", \"coalesce\": null, "
            "\"authenticate\": null, \"create_state\": null, \"write\": null, \"reason\": null, \"active_slot\": "
            "\"B\", \"fallback\": false, \"volume_sha256\": \"" +
                Sha("v1.fv") + "\"}");
  EXPECT_TRUE(Run.Err.empty()) << Run.Err;
}

// Each line comes as its boot ends, not when the cycle does: the first boot's
// line is read from the pipe while the tool is still running the next boots.
TEST_F(UpdateCycle, EachBootsLineArrivesWhileTheLaterBootsStillRun) {
  const ToolRun Run = Shell("( " + Quote(CAPSULE_BOARD_PATH) +
                            " update flash.img v1.cap & echo $! > update.pid; wait ) | { IFS= read -r First; "
                            "if kill -0 \"$(cat update.pid)\" 2>/dev/null; then echo running; else echo ended; fi; "
                            "printf '%s\\n' \"$First\"; cat; }");
  ASSERT_EQ(Run.Exit, 0) << Run.Err;
  EXPECT_EQ(Run.Out.rfind("running\n{\"reset\": \"cold\"", 0), 0u) << Run.Out;
  EXPECT_EQ(std::count(Run.Out.begin(), Run.Out.end(), '\n'), 4) << Run.Out;
}

TEST_F(UpdateCycle, RejectedCapsulesLeaveBothSlotsAsTheyWereAndNothingPending) {
  MakeKey("stranger");
  MakeFlash("primary.img", {"k0", "k1"}, true);
  Sign("v1.fv", "stranger", "stranger.cap");
  Sign("v1.fv", "k1", "k1.cap");
  Bytes Tampered = Read("v1.cap");
  Tampered[0x2000] ^= 0x01;
  Write("tampered.cap", Tampered);
  const std::pair<const char *, const char *> Cases[] = {
      {"tampered.cap", "flash.img"}, {"stranger.cap", "flash.img"}, {"k1.cap", "primary.img"}};
  for (const auto &[Capsule, Flash] : Cases) {
    SCOPED_TRACE(Capsule);
    const Bytes Before = Read(Flash);
    const UpdateRun U = Update(Flash, Capsule);
    EXPECT_EQ(U.Run.Exit, 1) << U.Run.Err;
    EXPECT_EQ(U.Report["result"], "rejected");
    ASSERT_EQ(U.Report["boots"].size(), 2u) << U.Run.Out;
    const json &Boot = U.Report["boots"][1];
    EXPECT_EQ(Boot["boot_mode"], 18);
    EXPECT_EQ(Boot["coalesce"], "EFI_SUCCESS");
    EXPECT_EQ(Boot["authenticate"], "EFI_SECURITY_VIOLATION");
    EXPECT_TRUE(Boot["create_state"].is_null());
    EXPECT_TRUE(Boot["write"].is_null());
    EXPECT_EQ(Boot["reason"], "CapsuleAuthenticate returned EFI_SECURITY_VIOLATION");
    EXPECT_EQ(Boot["active_slot"], "A");
    EXPECT_NE(U.Run.Err.find("rejected: CapsuleAuthenticate returned EFI_SECURITY_VIOLATION"), std::string::npos);
    EXPECT_TRUE(Slots(Read(Flash)) == Slots(Before)) << "a slot changed";
    EXPECT_TRUE(BootBlock(Read(Flash)) == BootBlock(Before)) << "the boot block changed";
    EXPECT_EQ(VariableNames(Flash), std::vector<std::string>{"FirmwareSlots"});
  }
  // Key 1 where the policy allows it updates.
  const UpdateRun Allowed = Update("flash.img", "k1.cap");
  EXPECT_EQ(Allowed.Run.Exit, 0) << Allowed.Run.Err;
  EXPECT_EQ(Allowed.Report["volume_sha256"], Sha("v1.fv"));
}

TEST_F(UpdateCycle, AVolumeOverASlotIsRefusedByTheToolAndByTheBoardItself) {
  MakeVolume("big.fv", FLASH_SLOT_SIZE + 0x10000, 4096, 3);  // 272 pages: two descriptor arrays
  Sign("big.fv", "k0", "big.cap");
  const UpdateRun Tool = Update("flash.img", "big.cap");
  EXPECT_TRUE(RefusedWithOneLine(Tool.Run));
  EXPECT_NE(Tool.Run.Err.find("more than a slot's 1048576"), std::string::npos) << Tool.Run.Err;
  EXPECT_TRUE(Read("flash.img") == Original_) << "the tool wrote the flash";

  const UpdateRun Board = Update("flash.img", "big.cap", "--let-oversized-volume-through");
  EXPECT_EQ(Board.Run.Exit, 1) << Board.Run.Err;
  EXPECT_EQ(Board.Report["result"], "rejected");
  // Refused, nothing changed: the board boots on without a reset.
  ASSERT_EQ(Board.Report["boots"].size(), 2u) << Board.Run.Out;
  const json &Boot = Board.Report["boots"][1];
  EXPECT_EQ(Boot["create_state"], "EFI_SUCCESS");
  EXPECT_EQ(Boot["write"], "refused");
  EXPECT_EQ(Boot["reason"], "the capsule's volume does not fit a slot");
  EXPECT_EQ(Boot["active_slot"], "A");
  EXPECT_TRUE(Slots(Read("flash.img")) == Slots(Original_)) << "a slot was written";
  EXPECT_EQ(VariableNames("flash.img"), std::vector<std::string>{"FirmwareSlots"});
}

TEST_F(UpdateCycle, AFallbackBootsTheOtherSlotAndTheUpdateWritesTheSlotNotBooted) {
  ASSERT_EQ(Update("flash.img", "v1.cap").Run.Exit, 0);
  Bytes Image = Read("flash.img");
  Image[FLASH_SLOT_B_OFFSET + 40] ^= 0xFF;  // slot B, the active one, loses its "_FVH" signature
  Write("flash.img", Image);
  const UpdateRun U = Update("flash.img", "v2.cap");
  ASSERT_EQ(U.Run.Exit, 0) << U.Run.Err;
  EXPECT_EQ(U.Report["boots"][0]["active_slot"], "A");
  EXPECT_EQ(U.Report["boots"][0]["fallback"], true);
  EXPECT_EQ(U.Report["boots"][1]["fallback"], false);
  EXPECT_EQ(U.Report["active_slot"], "B");
  EXPECT_EQ(U.Report["volume_sha256"], Sha("v2.fv"));
}

TEST_F(UpdateCycle, NeitherSlotBootableStopsTheBoardWithNullsAndWritesNothing) {
  Bytes Image = Read("flash.img");
  Image[FLASH_SLOT_A_OFFSET + 40] ^= 0xFF;
  Write("flash.img", Image);
  const UpdateRun U = Update("flash.img", "v1.cap");
  EXPECT_EQ(U.Run.Exit, 1);
  EXPECT_NE(U.Run.Err.find("neither slot holds a volume the board can boot"), std::string::npos) << U.Run.Err;
  ASSERT_EQ(U.Report["boots"].size(), 1u) << U.Run.Out;
  EXPECT_TRUE(U.Report["boots"][0]["active_slot"].is_null());
  EXPECT_TRUE(U.Report["boots"][0]["volume_sha256"].is_null());
  EXPECT_EQ(U.Report["flash_operations"], 0);
  EXPECT_TRUE(Read("flash.img") == Image) << "the board wrote";
}

TEST_F(UpdateCycle, AColdBootDeletesAStaleCapsuleUpdateDataWithoutGathering) {
  EditStore("flash.img", [](VARIABLE_STORE *Store) {
    const uint64_t List = 0x12345000;
    ASSERT_EQ(StoreSet(Store, kCapsuleUpdateData, &kCapsuleVendor, 7, &List, sizeof(List)), EFI_SUCCESS);
  });
  ASSERT_EQ(VariableNames("flash.img"), (std::vector<std::string>{"FirmwareSlots", "CapsuleUpdateData"}));
  const UpdateRun U = Update("flash.img", "v1.cap");
  ASSERT_EQ(U.Run.Exit, 0) << U.Run.Err;
  // Deleted before PEI: the module finds no variable, so nothing is gathered.
  const json &Cold = U.Report["boots"][0];
  EXPECT_EQ(Cold["reset"], "cold");
  EXPECT_EQ(Cold["boot_mode"], 0);
  EXPECT_EQ(Cold["check"], "EFI_NOT_FOUND");
  EXPECT_TRUE(Cold["coalesce"].is_null());
  EXPECT_EQ(U.Report["volume_sha256"], Sha("v1.fv"));
  EXPECT_EQ(VariableNames("flash.img"), std::vector<std::string>{"FirmwareSlots"});
}

TEST_F(UpdateCycle, PowerCutsAtASpreadOfOperationsLeaveABoardThatBootsAndAnUpdateThatCompletes) {
  const UpdateRun Whole = Update("flash.img", "v1.cap");
  ASSERT_EQ(Whole.Run.Exit, 0);
  const uint32_t K = Whole.Report["flash_operations"].get<uint32_t>();
  const std::string Old = Sha256Of(Region("flash.img", FLASH_SLOT_A_OFFSET, 0x40000));
  // 1-3: the offer's mark and the variable (boot 1); 4-5: the state that a
  // write is under way; then the slot's 56 erases (one torn), windows inside
  // a block and at a block's start, the header's window last; the state
  // that makes B active; the variable's deletion.
  const uint32_t Erases = static_cast<uint32_t>(Read("v1.fv").size() / FLASH_ERASE_BLOCK_SIZE);
  struct Cut {
    uint32_t N;
    bool Tear;
  };
  const Cut Cuts[] = {{1, false},
                      {2, true},
                      {4, true},
                      {6, false},
                      {6 + Erases / 2, true},
                      {6 + Erases + 3, true},
                      {6 + Erases + 16, false},
                      {K / 2 + 1, true},
                      {K - 4, true},
                      {K - 3, false},
                      {K - 2, true},
                      {K - 1, true}};
  std::set<std::string> Kinds;
  for (const Cut &C : Cuts) {
    SCOPED_TRACE("cut after " + std::to_string(C.N) + (C.Tear ? ", torn" : ""));
    Write("flash.img", Original_);
    const UpdateRun Interrupted =
        Update("flash.img", "v1.cap", "--power-cut-after " + std::to_string(C.N) + (C.Tear ? " --tear" : ""));
    const UpdateRun Again = Update("flash.img", "v1.cap");
    const std::string What = CutAndComplete(Interrupted, Again, Old, Sha("v1.fv"));
    EXPECT_TRUE(BootBlock(Read("flash.img")) == BootBlock(Original_));
    const uint32_t Offset = static_cast<uint32_t>(std::stoul(What.substr(What.find(' ') + 1), nullptr, 16));
    const bool InStore = Offset >= FLASH_STORE_OFFSET && Offset < FLASH_STORE_OFFSET + FLASH_STORE_SIZE;
    const bool InSlotB = Offset >= FLASH_SLOT_B_OFFSET && Offset < FLASH_SLOT_B_OFFSET + FLASH_SLOT_SIZE;
    Kinds.insert(What.substr(0, What.find(' ')) +
                 (InStore   ? " store"
                  : InSlotB ? " slot"
                            : " elsewhere") +
                 (InSlotB && What[0] == 'p' && Offset % FLASH_ERASE_BLOCK_SIZE != 0 ? " inside a block" : ""));
  }
  // A budget the update does not spend lets it complete.
  Write("flash.img", Original_);
  const UpdateRun Enough = Update("flash.img", "v1.cap", "--power-cut-after " + std::to_string(K));
  EXPECT_EQ(Enough.Run.Exit, 0) << Enough.Run.Err;
  EXPECT_EQ(Enough.Report["result"], "updated");
  EXPECT_EQ(Enough.Report["flash_operations"], K);
  // The spread falls where it was meant to.
  EXPECT_EQ(Kinds,
            (std::set<std::string>{"program store", "erase slot", "program slot", "program slot inside a block"}));
}

TEST_F(UpdateCycle, APowerCutWhileTheStoreReclaimsLeavesABoardThatBoots) {
  // The active bank filled with a variable rewritten until fewer bytes are
  // left than the offer's mark takes: the first store write of the cycle is a
  // reclaim into the other bank (8 erases, the live records, its header).
  EditStore("flash.img", [](VARIABLE_STORE *Store) {
    static const CHAR16 Name[] = u"Filler";
    std::vector<uint8_t> Data(4096);
    for (uint8_t Round = 1; Store->BankSize - Store->FreeOffset > 40 + 14 + 4096 + 64; Round++) {
      std::fill(Data.begin(), Data.end(), Round);
      ASSERT_EQ(StoreSet(Store, Name, &kCapsuleVendor, 7, Data.data(), 4096), EFI_SUCCESS);
    }
    const uint32_t Left = Store->BankSize - Store->FreeOffset;
    Data.assign(Left - 40 - 14 - 64, 0xA5);  // 64 bytes left: no room for the mark's record
    ASSERT_EQ(StoreSet(Store, Name, &kCapsuleVendor, 7, Data.data(), static_cast<UINT32>(Data.size())), EFI_SUCCESS);
    ASSERT_EQ(Store->BankSize - Store->FreeOffset, 64u);
  });
  const Bytes Full = Read("flash.img");
  const std::string Old = Sha256Of(Region("flash.img", FLASH_SLOT_A_OFFSET, 0x40000));
  std::set<std::string> Cut;
  for (const uint32_t N : {3u, 9u, 10u}) {  // an erase of the new bank, its records, its header
    SCOPED_TRACE("cut after " + std::to_string(N));
    Write("flash.img", Full);
    const UpdateRun Interrupted = Update("flash.img", "v1.cap", "--power-cut-after " + std::to_string(N) + " --tear");
    const UpdateRun Again = Update("flash.img", "v1.cap");
    Cut.insert(CutAndComplete(Interrupted, Again, Old, Sha("v1.fv")).substr(0, 1));
    const std::vector<std::string> Names = VariableNames("flash.img");
    EXPECT_NE(std::find(Names.begin(), Names.end(), "Filler"), Names.end()) << "the reclaim lost a variable";
  }
  EXPECT_EQ(Cut, (std::set<std::string>{"e", "p"}));
}

TEST_F(UpdateCycle, UnusableInputIsRefusedBeforeQemuStartsAndTheFlashIsUntouched) {
  Write("short.img", Bytes(FLASH_SIZE - 1, 0xFF));
  Write("blank.img", Bytes(FLASH_SIZE, 0xFF));
  Bytes Damaged = Original_;
  for (uint32_t Bank = 0; Bank < 2; Bank++) {
    Damaged[FLASH_STORE_OFFSET + Bank * FLASH_STORE_BANK_SIZE + 8] ^= 0xFF;  // both bank headers fail their CRC
  }
  Write("damaged.img", Damaged);
  Write("empty.cap", Bytes());
  ASSERT_EQ(Shell("mkdir dir.cap && mkfifo fifo.cap").Exit, 0);
  const std::pair<const char *, const char *> Cases[] = {
      {"short.img v1.cap", "holds 4194303 bytes"},
      {"blank.img v1.cap", "not a flash this board made"},
      {"damaged.img v1.cap", "neither bank of the variable store has a header that holds"},
      {"flash.img empty.cap", "empty.cap"},
      {"flash.img dir.cap", "is a directory"},
      {"flash.img fifo.cap", "fifo.cap"},
      {"flash.img v1.cap --power-cut-after 0", "--power-cut-after"},
      {"flash.img v1.cap --tear", "--tear"},
      {"flash.img v1.cap --memory 1024", "--memory 1024 is not from 1248"},
  };
  for (const auto &[Arguments, Why] : Cases) {
    EXPECT_TRUE(UpdateRefused(Arguments, Why)) << Arguments;
  }
}

}  // namespace
}  // namespace board_test
