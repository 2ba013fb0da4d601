// The table's bound on what a hand-off holds, against what completes: the
// largest capsule of whole volume blocks under kMaxHandOffCapsuleBytes is
// gathered, authenticated and handed off by pei-host replay; one block more
// is refused up front with keys, and without them gathered as before.
#include <nlohmann/json.hpp>

#include "common/ToolFolder.h"
#include "tools/common/InputLimits.h"

namespace tools_test {
namespace {

using nlohmann::json;
using HandOffLimit = SignedFolder;

TEST_F(HandOffLimit, TheLargestCapsuleTheHandOffHoldsIsHandedOffAndOneBlockMoreRefusedUpFront) {
  const uint64_t Volume = (tools::kMaxHandOffCapsuleBytes - 544) / 4096 * 4096;
  for (const uint64_t Size : {Volume, Volume + 4096}) {
    SCOPED_TRACE(Size);
    ASSERT_EQ(Tool("volume --out big.bin --size " + std::to_string(Size)).Exit, 0);
    ASSERT_EQ(Tool("sign --key signer.pem --out big-capsule.bin big.bin").Exit, 0);
    // Within 512 MiB, where the sanitize build's layouts end.
    ASSERT_EQ(Tool("scatter big-capsule.bin --out big.json --layout contiguous --range 0x1000000:0x1E000000").Exit, 0);
    const ToolRun Run = PeiHost("replay big.json --key signer.pub.pem --json");
    if (Size + 544 <= tools::kMaxHandOffCapsuleBytes) {
      ASSERT_EQ(Run.Exit, 0) << Run.Err;
      const json Report = json::parse(Run.Out);
      EXPECT_EQ(Report["create_state"], "EFI_SUCCESS");
      EXPECT_EQ(Report["hob"]["length"], Size + 544);
    } else {
      EXPECT_TRUE(RefusedWithOneLine(Run));
      EXPECT_NE(Run.Err.find("a hand-off can hold"), std::string::npos) << Run.Err;
      const ToolRun Gathered = PeiHost("replay big.json --json");
      EXPECT_EQ(Gathered.Exit, 0) << Gathered.Err;
      EXPECT_EQ(json::parse(Gathered.Out)["coalesce"], "EFI_SUCCESS");
    }
  }
}

}  // namespace
}  // namespace tools_test
