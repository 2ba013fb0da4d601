// Each capsule-tool command on its own paths and refusals: volume's sizes and
// payloads, sign's checks of volume, key and detached signature, verify's key
// order and policy, inspect's framing verdict held against the real module's,
// and scatter's layouts and ranges.
#include <nlohmann/json.hpp>

#include <cstring>
#include <functional>

#include "common/ToolFolder.h"
#include "host/firmware/FirmwareVolume.h"
#include "host/scenario/CapsuleScatter.h"

namespace tools_test {
namespace {

using nlohmann::json;

using CapsuleToolCommands = ToolFolder;

// The tool's volumes are read back with host::ParseVolume, so what is checked is the volume's
// structure and contents, not the tool's own word for them.
TEST_F(CapsuleToolCommands, VolumeCarriesThePayloadAsOneRawFileOfAValidVolume) {
  Bytes Payload(100000);
  for (size_t I = 0; I < Payload.size(); I++) {
    // 13 is odd, so the bytes run through all 256 values before they repeat; a payload cut, padded
    // or moved by a few bytes cannot compare equal below.
    Payload[I] = static_cast<uint8_t>(I * 13 + 7);
  }
  Write("payload.bin", Payload);
  // The third size is the one the tool must work out: 24 blocks of 4096 hold 98304 bytes, too few
  // for the 100000 of payload, so payload and headers take 25 blocks, 102400 or 0x19000.
  // PayloadBytes of 0 marks a case whose file contents are not compared.
  const struct {
    std::string Arguments;
    size_t Size;
    size_t PayloadBytes;
  } Cases[] = {
      {"volume --out fv.bin", 0x10000, 0},
      {"volume --out fv.bin --size 0x20000", 0x20000, 0},
      {"volume --out fv.bin --payload payload.bin", 0x19000, Payload.size()},
      {"volume --out fv.bin --payload - --size 1048576", 0x100000, Payload.size()},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Arguments);
    // Every case is given payload.bin as standard input, though only the one with "--payload -"
    // asks for it.
    const ToolRun Run = Tool(Case.Arguments, Path("payload.bin"));
    ASSERT_EQ(Run.Exit, 0) << Run.Err;
    const Bytes Volume = Read("fv.bin");
    EXPECT_EQ(Volume.size(), Case.Size);
    std::vector<host::FvFileInfo> Files;
    std::string Error;
    ASSERT_TRUE(host::ParseVolume(Volume.data(), Volume.size(), &Files, &Error)) << Error;
    // This has to stop the test on failure, because Files[0] is read straight after and an empty
    // list has no such element.
    ASSERT_EQ(Files.size(), 1u);
    EXPECT_EQ(Files[0].Type, host::kFvFileTypeRaw);
    if (Case.PayloadBytes != 0) {
      // Offset is where the file's header starts and Size counts that header too, so the header
      // size is added to the start and taken off the length to leave the payload alone.
      const uint8_t *Data = Volume.data() + Files[0].Offset + host::kFfsFileHeaderSize;
      EXPECT_EQ(Bytes(Data, Data + Files[0].Size - host::kFfsFileHeaderSize), Payload);
    }
  }
}

// Each argument list breaks one rule, and a refusal must both print its single line and leave no
// output file behind.
TEST_F(CapsuleToolCommands, VolumeRefusesSizesThatAreNotWholeBlocksOrTooSmall) {
  // 70000 bytes do not fit the 65536 of "--size 0x10000", which is itself a whole number of
  // blocks, so that case can only be refused for its payload.
  Write("payload.bin", Bytes(70000, 1));
  for (const char *Arguments :
       {"volume --out fv.bin --size 5000", "volume --out fv.bin --size 0", "volume --out fv.bin --size -4096",
        "volume --out fv.bin --size 0x10000 --payload payload.bin", "volume --out fv.bin --size 0x10000000",
        "volume --out missing-dir/fv.bin"}) {
    EXPECT_TRUE(RefusedWithOneLine(Tool(Arguments))) << Arguments;
    EXPECT_FALSE(Exists("fv.bin")) << Arguments;
  }
  // A size is named as it was given, not as a wrapped-around number.
  const ToolRun Negative = Tool("volume --out fv.bin --size -4096");
  // Searching backwards from position 0 can match only at the very start, so this is a test of the
  // prefix. The wording matters because -4096 wrapped to 64 bits is 18446744073709547520, still a
  // multiple of 4096, which a check for whole blocks alone would let through.
  EXPECT_EQ(Negative.Err.rfind("capsule-tool volume: --size -4096 is not a whole number", 0), 0u) << Negative.Err;
}

// Every refusal must name its own cause, so a case turned away for some other reason fails the
// test.
TEST_F(CapsuleToolCommands, SignRefusesVolumesThatAreNotWholeAndKeysThatCannotSign) {
  MakeKey("signer");
  const Bytes Capsule = SignedCapsule("signer", "capsule.bin");
  // SignedCapsule leaves the unsigned volume behind as fv.bin; the damaged inputs below are cut
  // from it.
  const Bytes Volume = Read("fv.bin");
  Write("short.bin", Bytes(Volume.begin(), Volume.end() - 1));
  // FvLength occupies bytes 32 to 39 of a volume header, so 39 bytes end one short of the whole
  // field and the length cannot be read at all.
  Write("header.bin", Bytes(Volume.begin(), Volume.begin() + 39));
  const struct {
    const char *Arguments;
    const char *Named;
  } Cases[] = {
      {"sign --key signer.pem --out out.bin capsule.bin", "FvLength"},  // already signed
      {"sign --key signer.pem --out out.bin short.bin", "FvLength"},
      {"sign --key signer.pem --out out.bin header.bin", "39 bytes"},
      {"sign --key signer.pub.pem --out out.bin fv.bin", "private"},
      {"sign --key signer.pem --out out.bin missing.bin", "missing.bin"},
  };
  for (const auto &Case : Cases) {
    const ToolRun Run = Tool(Case.Arguments);
    EXPECT_TRUE(RefusedWithOneLine(Run)) << Case.Arguments;
    EXPECT_NE(Run.Err.find(Case.Named), std::string::npos) << Run.Err;
    EXPECT_FALSE(Exists("out.bin")) << Case.Arguments;
  }
}

// The two cases fail from opposite sides: an intact signature checked with the wrong public key,
// and the right key with one bit of the signature flipped.
TEST_F(CapsuleToolCommands, SignWritesNothingWhenADetachedSignatureDoesNotVerify) {
  MakeKey("signer");
  MakeKey("other");
  // The capsule is not used here; the call is made for the fv.bin it leaves, which openssl signs
  // next.
  SignedCapsule("signer", "capsule.bin");
  ASSERT_EQ(Shell("openssl dgst -sha256 -sign signer.pem -out fv.sig fv.bin").Exit, 0);
  Bytes Flipped = Read("fv.sig");
  Flipped[100] ^= 0x01;
  Write("flipped.sig", Flipped);
  for (const char *Arguments : {"sign --signature fv.sig --key other.pub.pem --out out.bin fv.bin",
                                "sign --signature flipped.sig --key signer.pub.pem --out out.bin fv.bin"}) {
    const ToolRun Run = Tool(Arguments);
    EXPECT_EQ(Run.Exit, 1) << Arguments;
    EXPECT_TRUE(test_common::IsOneLine(Run.Err)) << Run.Err;
    EXPECT_NE(Run.Err.find("does not verify"), std::string::npos) << Run.Err;
    EXPECT_FALSE(Exists("out.bin")) << Arguments;
  }
}

// The capsule is signed by the secondary key throughout, so the verdict turns on which keys are
// given, in what order, and whether --primary-only limits the check to the first. Given alone, the
// secondary key is the first one and passes even under that policy.
TEST_F(CapsuleToolCommands, VerifyServesKeysInOrderUnderTheKeyPolicy) {
  MakeKey("primary");
  MakeKey("secondary");
  SignedCapsule("secondary", "capsule.bin");
  Bytes Tampered = Read("capsule.bin");
  // Offset 0x200 lies inside the volume, away from the framing at its end, so the module gets as
  // far as the keys and answers EFI_SECURITY_VIOLATION. The bare fv.bin fails earlier, with
  // EFI_INVALID_PARAMETER.
  Tampered[0x200] ^= 0x80;
  Write("tampered.bin", Tampered);
  const struct {
    const char *Arguments;
    int Exit;
    const char *Status;
  } Cases[] = {
      {"verify --key primary.pub.pem --key secondary.pub.pem capsule.bin", 0, "EFI_SUCCESS"},
      {"verify --key secondary.pub.pem capsule.bin", 0, "EFI_SUCCESS"},
      {"verify --key primary.pub.pem capsule.bin", 1, "EFI_SECURITY_VIOLATION"},
      {"verify --key primary.pub.pem --key secondary.pub.pem --primary-only capsule.bin", 1, "EFI_SECURITY_VIOLATION"},
      {"verify --key secondary.pub.pem --primary-only capsule.bin", 0, "EFI_SUCCESS"},
      {"verify --key secondary.pub.pem tampered.bin", 1, "EFI_SECURITY_VIOLATION"},
      {"verify --key secondary.pem capsule.bin", 0, "EFI_SUCCESS"},  // a private key serves its public half
      {"verify --key - capsule.bin", 0, "EFI_SUCCESS"},
      {"verify --key secondary.pub.pem fv.bin", 1, "EFI_INVALID_PARAMETER"},
  };
  for (const auto &Case : Cases) {
    // The secondary public key is on standard input for each case; the one with "--key -" takes it
    // from there.
    const ToolRun Run = Tool(Case.Arguments, Path("secondary.pub.pem"));
    EXPECT_EQ(Run.Exit, Case.Exit) << Case.Arguments << ": " << Run.Err;
    EXPECT_EQ(Run.Out, std::string(Case.Status) + "\n") << Case.Arguments;
  }
  // Three --key options are refused as a command line, with no status printed for the capsule.
  EXPECT_TRUE(RefusedWithOneLine(
      Tool("verify --key primary.pub.pem --key secondary.pub.pem --key primary.pub.pem capsule.bin")));
}

// Mutations of a signed capsule, judged by inspect (the tool's own reading of
// the framing rules) and by verify (the real module): the framing holds
// exactly when the module goes on to the keys, and otherwise both name the
// same status.
TEST_F(CapsuleToolCommands, InspectsFramingVerdictIsTheModules) {
  MakeKey("signer");
  const Bytes Capsule = SignedCapsule("signer", "capsule.bin");
  // The signature block after the volume is 544 bytes: a 16-byte GUID at each end, with the key
  // and signature data between. Offset 530 therefore falls in the end GUID, which covers 528 to
  // 543.
  const size_t FvLength = Capsule.size() - 544;
  // Puts an 8-byte header in front: the letters "CapD", then a 32-bit size that counts the data
  // only. A capsule of 66080 bytes gets 66080 in that field and becomes an image of 66088.
  auto WithHeader = [](const Bytes &Data) {
    Bytes Image = {'C', 'a', 'p', 'D', 0, 0, 0, 0};
    const uint32_t Size = static_cast<uint32_t>(Data.size());
    std::memcpy(&Image[4], &Size, 4);
    Image.insert(Image.end(), Data.begin(), Data.end());
    return Image;
  };
  // Flips the lowest bit of one byte in a copy, leaving Capsule intact for the other cases. At 32
  // + 5 that is bit 40 of the little-endian FvLength, which makes the volume claim a terabyte more
  // than it has.
  auto Changed = [&](size_t At) {
    Bytes Data = Capsule;
    Data[At] ^= 0x01;
    return Data;
  };
  const struct {
    const char *Name;
    Bytes Data;
  } Cases[] = {
      {"signed", Capsule},
      {"with header", WithHeader(Capsule)},
      {"volume alone", Bytes(Capsule.begin(), Capsule.begin() + FvLength)},
      {"volume alone with header", WithHeader(Bytes(Capsule.begin(), Capsule.begin() + FvLength))},
      {"one byte more",
       [&] {
         Bytes D = Capsule;
         D.push_back(0);
         return D;
       }()},
      {"one byte less", Bytes(Capsule.begin(), Capsule.end() - 1)},
      {"start GUID changed", Changed(FvLength + 3)},
      {"end GUID changed", Changed(FvLength + 530)},
      {"unread bytes changed", Changed(FvLength + 100)},
      {"signature changed", Changed(FvLength + 300)},
      {"FvLength upper half", Changed(32 + 5)},
      {"39 bytes", Bytes(Capsule.begin(), Capsule.begin() + 39)},
      {"header and 2 bytes", Bytes{'C', 'a', 'p', 'D', 1, 2}},
      {"header alone", Bytes{'C', 'a', 'p', 'D', 0, 0, 0, 0}},
      {"3 bytes", Bytes{'C', 'a', 'p'}},
      {"empty", Bytes{}},
  };
  // No case carries an expected verdict. The test asks only that inspect and verify agree, so a
  // new mutation can be added without working out its status first.
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Write("case.bin", Case.Data);
    const ToolRun Inspect = Tool("inspect case.bin --json");
    // Exits 0 and 1 are both verdicts and come with a JSON report; any other code means there may
    // be nothing to parse.
    ASSERT_TRUE(Inspect.Exit == 0 || Inspect.Exit == 1) << Inspect.Err;
    const json Framing = json::parse(Inspect.Out)["framing"];
    EXPECT_EQ(Inspect.Exit == 0, Framing["holds"].get<bool>());
    const ToolRun Verify = Tool("verify --key signer.pub.pem case.bin");
    const std::string Status = Verify.Out.substr(0, Verify.Out.find('\n'));
    // Inspect judges framing and not the signature, so where the framing holds both outcomes of
    // the key check are accepted: the untouched capsule succeeds, and the one with a changed
    // signature is a security violation.
    if (Framing["holds"].get<bool>()) {
      EXPECT_TRUE(Status == "EFI_SUCCESS" || Status == "EFI_SECURITY_VIOLATION") << Status;
    } else {
      EXPECT_EQ(Framing["status"], Status);
    }
    // The readable report says the same in its last line.
    const ToolRun Readable = Tool("inspect case.bin");
    EXPECT_EQ(Readable.Exit, Inspect.Exit);
    EXPECT_NE(Readable.Out.find("framing:"), std::string::npos);
  }
}

// Each shape is checked for repeatability by seed, for agreement with host::PlanScatter, and for a
// layout that accounts for the whole capsule.
TEST_F(CapsuleToolCommands, ScatterPlacesEveryPieceInsideTheRangeAndRepeatsItsSeed) {
  MakeKey("signer");
  const Bytes Capsule = SignedCapsule("signer", "capsule.bin");
  const struct {
    const char *Shape;
    size_t MinBlocks, MaxBlocks;
  } Shapes[] = {{"pages", 17, 17}, {"contiguous", 1, 1}, {"random", 4, Capsule.size()}};
  // Pages needs exactly 17 blocks because a 64 KiB volume and its 544 bytes of signature fill 16
  // pages and part of another. For random the upper bound is one byte per block.
  for (const auto &S : Shapes) {
    SCOPED_TRACE(S.Shape);
    // The range is written as base and size, so it ends at 0x600000, the limit the regions are
    // held to below.
    const std::string Command = std::string("scatter capsule.bin --layout ") + S.Shape + " --range 0x200000:0x400000";
    ASSERT_EQ(Tool(Command + " --out a.json --seed 9").Exit, 0);
    ASSERT_EQ(Tool(Command + " --out b.json --seed 9").Exit, 0);
    ASSERT_EQ(Tool(Command + " --out c.json --seed 10").Exit, 0);
    EXPECT_EQ(Read("a.json"), Read("b.json"));
    EXPECT_NE(Read("a.json"), Read("c.json"));
    // A seed is any 64-bit number; one below 2^32 places as the emulator's plan does.
    ASSERT_EQ(Tool(Command + " --out d.json --seed 18446744073709551615").Exit, 0);
    ASSERT_EQ(Tool(Command + " --out e.json --seed 0xFFFFFFFFFFFFFFFF").Exit, 0);
    EXPECT_EQ(Read("d.json"), Read("e.json"));
    EXPECT_NE(Read("d.json"), Read("a.json"));
    // Must be the same generator and seed as the tool's run for a.json; the plan then has to put
    // its descriptor list at the address the layout gives as its variable.
    std::mt19937 Random(9);
    host::ScatterPlan Plan;
    std::string Error;
    const auto Shape = std::string(S.Shape) == "pages"        ? host::ScatterShape::Pages
                       : std::string(S.Shape) == "contiguous" ? host::ScatterShape::Contiguous
                                                              : host::ScatterShape::Random;
    ASSERT_TRUE(host::PlanScatter(Capsule.size(), 0x200000, 0x400000, Shape, Random, &Plan, &Error)) << Error;
    const json Layout = json::parse(Read("a.json"));
    EXPECT_EQ(Layout["variable"], Plan.ListAddress());
    EXPECT_EQ(Layout["boot_mode"], 18);
    EXPECT_EQ(Layout["range"]["base"], 0x200000);
    EXPECT_EQ(Layout["range"]["size"], 0x400000);
    size_t DataBytes = 0, Blocks = 0;
    bool ListFound = false;
    for (const json &R : Layout["regions"]) {
      // Contents are stored as hex, two digits to a byte, hence the halving.
      const uint64_t Base = R["base"], Length = R["hex"].get<std::string>().size() / 2;
      EXPECT_GE(Base, 0x200000u);
      EXPECT_LE(Base + Length, 0x600000u);
      // One descriptor array holds every entry of a capsule this size; the
      // other regions are its data blocks.
      if (Base == Layout["variable"].get<uint64_t>()) {
        ListFound = true;
        // One 24-byte descriptor for each data block, plus one that ends the list. The data blocks
        // are the regions less the array itself, so 17 blocks make 18 regions and an array of 18 *
        // 24 = 432 bytes.
        EXPECT_EQ(Length, (Layout["regions"].size() - 1 + 1) * 24);
        continue;
      }
      DataBytes += Length;
      Blocks++;
    }
    EXPECT_TRUE(ListFound);
    // The blocks must add up to exactly the capsule, with nothing dropped and no padding counted
    // as data.
    EXPECT_EQ(DataBytes, Capsule.size());
    EXPECT_GE(Blocks, S.MinBlocks);
    EXPECT_LE(Blocks, S.MaxBlocks);
  }
}

TEST_F(CapsuleToolCommands, ScatterRefusesLayoutsAndRangesItCannotUse) {
  // 100000 bytes take 25 pages, which is why the range of 0x10000, only 16 pages, is too few. The
  // contents need not be a signed capsule, since scatter is refused here for its options.
  Write("capsule.bin", Bytes(100000, 0x5A));
  Write("empty.bin", {});
  // Among the ranges, 0x200800 is not on a page boundary and 0x3FF00000 plus 0x200000 runs past 1
  // GiB. Seed 18446744073709551616 is 2^64, one more than the largest that fits.
  for (const char *Arguments : {
           "scatter capsule.bin --out l.json --layout spread",
           "scatter capsule.bin --out l.json --range 0x200000",
           "scatter capsule.bin --out l.json --range 0x200000:0x1000x",
           "scatter capsule.bin --out l.json --range 0x200800:0x400000",
           "scatter capsule.bin --out l.json --range 0x200000:0",
           "scatter capsule.bin --out l.json --range 0x3FF00000:0x200000",
           "scatter capsule.bin --out l.json --range 0x0:0x400000",
           "scatter capsule.bin --out l.json --range 0x200000:0x10000",  // too few pages
           "scatter capsule.bin --out l.json --range ''",
           "scatter capsule.bin --out l.json --seed -1",
           "scatter capsule.bin --out l.json --seed 18446744073709551616",
           "scatter capsule.bin --out l.json --seed 1x",
           "scatter empty.bin --out l.json",
           "scatter capsule.bin --out missing-dir/l.json",
       }) {
    EXPECT_TRUE(RefusedWithOneLine(Tool(Arguments))) << Arguments;
    EXPECT_FALSE(Exists("l.json")) << Arguments;
  }
}

// A range too small to gather in still makes a layout, the one that shows
// CapsuleCoalesce's EFI_BUFFER_TOO_SMALL, with a warning that says which way
// it is too small; the module then answers as warned (for less than three
// times the capsule it may, and with this seed it does).
TEST_F(CapsuleToolCommands, ScatterWarnsOfARangeTooSmallToGatherInAndWritesTheLayout) {
  // 169 pages of data and their one descriptor array fill 170 pages, which
  // cannot also hold the image and the flat list of 169 entries.
  Write("full.bin", Bytes(169 * 4096, 0x5A));
  // The first range is 170 pages, 696320 bytes, 43 short of the 696363 needed. The second, 1048576
  // bytes, is enough for that but below three times the capsule, 2076672, so it draws the other
  // warning.
  const struct {
    const char *Arguments;
    const char *Warning;
  } Cases[] = {
      {"scatter full.bin --out l.json --range 0x200000:0xAA000", "cannot hold the 696363 bytes"},
      {"scatter full.bin --out l.json --range 0x200000:0x100000", "less than three times the capsule's 692224"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Arguments);
    const ToolRun Run = Tool(C.Arguments);
    // A warning does not make the command fail: the layout is written, and replay below depends on
    // it.
    EXPECT_EQ(Run.Exit, 0);
    EXPECT_EQ(Run.Out.rfind("layout: l.json", 0), 0u) << Run.Out;
    EXPECT_TRUE(test_common::IsOneLine(Run.Err)) << Run.Err;
    EXPECT_EQ(Run.Err.rfind("capsule-tool scatter: warning: ", 0), 0u) << Run.Err;
    EXPECT_NE(Run.Err.find(C.Warning), std::string::npos) << Run.Err;
    const ToolRun Replay = PeiHost("replay l.json --json");
    EXPECT_EQ(Replay.Exit, 1) << Replay.Err;
    EXPECT_EQ(Replay.Err, "pei-host replay: CapsuleCoalesce returned EFI_BUFFER_TOO_SMALL\n");
    EXPECT_EQ(json::parse(Replay.Out)["coalesce"], "EFI_BUFFER_TOO_SMALL") << Replay.Out;
  }
  // Three times the capsule: no warning.
  const ToolRun Roomy = Tool("scatter full.bin --out l.json --range 0x200000:0x20B000");
  // 0x20B000 is 523 pages, above the 507 that three times the capsule's 169 come to.
  EXPECT_EQ(Roomy.Exit, 0);
  EXPECT_EQ(Roomy.Err, "");
}

// --json on digest, verify and scatter: one object holding what the text
// says, held against what nobody here wrote (sha256sum, the layout read back).
TEST_F(SignedFolder, DigestVerifyAndScatterGiveOneJsonObjectEach) {
  const ToolRun Digest = Tool("digest --alg sha256 --json fv.bin");
  ASSERT_EQ(Digest.Exit, 0) << Digest.Err;
  const ToolRun Sum = Shell("sha256sum fv.bin");
  ASSERT_EQ(Sum.Exit, 0);
  // sha256sum prints the 64 hex digits first and the file name after them, so the first 64
  // characters are the digest.
  EXPECT_EQ(json::parse(Digest.Out),
            (json{{"algorithm", "sha256"}, {"file", "fv.bin"}, {"digest", Sum.Out.substr(0, 64)}}));

  const struct {
    const char *Arguments;
    int Exit;
    json Status;
  } Verdicts[] = {{"verify --key signer.pub.pem --json capsule.bin", 0, "EFI_SUCCESS"},
                  {"verify --key signer.pub.pem --primary-only --json fv.bin", 1, "EFI_INVALID_PARAMETER"}};
  for (const auto &V : Verdicts) {
    SCOPED_TRACE(V.Arguments);
    const ToolRun Verify = Tool(V.Arguments);
    EXPECT_EQ(Verify.Exit, V.Exit) << Verify.Err;
    // The whole object is compared, so a field added, dropped or renamed fails here. The fault is
    // null even for the volume without a signature, whose status alone tells what happened.
    EXPECT_EQ(json::parse(Verify.Out),
              (json{{"status", V.Status},
                    {"keys", 1},
                    {"primary_only", std::string(V.Arguments).find("--primary-only") != std::string::npos},
                    {"fault", nullptr}}));
  }

  for (const char *Out : {"scattered.json", "-"}) {
    SCOPED_TRACE(Out);
    // Both passes end with the layout in scattered.json, by name or by shell redirection, so it is
    // read back the same way. The range is only 24 pages, small enough to draw the warning that
    // the last check looks for.
    const ToolRun Scatter = Tool(std::string("scatter capsule.bin --json --seed 3 --range 0x2000000:0x18000 --out ") +
                                 (Out[0] == '-' ? "- >scattered.json" : Out));
    ASSERT_EQ(Scatter.Exit, 0) << Scatter.Err;
    // With the layout on standard output, the summary goes to standard error, after the warning.
    const std::string Text = Out[0] == '-' ? Scatter.Err.substr(Scatter.Err.find('\n') + 1) : Scatter.Out;
    ASSERT_TRUE(test_common::IsOneLine(Text)) << Scatter.Out << Scatter.Err;
    const json Summary = json::parse(Text), Layout = json::parse(Read("scattered.json"));
    EXPECT_EQ(Summary["layout"], Out[0] == '-' ? "standard output" : Out);
    EXPECT_EQ(Summary["shape"], "pages");
    // Every region is either a data block or a descriptor array, so the two counts must add up to
    // the layout's regions.
    EXPECT_EQ(Summary["blocks"].get<size_t>() + Summary["arrays"].get<size_t>(), Layout["regions"].size());
    EXPECT_EQ(Summary["range"], Layout["range"]);
    EXPECT_EQ(Summary["list"], Layout["variable"]);
    EXPECT_NE(Summary["warning"].get<std::string>().find("less than three times the capsule's"), std::string::npos);
  }
}

}  // namespace
}  // namespace tools_test
