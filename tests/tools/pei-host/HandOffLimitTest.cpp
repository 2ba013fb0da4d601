// The table's bound on what a hand-off holds, against what completes: the
// largest capsule of whole volume blocks under kMaxHandOffCapsuleBytes is
// gathered, authenticated and handed off by pei-host replay; one block more
// is refused up front with keys, and without them gathered as before; with a
// checksum of its list spoiled it is left to the module, which refuses it.
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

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
      // The same list with a checksum spoiled is the module's to refuse: it
      // gathers nothing, so nothing is too large to hand off.
      // Line by line: the layout is some 320 MB of hex, a region a line.
      std::ifstream In(Path("big.json"));
      std::ofstream Out(Path("spoiled.json"));
      std::string Line, Variable;
      for (bool First = true; std::getline(In, Line); First = false) {
        if (First) {
          const size_t At = Line.find("\"variable\": ") + 12;
          Variable = Line.substr(At, Line.find(',', At) - At);
        }
        const std::string Array = "  {\"base\": " + Variable + ", \"hex\": \"";
        if (!First && Line.rfind(Array, 0) == 0) {
          char &Digit = Line[Array.size() + 2 * 16];  // the first entry's checksum
          Digit = Digit == '0' ? '1' : '0';
        }
        Out << Line << "\n";
      }
      Out.close();
      const ToolRun Spoiled = PeiHost("replay spoiled.json --key signer.pub.pem --json");
      EXPECT_EQ(Spoiled.Exit, 1) << Spoiled.Err;
      EXPECT_EQ(json::parse(Spoiled.Out)["coalesce"], "EFI_NOT_FOUND") << Spoiled.Out;
    }
  }
}

}  // namespace
}  // namespace tools_test
