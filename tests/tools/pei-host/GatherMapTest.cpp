// pei-host --map through the built program: the SVG it writes is read by a
// real renderer (librsvg's rsvg-convert) and xmllint, and the PNG that comes
// out is decoded and looked at. The picture's text is never compared: what
// counts is that a renderer takes it, that it has the map's size, and that it
// shows something that depends on the gather.
#include <nlohmann/json.hpp>

#include <cstring>
#include <random>
#include <set>

#include "PngImage.h"
#include "common/ToolFolder.h"
#include "host/scenario/CapsuleScatter.h"
#include "tools/common/GatherMapSvg.h"

namespace tools_test {
namespace {

using nlohmann::json;

// One descriptor entry, its checksum making the six 32-bit words add up to 0.
void AppendEntry(Bytes *Out, uint64_t Length, uint64_t Address) {
  const uint32_t Words[4] = {static_cast<uint32_t>(Length), static_cast<uint32_t>(Length >> 32),
                             static_cast<uint32_t>(Address), static_cast<uint32_t>(Address >> 32)};
  const uint64_t Checksum = 0u - (Words[0] + Words[1] + Words[2] + Words[3]);
  const uint64_t Fields[3] = {Length, Address, Checksum & 0xFFFFFFFFu};
  const auto *Raw = reinterpret_cast<const uint8_t *>(Fields);
  Out->insert(Out->end(), Raw, Raw + sizeof(Fields));
}

std::string HexText(const Bytes &Data) {
  static const char kDigits[] = "0123456789abcdef";
  std::string Text;
  Text.reserve(Data.size() * 2);
  for (uint8_t B : Data) {
    Text += kDigits[B >> 4];
    Text += kDigits[B & 15];
  }
  return Text;
}

struct Placed {
  uint64_t Address;
  Bytes Data;
};

// A replay layout: a flash-update boot, the range, the list at List, the regions.
std::string LayoutJson(uint64_t RangeBase, uint64_t RangeSize, uint64_t List, const std::vector<Placed> &Regions) {
  json Array = json::array();
  for (const Placed &R : Regions) {
    Array.push_back({{"base", R.Address}, {"hex", HexText(R.Data)}});
  }
  return json{{"boot_mode", 0x12},
              {"range", {{"base", RangeBase}, {"size", RangeSize}}},
              {"variable", List},
              {"regions", Array}}
      .dump();
}

// Blocks of Lengths at Addresses, in list order, described by one array at Array.
std::vector<Placed> OneArrayList(const std::vector<std::pair<uint64_t, uint64_t>> &Blocks, uint64_t Array) {
  std::vector<Placed> Regions;
  Bytes Entries;
  for (size_t I = 0; I < Blocks.size(); I++) {
    Bytes Data(Blocks[I].second);
    for (size_t J = 0; J < Data.size(); J++) {
      Data[J] = static_cast<uint8_t>(J * 7 + I * 31 + 1);
    }
    Regions.push_back({Blocks[I].first, Data});
    AppendEntry(&Entries, Blocks[I].second, Blocks[I].first);
  }
  AppendEntry(&Entries, 0, 0);
  Regions.push_back({Array, Entries});
  return Regions;
}

class GatherMapPicture : public ToolFolder {
 protected:
  // Checks that Svg (a file's name in the folder) is well-formed XML, renders with
  // rsvg-convert to a PNG of the map's size, and holds a picture of more
  // than a few colours; returns the picture.
  PngImage Rendered(const std::string &Svg) {
    PngImage Image;
    const ToolRun Xml = Shell("xmllint --noout " + Quote(Svg));
    EXPECT_EQ(Xml.Exit, 0) << Svg << " is not well-formed XML: " << Xml.Err;
    const ToolRun Render = Shell("rsvg-convert " + Quote(Svg) + " -o " + Quote(Svg + ".png"));
    EXPECT_EQ(Render.Exit, 0) << "rsvg-convert (librsvg2-bin, installed by scripts/setup): " << Render.Err;
    std::string Error;
    EXPECT_TRUE(ReadPng(Read(Svg + ".png"), &Image, &Error)) << Error;
    EXPECT_EQ(Image.Width, static_cast<uint32_t>(tools::kMapWidth));
    EXPECT_EQ(Image.Height, static_cast<uint32_t>(tools::kMapHeight));
    std::set<uint32_t> Colours(Image.Pixels.begin(), Image.Pixels.end());
    EXPECT_GE(Colours.size(), 16u) << "a picture of hardly any colours";
    const size_t Inked =
        std::count_if(Image.Pixels.begin(), Image.Pixels.end(), [](uint32_t P) { return P != 0xFFFFFF; });
    EXPECT_GT(Inked, Image.Pixels.size() / 50) << "a picture that is nearly all white";
    return Image;
  }

  // Pixels in which two pictures of the same size differ.
  static size_t Differing(const PngImage &A, const PngImage &B) {
    size_t N = 0;
    for (size_t I = 0; I < A.Pixels.size() && I < B.Pixels.size(); I++) {
      N += A.Pixels[I] != B.Pixels[I];
    }
    return N;
  }

  // A small gather that makes every kind of copy: a block in the list area
  // and the array beside it move out of it, two blocks under the image move
  // out of its way, and one block lies below the range.
  void WriteSmallLayout(const std::string &Name, uint64_t RangeSize) {
    const uint64_t Base = 0x200000;
    const std::vector<Placed> Regions = OneArrayList(
        {{Base + 0xD00, 0x200}, {Base + 0xA00, 0x300}, {0x150000, 0x100}, {Base + 0x20, 0x40}}, Base + 0x60);
    const std::string Text = LayoutJson(Base, RangeSize, Base + 0x60, Regions);
    Write(Name, Bytes(Text.begin(), Text.end()));
  }
};

TEST_F(GatherMapPicture, ReplayOfASmallLayoutDrawsEveryKindOfCopy) {
  WriteSmallLayout("layout.json", 0x1000);
  const ToolRun Replay = PeiHost("replay layout.json --json --map map.svg");
  ASSERT_EQ(Replay.Exit, 0) << Replay.Err;
  EXPECT_EQ(json::parse(Replay.Out)["coalesce"], "EFI_SUCCESS");
  const PngImage Gathered = Rendered("map.svg");

  // A range too small for a move out of the image's way: the module stops
  // part way, and the map shows what it did; a different picture.
  WriteSmallLayout("small.json", 0x6F0);
  const ToolRun Failed = PeiHost("replay small.json --json --map failed.svg");
  // The module's error is the replay's exit 1; the picture is drawn all the same.
  ASSERT_EQ(Failed.Exit, 1) << Failed.Err;
  EXPECT_EQ(json::parse(Failed.Out)["coalesce"], "EFI_BUFFER_TOO_SMALL");
  const PngImage Stopped = Rendered("failed.svg");
  EXPECT_GT(Differing(Gathered, Stopped), Gathered.Pixels.size() / 100);
}

TEST_F(GatherMapPicture, MainJobDrawsTheGatherOfItsSignedCapsule) {
  const ToolRun Run = PeiHost("--map main.svg");
  ASSERT_EQ(Run.Exit, 0) << Run.Err;
  Rendered("main.svg");
}

TEST_F(GatherMapPicture, SixteenThousandPagesStayASmallPictureThatRenders) {
  // 16384 data blocks on pages of their own and their 97 descriptor arrays,
  // scattered over 128 MiB; the blocks are 64 bytes, so that the layout
  // stays a few MiB.
  constexpr uint32_t kBlocks = 16384, kBlockBytes = 64;
  constexpr uint32_t kRegionBase = 0x01000000, kRegionSize = 0x08000000;
  std::mt19937 Random(11);
  host::ScatterPlan Plan;
  std::string Error;
  ASSERT_TRUE(host::PlanScatter(uint64_t{kBlocks} * host::kPageSize, kRegionBase, kRegionSize,
                                host::ScatterShape::Pages, Random, &Plan, &Error))
      << Error;
  ASSERT_EQ(Plan.Blocks.size(), kBlocks);
  std::vector<Placed> Regions;
  for (host::ScatterBlock &B : Plan.Blocks) {
    B.Length = kBlockBytes;
    Regions.push_back({B.Address, Bytes(kBlockBytes, static_cast<uint8_t>(B.Address >> 12))});
  }
  for (size_t I = 0; I < Plan.Arrays.size(); I++) {
    Regions.push_back({Plan.Arrays[I], host::DescriptorArrayBytes(Plan, I)});
  }
  const std::string Text = LayoutJson(kRegionBase, kRegionSize, Plan.ListAddress(), Regions);
  Write("layout.json", Bytes(Text.begin(), Text.end()));

  const ToolRun Replay = PeiHost("replay layout.json --json --map map.svg");
  ASSERT_EQ(Replay.Exit, 0) << Replay.Err;
  EXPECT_EQ(json::parse(Replay.Out)["coalesce"], "EFI_SUCCESS");
  EXPECT_LT(Read("map.svg").size(), 1u << 20) << "the picture grows with the list";
  Rendered("map.svg");
}

TEST_F(GatherMapPicture, MapThatCannotBeWrittenIsExitTwoWithTheReportStillPrinted) {
  WriteSmallLayout("layout.json", 0x1000);
  const ToolRun Replay = PeiHost("replay layout.json --json --map no-such-folder/map.svg");
  EXPECT_EQ(Replay.Exit, 2);
  EXPECT_TRUE(test_common::IsOneLine(Replay.Err)) << Replay.Err;
  EXPECT_NE(Replay.Err.find("No such file or directory"), std::string::npos) << Replay.Err;
  EXPECT_EQ(json::parse(Replay.Out)["coalesce"], "EFI_SUCCESS");
}

TEST_F(GatherMapPicture, MapThatNoRunWouldDrawIsAUsageError) {
  WriteSmallLayout("layout.json", 0x1000);
  for (const char *Arguments :
       {"replay layout.json --map ''", "--map ''", "--no-capsule --map map.svg", "--boot-mode 0x11 --map map.svg"}) {
    SCOPED_TRACE(Arguments);
    const ToolRun Run = PeiHost(Arguments);
    EXPECT_TRUE(RefusedWithOneLine(Run)) << Run.Err;
    EXPECT_FALSE(Exists("map.svg"));
  }
}

}  // namespace
}  // namespace tools_test
