// pei-host replay as other tools drive it: the JSON report, the dumps, the
// exit codes for malformed layouts, and with keys the authentication and
// hand-off of the gathered capsule.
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

#include "common/SignedCapsuleFiles.h"
#include "common/ToolRun.h"

namespace capsule_test {
namespace {

using nlohmann::json;

std::string Hex(const std::vector<uint8_t> &Bytes) {
  static const char *Digits = "0123456789abcdef";
  std::string Text;
  for (uint8_t B : Bytes) {
    Text += Digits[B >> 4];
    Text += Digits[B & 15];
  }
  return Text;
}

// "0x" and the value's hex digits, as the tools' messages print addresses.
std::string HexNumber(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

std::vector<uint8_t> EntryBytes(uint64_t Length, uint64_t Address) {
  const uint32_t Sum = static_cast<uint32_t>(Length) + static_cast<uint32_t>(Length >> 32) +
                       static_cast<uint32_t>(Address) + static_cast<uint32_t>(Address >> 32);
  const uint64_t Words[3] = {Length, Address, static_cast<uint32_t>(0u - Sum)};
  std::vector<uint8_t> Bytes(24);
  std::memcpy(Bytes.data(), Words, 24);
  return Bytes;
}

class Replay : public FilesTest {
 protected:
  // A list at 0x200000 of one block of 0x100 bytes at 0x300000 and one of
  // 0x80 bytes at 0x100010, inside the range's list area.
  json Layout() const {
    std::vector<uint8_t> List = EntryBytes(0x100, 0x300000);
    for (const auto &More : {EntryBytes(0x80, 0x100010), EntryBytes(0, 0)}) {
      List.insert(List.end(), More.begin(), More.end());
    }
    std::vector<uint8_t> First(0x100), Second(0x80, 0xAB);
    for (int I = 0; I < 0x100; I++) {
      First[I] = static_cast<uint8_t>(I);
    }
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
    std::ofstream(File) << Text;
    const std::string Command = std::string(PEI_HOST_PATH) + " replay " + File.string() + " " + Options + " 2>&1";
    FILE *Pipe = popen(Command.c_str(), "r");
    char Buffer[4096];
    Out->clear();
    size_t Got;
    while ((Got = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) {
      Out->append(Buffer, Got);
    }
    const int Status = pclose(Pipe);
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }

  // Runs pei-host replay on Text, written to layout.json, with its output
  // streams apart; STDIN names the layout's path to pass it as standard input.
  test_common::ToolRun RunApart(const std::string &Text, const std::string &Options, bool Stdin = false) {
    const std::filesystem::path File = Dir / "layout.json";
    std::ofstream(File) << Text;
    return test_common::RunProgram(PEI_HOST_PATH,
                                   "replay " + (Stdin ? std::string("-") : File.string()) + " " + Options,
                                   Stdin ? File.string() : "/dev/null");
  }

  std::vector<uint8_t> ReadDump(const std::string &Name) const {
    std::ifstream File(Dir / "dump" / Name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(File), {});
  }
};

TEST_F(Replay, ReportsBothStatusesAndTheImageAsJson) {
  std::string Out;
  ASSERT_EQ(Run(Layout().dump(), "--json", &Out), 0) << Out;
  const json Report = json::parse(Out);
  // Without keys nothing is authenticated or handed off: those fields are null.
  EXPECT_EQ(Report, (json{{"check", "EFI_SUCCESS"},
                          {"coalesce", "EFI_SUCCESS"},
                          {"memory_base", 0x100000 + 0x10000 - 0x188},
                          {"memory_size", 0x188},
                          {"authenticate", nullptr},
                          {"create_state", nullptr},
                          {"hob", nullptr},
                          {"fault", nullptr}}));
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
  std::memcpy(&Moved, &List[24 + 8], 8);
  // Move area 1 starts at 0x100060, inside the block itself: the first free byte is past its end.
  EXPECT_EQ(Moved, 0x100010u + 0x80);
  EXPECT_NE(Out.find("EFI_SUCCESS"), std::string::npos) << Out;
  EXPECT_EQ(Out.find("CapsuleAuthenticate"), std::string::npos) << Out;
  EXPECT_FALSE(std::filesystem::exists(Dir / "dump" / "handoff.bin"));
}

// No variable: both services answer EFI_NOT_FOUND, an error, so the replay
// exits 1 with the first of them named, its report printed in full.
TEST_F(Replay, NullVariableIsNoUpdate) {
  json L = Layout();
  L["variable"] = nullptr;
  const test_common::ToolRun R = RunApart(L.dump(), "--json");
  EXPECT_EQ(R.Exit, 1);
  EXPECT_EQ(R.Err, "pei-host replay: CheckCapsuleUpdate returned EFI_NOT_FOUND\n");
  const json Report = json::parse(R.Out);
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
  HighRange["range"]["base"] = 0x3FFFF000;
  json BadHex = Layout();
  BadHex["regions"][0]["hex"] = "abc";
  json TextBase = Layout();
  TextBase["range"]["base"] = "0x100000";
  for (const std::string &Text : {std::string("{\"boot_mode\": 18,"), MissingRange.dump(), HighRegion.dump(),
                                  HighRange.dump(), BadHex.dump(), TextBase.dump()}) {
    std::string Out;
    EXPECT_EQ(Run(Text, "--json", &Out), 2) << Text;
    EXPECT_EQ(std::count(Out.begin(), Out.end(), '\n'), 1) << Out;
  }
}

// Where layouts end: the emulator's own memory at 1 GiB, or under
// AddressSanitizer its shadow at 512 MiB.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kLayoutEnd = 0x20000000;
constexpr const char *kLayoutEndName = "512 MiB (0x20000000)";
#else
constexpr uint64_t kLayoutEnd = 0x40000000;
constexpr const char *kLayoutEndName = "1 GiB (0x40000000)";
#endif

// Where a malformed layout goes wrong: the field, the limit it crosses, or
// the line and column of a syntax error.
TEST_F(Replay, MalformedLayoutsSayWhere) {
  auto With = [&](auto Change) {
    json L = Layout();
    Change(L);
    return L.dump();
  };
  const std::string BadDigit = With([](json &L) { L["regions"][1]["hex"] = "00zz"; });
  const std::string BadDigitAt =
      "line 1, column " + std::to_string(BadDigit.find("00zz") + 3) + ": regions[1].hex holds 'z', not a hex digit";
  const struct {
    std::string Text;
    std::string Says;
  } Cases[] = {
      {With([](json &L) { L["range"]["base"] = kLayoutEnd; }),
       "range.base is " + HexNumber(kLayoutEnd) + ", at or above " + kLayoutEndName},
      {With([](json &L) { L["range"]["size"] = kLayoutEnd; }), "range reaches " + HexNumber(kLayoutEnd + 0x100000)},
      {With([](json &L) { L["range"]["base"] = "0x100000"; }), "range.base is a string, not a non-negative integer"},
      {With([](json &L) { L["boot_mode"] = -1; }), "boot_mode is -1, not a non-negative integer"},
      {With([](json &L) { L["boot_mode"] = 1.5; }), "boot_mode is 1.5, not an integer"},
      {With([](json &L) { L["regions"][2]["hex"] = "abc"; }), "regions[2].hex has an odd number of hex digits (3)"},
      {BadDigit, BadDigitAt},
      {With([](json &L) { L["regions"][0].erase("hex"); }), "regions[0] has no field \"hex\""},
      {With([](json &L) { L["regions"][0]["base"] = 0x1000; }), "regions[0].base is 0x1000, below 64 KiB"},
      {With([](json &L) { L["regions"][1]["base"] = kLayoutEnd - 0x80; }),
       std::string("regions[1].hex reaches past ") + kLayoutEndName},
      {With([](json &L) { L.erase("variable"); }), "the layout has no field \"variable\""},
      {With([](json &L) { L["regions"] = json::object(); }), "regions is an object, not an array of regions"},
      {"{\"boot_mode\": 18,\n  \"range\" {}}", "line 2, column 11: expected ':' after the field name \"range\""},
      {"{\"boot_mode\": 18,", "line 1, column 18: expected a field name in quotes in the layout, found the end"},
      {"[]", "line 1, column 1: expected '{'"},
      {Layout().dump() + " {}", "text after the layout's closing '}'"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Text.substr(0, 120));
    const test_common::ToolRun R = RunApart(C.Text, "--json");
    EXPECT_EQ(R.Exit, 2);
    EXPECT_TRUE(R.Out.empty()) << R.Out;
    EXPECT_TRUE(test_common::IsOneLine(R.Err)) << R.Err;
    EXPECT_EQ(R.Err.rfind("pei-host replay: layout '", 0), 0u) << R.Err;
    EXPECT_NE(R.Err.find(C.Says), std::string::npos) << R.Err;
  }
}

// Fields in another order, hex before its base, and fields replay does not
// know (skipped whatever they hold) set memory up as the plain layout does.
TEST_F(Replay, FieldOrderAndUnknownFieldsDoNotChangeTheReplay) {
  std::string Plain;
  ASSERT_EQ(Run(Layout().dump(), "--json --dump " + (Dir / "dump").string(), &Plain), 0) << Plain;
  // The gathered image and the regions afterwards; the rest of the range
  // holds the module's own scratch, which differs from run to run.
  const size_t Image = 0x10000 - 0x188;
  auto Outcome = [&] {
    std::vector<uint8_t> Bytes = ReadDump("range.bin");
    Bytes.erase(Bytes.begin(), Bytes.begin() + Image);
    for (const char *Region : {"region-0.bin", "region-1.bin", "region-2.bin"}) {
      const std::vector<uint8_t> More = ReadDump(Region);
      Bytes.insert(Bytes.end(), More.begin(), More.end());
    }
    return Bytes;
  };
  const std::vector<uint8_t> PlainOutcome = Outcome();
  const json L = Layout();
  std::string Shuffled =
      "{\"note\": [1, {\"a\": null, \"b\": [true, false, \"x\\\"y\"]}, -2.5e3],\n"
      " \"regions\": [";
  for (size_t I = 0; I < L["regions"].size(); I++) {
    Shuffled += std::string(I == 0 ? "" : ",\n") + "{\"hex\": \"" + L["regions"][I]["hex"].get<std::string>() +
                "\", \"origin\": \"scatter\", \"base\": " + std::to_string(L["regions"][I]["base"].get<uint64_t>()) +
                "}";
  }
  Shuffled += "],\n \"variable\": 2097152, \"range\": {\"size\": 65536, \"base\": 1048576}, \"boot_mode\": 18}\n";
  std::filesystem::remove_all(Dir / "dump");
  std::string Out;
  ASSERT_EQ(Run(Shuffled, "--json --dump " + (Dir / "dump").string(), &Out), 0) << Out;
  EXPECT_EQ(json::parse(Out), json::parse(Plain));
  EXPECT_EQ(Outcome(), PlainOutcome);
}

TEST_F(Replay, LayoutFromStandardInput) {
  const test_common::ToolRun R = RunApart(Layout().dump(), "--json", true);
  ASSERT_EQ(R.Exit, 0) << R.Err;
  EXPECT_EQ(json::parse(R.Out)["coalesce"], "EFI_SUCCESS");
}

// Nothing maps this address in either build: AddressSanitizer keeps its
// shadow from 512 MiB up in an i386 process, so there it lies lower.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kNowhere = 0x1F000000;
#else
constexpr uint64_t kNowhere = 0x30000000;
#endif

// The list, a block or the variable pointing where the layout maps nothing:
// the module's fault ends the call, the report is printed with what ran and
// the fault, and one line says what was read where.
TEST_F(Replay, FaultOnMemoryTheLayoutDoesNotMapIsReported) {
  auto WithList = [&](std::vector<std::vector<uint8_t>> Entries) {
    json L = Layout();
    std::vector<uint8_t> List;
    for (const auto &Entry : Entries) {
      List.insert(List.end(), Entry.begin(), Entry.end());
    }
    L["regions"][0]["hex"] = Hex(List);
    return L;
  };
  json VariableToNothing = Layout();
  VariableToNothing["variable"] = kNowhere;
  const struct {
    const char *Name;
    json Layout;
  } Cases[] = {
      {"variable into nothing", VariableToNothing},
      {"link into nothing", WithList({EntryBytes(0x100, 0x300000), EntryBytes(0, kNowhere)})},
      {"block in nothing", WithList({EntryBytes(0x100, kNowhere), EntryBytes(0, 0)})},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::filesystem::remove_all(Dir / "dump");
    const test_common::ToolRun R = RunApart(C.Layout.dump(), "--json --dump " + (Dir / "dump").string());
    EXPECT_EQ(R.Exit, 1);
    ASSERT_TRUE(test_common::IsOneLine(R.Err)) << R.Err;
    EXPECT_EQ(R.Err.rfind("pei-host replay: CapsuleCoalesce faulted on a read at 0x", 0), 0u) << R.Err;
    EXPECT_NE(R.Err.find(", an address the layout does not map\n"), std::string::npos) << R.Err;
    const json Report = json::parse(R.Out);
    EXPECT_EQ(Report["check"], "EFI_SUCCESS");
    EXPECT_TRUE(Report["coalesce"].is_null());
    EXPECT_TRUE(Report["memory_base"].is_null());
    EXPECT_EQ(Report["fault"]["service"], "CapsuleCoalesce");
    EXPECT_EQ(Report["fault"]["access"], "read");
    EXPECT_EQ(Report["fault"]["mapped"], false);
    const uint64_t Address = Report["fault"]["address"].get<uint64_t>();
    EXPECT_GE(Address, kNowhere);
    EXPECT_LT(Address, kNowhere + 0x100);
    char Text[16];
    std::snprintf(Text, sizeof(Text), "0x%08llX", static_cast<unsigned long long>(Address));
    EXPECT_NE(R.Err.find(Text), std::string::npos) << R.Err;
    // What ran is still dumped.
    EXPECT_EQ(ReadDump("range.bin").size(), 0x10000u);
  }
  // The readable report names the faulted call too.
  const test_common::ToolRun Text = RunApart(VariableToNothing.dump(), "");
  EXPECT_EQ(Text.Exit, 1);
  EXPECT_NE(Text.Out.find("CapsuleCoalesce:    faulted\n"), std::string::npos) << Text.Out;
  EXPECT_TRUE(test_common::IsOneLine(Text.Err)) << Text.Err;
}

#if defined(__SANITIZE_ADDRESS__)
// From 512 MiB to 1 GiB this build holds AddressSanitizer's shadow, mapped:
// a region there cannot be placed, and a list that leads there would have the
// module read the sanitizer's memory, with no fault to report. Both are
// refused before the boot, saying why.
TEST_F(Replay, LayoutsReachingTheSanitizersShadowAreRefusedWithTheReason) {
  constexpr uint64_t kShadow = 0x30000000;
  json VariableToShadow = Layout();
  VariableToShadow["variable"] = kShadow;
  json LinkToShadow = Layout();
  LinkToShadow["regions"][0]["hex"] = Hex(EntryBytes(0x100, 0x300000)) + Hex(EntryBytes(0, kShadow));
  json BlockInShadow = Layout();
  BlockInShadow["regions"][0]["hex"] = Hex(EntryBytes(0x100, kShadow)) + Hex(EntryBytes(0, 0));
  json RegionInShadow = Layout();
  RegionInShadow["regions"][1]["base"] = 0x20000000;
  const struct {
    const char *Name;
    json Layout;
    const char *Says;
  } Cases[] = {
      {"variable", VariableToShadow, "reaches 0x30000000, where this build's AddressSanitizer keeps its shadow"},
      {"link", LinkToShadow, "reaches 0x30000000, where this build's AddressSanitizer keeps its shadow"},
      {"block", BlockInShadow, "reaches 0x30000000, where this build's AddressSanitizer keeps its shadow"},
      {"region", RegionInShadow,
       "regions[1].base is 0x20000000, at or above 512 MiB (0x20000000), where "
       "AddressSanitizer keeps its shadow memory"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    const test_common::ToolRun R = RunApart(C.Layout.dump(), "--json");
    EXPECT_EQ(R.Exit, 2);
    EXPECT_TRUE(R.Out.empty()) << R.Out;
    EXPECT_TRUE(test_common::IsOneLine(R.Err)) << R.Err;
    EXPECT_NE(R.Err.find(C.Says), std::string::npos) << R.Err;
  }
}
#endif

// A dump that cannot be written says why in the system's words, after the
// report, which is printed whole.
TEST_F(Replay, DumpThatCannotBeWrittenSaysWhyAfterTheReport) {
  WriteText(Dir / "file", "a file, not a folder\n");
  for (const std::string &Folder : {(Dir / "file").string(), (Dir / "file" / "dump").string()}) {
    SCOPED_TRACE(Folder);
    const test_common::ToolRun R = RunApart(Layout().dump(), "--json --dump " + Folder);
    EXPECT_EQ(R.Exit, 2);
    EXPECT_EQ(json::parse(R.Out)["coalesce"], "EFI_SUCCESS");
    EXPECT_TRUE(test_common::IsOneLine(R.Err)) << R.Err;
    EXPECT_NE(R.Err.find("Not a directory"), std::string::npos) << R.Err;
  }
}

// A signed capsule as one block at 0x300000, listed at 0x200000; key 0 or 1
// of the key provider is its signer's.
class SignedReplay : public Replay {
 protected:
  void SetUp() override {
    Replay::SetUp();
    MakeSignedCapsule();
  }

  json SignedLayout() const {
    std::vector<uint8_t> List = EntryBytes(Capsule.size(), 0x300000);
    const std::vector<uint8_t> Last = EntryBytes(0, 0);
    List.insert(List.end(), Last.begin(), Last.end());
    return json{{"boot_mode", 18},
                {"range", {{"base", 0x100000}, {"size", 0x10000}}},
                {"variable", 0x200000},
                {"regions", {{{"base", 0x200000}, {"hex", Hex(List)}}, {{"base", 0x300000}, {"hex", Hex(Capsule)}}}}};
  }
};

TEST_F(SignedReplay, AuthenticatesAndHandsOffTheGatheredCapsule) {
  std::string Out;
  ASSERT_EQ(Run(SignedLayout().dump(), "--json --key " + SignerPem + " --dump " + (Dir / "dump").string(), &Out), 0)
      << Out;
  const json Report = json::parse(Out);
  EXPECT_EQ(Report["coalesce"], "EFI_SUCCESS");
  EXPECT_EQ(Report["memory_size"], Capsule.size() + 8);
  EXPECT_EQ(Report["authenticate"], "EFI_SUCCESS");
  EXPECT_EQ(Report["create_state"], "EFI_SUCCESS");
  ASSERT_TRUE(Report["hob"].is_object()) << Report;
  EXPECT_EQ(Report["hob"]["length"], Capsule.size());
  EXPECT_EQ(Report["hob"]["base"].get<uint64_t>() % 4096, 0u);
  // The hand-off copy is the capsule without the "CapD" header, byte for byte.
  EXPECT_EQ(ReadDump("handoff.bin"), Capsule);
}

TEST_F(SignedReplay, KeysAndPolicyDecideWhetherTheCapsuleIsHandedOff) {
  struct Case {
    const char *Name;
    std::string Options;
    json Authenticate;
    json CreateState;
  };
  const std::string SignerIsKey1 = " --key " + OtherPem + " --key " + SignerPem;
  const Case Cases[] = {
      {"SignerIsKey1", SignerIsKey1, "EFI_SUCCESS", "EFI_SUCCESS"},
      {"SignerIsKey1ButPrimaryOnly", "--primary-only" + SignerIsKey1, "EFI_SECURITY_VIOLATION", nullptr},
      {"SignedByAnotherKey", "--key " + OtherPem, "EFI_SECURITY_VIOLATION", nullptr},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::filesystem::remove_all(Dir / "dump");
    const test_common::ToolRun R =
        RunApart(SignedLayout().dump(), "--json " + C.Options + " --dump " + (Dir / "dump").string());
    // A refused capsule is an error answered: exit 1, the reason in one line.
    EXPECT_EQ(R.Exit, C.CreateState.is_null() ? 1 : 0) << R.Err;
    EXPECT_EQ(R.Err, C.CreateState.is_null()
                         ? "pei-host replay: CapsuleAuthenticate returned " + C.Authenticate.get<std::string>() + "\n"
                         : "");
    const json Report = json::parse(R.Out);
    EXPECT_EQ(Report["authenticate"], C.Authenticate);
    EXPECT_EQ(Report["create_state"], C.CreateState);
    EXPECT_EQ(Report["hob"].is_null(), C.CreateState.is_null()) << Report;
    EXPECT_EQ(std::filesystem::exists(Dir / "dump" / "handoff.bin"), !C.CreateState.is_null());
  }
}

TEST_F(SignedReplay, FailedCoalescingAuthenticatesNothing) {
  json L = SignedLayout();
  L["variable"] = nullptr;
  const test_common::ToolRun R = RunApart(L.dump(), "--json --key " + SignerPem);
  EXPECT_EQ(R.Exit, 1) << R.Err;
  const json Report = json::parse(R.Out);
  EXPECT_EQ(Report["coalesce"], "EFI_NOT_FOUND");
  EXPECT_TRUE(Report["authenticate"].is_null());
  EXPECT_TRUE(Report["create_state"].is_null());
  EXPECT_TRUE(Report["hob"].is_null());
}

TEST_F(SignedReplay, TextReportNamesBothServicesAndTheHob) {
  std::string Out;
  ASSERT_EQ(Run(SignedLayout().dump(), "--key " + SignerPem, &Out), 0) << Out;
  for (const std::string &Line :
       {std::string("CapsuleAuthenticate: EFI_SUCCESS\n"), std::string("CapsuleCreateState: EFI_SUCCESS\n"),
        ", Length " + std::to_string(Capsule.size()) + "\n"}) {
    EXPECT_NE(Out.find(Line), std::string::npos) << Line << Out;
  }
}

TEST_F(SignedReplay, UnreadableKeyExitsTwoWithOneLine) {
  WriteText(Dir / "garbage.pem", "no key here\n");
  for (const std::string &Key : {std::string("/nonexistent/key.pem"), (Dir / "garbage.pem").string()}) {
    std::string Out;
    EXPECT_EQ(Run(SignedLayout().dump(), "--json --key " + Key, &Out), 2) << Key;
    EXPECT_EQ(Out.rfind("pei-host replay: ", 0), 0u) << Out;
    EXPECT_NE(Out.find(Key), std::string::npos) << Out;
    EXPECT_EQ(std::count(Out.begin(), Out.end(), '\n'), 1) << Out;
  }
}

}  // namespace
}  // namespace capsule_test
