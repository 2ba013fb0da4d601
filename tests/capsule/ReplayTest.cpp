// pei-host replay as other tools drive it: the JSON report, the dumps, and
// the exit codes for malformed layouts.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Writes a JSON memory layout to a file, runs the pei-host program on it as a child process and
// judges the run from outside, by exit code, captured output and dump files. The free helpers make
// the pieces of a layout: entry bytes with a matching checksum, and hex text for region contents.
// Layout joins them into one well-formed input, which a test passes to Run as it is or after
// changing one place. Dumps must be read back within the test, since TearDown deletes its
// directory.
std::string Hex(const std::vector<uint8_t> &Bytes) {
  static const char *Digits = "0123456789abcdef";
  std::string Text;
  for (uint8_t B : Bytes) {
    Text += Digits[B >> 4];
    Text += Digits[B & 15];
  }
  return Text;
}

// Packs one 24-byte entry whose six 32-bit words add up to 0 modulo 2^32. For length 0x100 at
// 0x300000 the sum is 0x300100 and the checksum 0xFFCFFF00. Length and address both 0 give 24 zero
// bytes, the end of a list.
std::vector<uint8_t> EntryBytes(uint64_t Length, uint64_t Address) {
  const uint32_t Sum = static_cast<uint32_t>(Length) + static_cast<uint32_t>(Length >> 32) +
                       static_cast<uint32_t>(Address) + static_cast<uint32_t>(Address >> 32);
  const uint64_t Words[3] = {Length, Address, static_cast<uint32_t>(0u - Sum)};
  std::vector<uint8_t> Bytes(24);
  std::memcpy(Bytes.data(), Words, 24);
  return Bytes;
}

class Replay : public ::testing::Test {
 protected:
  // The test name and process id in the path keep tests that run in parallel out of each other's
  // files.
  void SetUp() override {
    Dir = std::filesystem::temp_directory_path() /
          ("replay-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
           std::to_string(getpid()));
    std::filesystem::create_directories(Dir);
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }

  // A list at 0x200000 of one block of 0x100 bytes at 0x300000 and one of
  // 0x80 bytes at 0x100010, inside the range's list area.
  json Layout() const {
    std::vector<uint8_t> List = EntryBytes(0x100, 0x300000);
    for (const auto &More : {EntryBytes(0x80, 0x100010), EntryBytes(0, 0)}) {
      List.insert(List.end(), More.begin(), More.end());
    }
    std::vector<uint8_t> First(0x100), Second(0x80, 0xAB);
    // Each byte equals its offset, so a shifted or swapped piece of this block shows in the dump.
    // The second block is a constant 0xAB, which tells the two apart at their border.
    for (int I = 0; I < 0x100; I++) {
      First[I] = static_cast<uint8_t>(I);
    }
    // The order of the regions matters, because the dump files are numbered by it: region-0.bin is
    // the list, and 1 and 2 are the two blocks.
    return json{{"boot_mode", 18},
                {"range", {{"base", 0x100000}, {"size", 0x10000}}},
                {"variable", 0x200000},
                {"regions",
                 {{{"base", 0x200000}, {"hex", Hex(List)}},
                  {{"base", 0x300000}, {"hex", Hex(First)}},
                  {{"base", 0x100010}, {"hex", Hex(Second)}}}}};
  }

  // Runs pei-host replay on Text; returns the exit code, stdout in *Out.
  int Run(const std::string &Text, const std::string &Options, std::string *Out) {
    const std::filesystem::path File = Dir / "layout.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child opens it.
    std::ofstream(File) << Text;
    // Standard error goes into the same pipe, so *Out holds diagnostics too, and a stray message
    // would make parsing the JSON report fail.
    const std::string Command = std::string(PEI_HOST_PATH) + " replay " + File.string() + " " + Options + " 2>&1";
    FILE *Pipe = popen(Command.c_str(), "r");
    char Buffer[4096];
    Out->clear();
    size_t Got;
    // Reads to end of file before pclose, so that a child with more output than the pipe can hold
    // is able to finish.
    while ((Got = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) {
      Out->append(Buffer, Got);
    }
    const int Status = pclose(Pipe);
    // The -1 stands for an end other than a normal exit and matches none of the codes the tests
    // expect.
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }

  // A missing file reads as an empty vector, so callers assert the size before they index into the
  // result.
  std::vector<uint8_t> ReadDump(const std::string &Name) const {
    std::ifstream File(Dir / "dump" / Name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(File), {});
  }

  std::filesystem::path Dir;
};

TEST_F(Replay, ReportsBothStatusesAndTheImageAsJson) {
  std::string Out;
  ASSERT_EQ(Run(Layout().dump(), "--json", &Out), 0) << Out;
  const json Report = json::parse(Out);
  // The image is 8 bytes of header plus 0x100 and 0x80 bytes of data, 0x188 in all. It ends flush
  // with the top of the range, which puts its base at 0x10FE78.
  EXPECT_EQ(Report, (json{{"check", "EFI_SUCCESS"},
                          {"coalesce", "EFI_SUCCESS"},
                          {"memory_base", 0x100000 + 0x10000 - 0x188},
                          {"memory_size", 0x188}}));
}

TEST_F(Replay, DumpsTheRangeAndEveryRegion) {
  std::string Out;
  ASSERT_EQ(Run(Layout().dump(), "--dump " + (Dir / "dump").string(), &Out), 0) << Out;
  const std::vector<uint8_t> Range = ReadDump("range.bin");
  ASSERT_EQ(Range.size(), 0x10000u);
  const size_t Image = 0x10000 - 0x188;
  EXPECT_EQ(std::string(Range.begin() + Image, Range.begin() + Image + 4), "CapD");
  for (int I = 0; I < 0x100; I++) {
    ASSERT_EQ(Range[Image + 8 + I], I);
  }
  EXPECT_EQ(Range[Image + 8 + 0x100], 0xAB);
  EXPECT_EQ(ReadDump("region-1.bin").size(), 0x100u);
  EXPECT_EQ(ReadDump("region-2.bin").size(), 0x80u);
  // The first array's second entry names where the block in the list area went.
  const std::vector<uint8_t> List = ReadDump("region-0.bin");
  ASSERT_EQ(List.size(), 72u);
  uint64_t Moved;
  // The address lies 8 bytes into a 24-byte entry, so this reads the second entry's address as the
  // run left it.
  std::memcpy(&Moved, &List[24 + 8], 8);
  // Move area 1 starts at 0x100060, inside the block itself: the first free byte is past its end.
  EXPECT_EQ(Moved, 0x100010u + 0x80);
  EXPECT_NE(Out.find("EFI_SUCCESS"), std::string::npos) << Out;
}

// Having no update is a normal result: the exit code stays 0, and the memory reported is the whole
// range as given.
TEST_F(Replay, NullVariableIsNoUpdate) {
  json L = Layout();
  L["variable"] = nullptr;
  std::string Out;
  ASSERT_EQ(Run(L.dump(), "--json", &Out), 0) << Out;
  const json Report = json::parse(Out);
  EXPECT_EQ(Report["check"], "EFI_NOT_FOUND");
  EXPECT_EQ(Report["coalesce"], "EFI_NOT_FOUND");
  EXPECT_EQ(Report["memory_base"], 0x100000);
  EXPECT_EQ(Report["memory_size"], 0x10000);
}

TEST_F(Replay, MalformedLayoutsExitTwoWithOneLine) {
  json MissingRange = Layout();
  MissingRange.erase("range");
  json HighRegion = Layout();
  HighRegion["regions"][0]["base"] = 0x40000000;
  json HighRange = Layout();
  // The base is below 0x40000000, but the range would end at 0x4000F000, so looking at the base
  // alone would let it through.
  HighRange["range"]["base"] = 0x3FFFF000;
  json BadHex = Layout();
  BadHex["regions"][0]["hex"] = "abc";
  json TextBase = Layout();
  TextBase["range"]["base"] = "0x100000";
  for (const std::string &Text : {std::string("{\"boot_mode\": 18,"), MissingRange.dump(), HighRegion.dump(),
                                  HighRange.dump(), BadHex.dump(), TextBase.dump()}) {
    std::string Out;
    EXPECT_EQ(Run(Text, "--json", &Out), 2) << Text;
    // Run merges both output streams, so this one newline is all the program may print on either
    // of them.
    EXPECT_EQ(std::count(Out.begin(), Out.end(), '\n'), 1) << Out;
  }
}

}  // namespace
