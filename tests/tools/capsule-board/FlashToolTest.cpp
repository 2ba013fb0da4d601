// capsule-board flash and show as a user runs them: the image made from PEM
// keys and a volume of capsule-tool's, shown back with the keys'
// fingerprints as OpenSSL computes them; unusable input refused with exit 2,
// one line and no image; a damaged flash shown with exit 1.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/ToolFolder.h"
#include "host/scenario/CapsuleUpdate.h"
#include "platform-core/flash/FlashMap.h"

namespace flash_test {
namespace {

using nlohmann::json;
using tools_test::Quote;
using tools_test::RefusedWithOneLine;

// Runs capsule-board in the scratch folder and computes the expected key fingerprints without
// asking the tool under test for them.
class FlashTool : public tools_test::ToolFolder {
 protected:
  tools_test::ToolRun Board(const std::string &Arguments) const {
    return Shell(Quote(CAPSULE_BOARD_PATH) + " " + Arguments);
  }
  // Hashes the big-endian modulus alone, not the PEM text, so the key's file encoding has no part
  // in the result. MakeKey must have made the key first.
  std::string Fingerprint(const std::string &Key) const {
    const auto K = host::SigningKey::FromPem(Read(Key + ".pub.pem"), nullptr);
    const std::vector<uint8_t> Modulus = K->ModulusBigEndian();
    return tools_test::HexOf(tools_test::OpenSslSha256(Modulus.data(), Modulus.size()));
  }
};

// Makes one image with every option given and one with the defaults, and compares what show
// reports with values computed here from the input files.
TEST_F(FlashTool, MakesAFlashThatShowShowsAsMade) {
  MakeKey("k0");
  MakeKey("k1");
  ASSERT_EQ(Tool("volume --out fv.bin --size 131072").Exit, 0);
  const tools_test::ToolRun Made =
      Board("flash --out f.img --key k0.pub.pem --key k1.pub.pem --primary-only --volume fv.bin");
  ASSERT_EQ(Made.Exit, 0) << Made.Err;
  EXPECT_EQ(Read("f.img").size(), FLASH_SIZE);

  const tools_test::ToolRun Shown = Board("show f.img --json");
  ASSERT_EQ(Shown.Exit, 0) << Shown.Err;
  const json Report = json::parse(Shown.Out);
  // Parsed a second time because plain json sorts its members by name, while ordered_json keeps
  // them as printed, and the order is what is checked.
  const nlohmann::ordered_json Printed = nlohmann::ordered_json::parse(Shown.Out);
  std::vector<std::string> Keys;  // in the order printed
  for (const auto &[Key, Value] : Printed.items()) {
    Keys.push_back(Key);
  }
  const std::vector<std::string> Expected = {"size",        "boot_block", "store",        "slots",
                                             "active_slot", "keys",       "primary_only", "damage"};
  EXPECT_EQ(Keys, Expected);
  // The array is compared in order, so the fingerprints must follow the order of the --key
  // options.
  EXPECT_EQ(Report["keys"], json::array({Fingerprint("k0"), Fingerprint("k1")}));
  EXPECT_EQ(Report["primary_only"], true);
  EXPECT_EQ(Report["active_slot"], "A");
  const tools_test::Bytes Volume = Read("fv.bin");
  EXPECT_EQ(Report["slots"][0]["volume_sha256"],
            tools_test::HexOf(tools_test::OpenSslSha256(Volume.data(), Volume.size())));
  EXPECT_EQ(Report["slots"][0]["fv_length"], 131072);
  // Only slot A is filled by the flash command. Slot B starts where A ends, at 0 + 1048576, and
  // must report null for the length and hash rather than leave them out.
  EXPECT_EQ(Report["slots"][1], json::parse(R"({"name": "B", "offset": 1048576, "size": 1048576, "fv_length": null,
                                                "volume_sha256": null, "valid": false})"));
  EXPECT_EQ(Report["store"]["variables"][0]["name"], "FirmwareSlots");
  EXPECT_EQ(Report["damage"], json::array());

  // The defaults: the built-in volume, both keys allowed.
  ASSERT_EQ(Board("flash --out g.img --key k0.pub.pem").Exit, 0);
  const json Default = json::parse(Board("show g.img --json").Out);
  const std::vector<uint8_t> BuiltIn = host::DefaultCapsule();
  EXPECT_EQ(Default["slots"][0]["volume_sha256"],
            tools_test::HexOf(tools_test::OpenSslSha256(BuiltIn.data(), BuiltIn.size())));
  EXPECT_EQ(Default["primary_only"], false);
  EXPECT_EQ(Default["keys"].size(), 1u);
  // The pipeline's exit status is that of cmp, so 0 means every byte matched. This also requires
  // two runs with the same input to give the same image.
  EXPECT_EQ(Shell(Quote(CAPSULE_BOARD_PATH) + " flash --out - --key k0.pub.pem | cmp - g.img").Exit, 0)
      << "the same image on standard output";
  const tools_test::ToolRun Text = Board("show g.img");
  EXPECT_EQ(Text.Exit, 0);
  EXPECT_NE(Text.Out.find("slot A: 0x000000, 1024 KiB; valid"), std::string::npos) << Text.Out;
}

// The target already exists with known bytes, so a refused run that truncates or replaces it is
// caught as well as one that leaves a new file.
TEST_F(FlashTool, RefusesUnusableInputAndLeavesNoImage) {
  MakeKey("k0");
  Write("old.img", {1, 2, 3});
  Write("text.pem", {'n', 'o', '\n'});
  // One whole 4 KiB block, so it is the content and not an odd size that makes this no volume.
  Write("notfv.bin", std::vector<uint8_t>(4096, 0x5A));
  Sparse("big.bin", 2 * FLASH_SLOT_SIZE);
  // In order: no key, too many keys, a key that is not PEM, a volume that is not one, a volume
  // larger than a slot, a directory as volume, standard input asked for twice, and a target in a
  // folder that does not exist.
  const char *Cases[] = {
      "flash --out old.img",
      "flash --out old.img --key k0.pub.pem --key k0.pub.pem --key k0.pub.pem",
      "flash --out old.img --key text.pem",
      "flash --out old.img --key k0.pub.pem --volume notfv.bin",
      "flash --out old.img --key k0.pub.pem --volume big.bin",
      "flash --out old.img --key k0.pub.pem --volume .",
      "flash --out old.img --key - --volume -",
      "flash --out missing/new.img --key k0.pub.pem",
  };
  for (const char *Arguments : Cases) {
    EXPECT_TRUE(RefusedWithOneLine(Board(Arguments))) << Arguments;
    EXPECT_EQ(Read("old.img"), tools_test::Bytes({1, 2, 3})) << Arguments;
  }
  // Counts the names containing "img", dot files included. Only old.img should match, so a
  // leftover temporary file named after the target would make it 2.
  EXPECT_EQ(Shell("ls -A | grep -c img").Out, "1\n") << "nothing left beside the target";
}

// Separates input that show refuses outright from a flash it can still read but finds damaged.
TEST_F(FlashTool, ShowRefusesWhatIsNoBoardFlashAndReportsDamage) {
  MakeKey("k0");
  // One byte short of a flash, while the erased image below has the right size but nothing in it,
  // so size and content are each tested alone.
  Write("small.img", std::vector<uint8_t>(FLASH_SIZE - 1, 0xFF));
  Write("erased.img", std::vector<uint8_t>(FLASH_SIZE, 0xFF));
  for (const char *Arguments : {"show small.img", "show erased.img --json", "show .", "show missing.img"}) {
    EXPECT_TRUE(RefusedWithOneLine(Board(Arguments))) << Arguments;
  }
  ASSERT_EQ(Board("flash --out f.img --key k0.pub.pem").Exit, 0);
  tools_test::Bytes Image = Read("f.img");
  // XOR with 0xFF flips every bit, so the byte is sure to change whatever its value was.
  Image[FLASH_SLOT_A_OFFSET + 40] ^= 0xFF;  // no slot holds a volume
  Write("f.img", Image);
  // The image comes in through standard input here, which covers "-" as a file name for show.
  const tools_test::ToolRun Damaged = Board("show --json - < f.img");
  EXPECT_EQ(Damaged.Exit, 1);
  EXPECT_TRUE(test_common::IsOneLine(Damaged.Err)) << Damaged.Err;
  // Damage does not suppress the report: the whole JSON object still comes on standard output,
  // while the one-line message goes to standard error.
  const json Report = json::parse(Damaged.Out);
  ASSERT_EQ(Report["damage"].size(), 1u);
  EXPECT_EQ(Report["slots"][0]["valid"], false);
  // Only slot A's bytes were changed and the store was left alone, so A is still named as active
  // although its volume is no longer valid.
  EXPECT_EQ(Report["active_slot"], "A");
}

}  // namespace
}  // namespace flash_test
