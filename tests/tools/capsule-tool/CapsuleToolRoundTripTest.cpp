// The release path through the built programs: volume -> sign -> inspect ->
// verify -> scatter -> pei-host replay --key, with a key signed here and with
// a detached signature made by the openssl command line, every layout shape
// gathering back to the signed capsule behind its "CapD" header, which the
// module authenticates and hands off as the signed capsule itself.
#include <nlohmann/json.hpp>

#include <cstring>

#include "common/ToolFolder.h"

namespace tools_test {
namespace {

using nlohmann::json;

class CapsuleToolRoundTrip : public ToolFolder {
 protected:
  // The "CapD" image that coalescing gathers from Capsule.
  static Bytes Gathered(const Bytes &Capsule) {
    Bytes Image = {'C', 'a', 'p', 'D', 0, 0, 0, 0};
    const uint32_t Size = static_cast<uint32_t>(Capsule.size());
    std::memcpy(&Image[4], &Size, 4);
    Image.insert(Image.end(), Capsule.begin(), Capsule.end());
    return Image;
  }

  // Scatters Capsule with Shape, replays the layout with the signer's key,
  // and expects coalescing to gather it, the module to authenticate it and
  // hand it off, the hand-off copy to be the capsule, and the gathered image
  // to verify on its own.
  void ScatterAndReplay(const std::string &CapsuleName, const Bytes &Capsule, const std::string &Shape) {
    SCOPED_TRACE(Shape);
    const ToolRun Scatter = Tool("scatter " + CapsuleName + " --out layout.json --seed 5 --layout " + Shape);
    ASSERT_EQ(Scatter.Exit, 0) << Scatter.Err;
    const ToolRun Replay = PeiHost("replay layout.json --key signer.pub.pem --json --dump dump");
    ASSERT_EQ(Replay.Exit, 0) << Replay.Err;
    const json Report = json::parse(Replay.Out);
    EXPECT_EQ(Report["check"], "EFI_SUCCESS");
    ASSERT_EQ(Report["coalesce"], "EFI_SUCCESS");
    EXPECT_EQ(Report["authenticate"], "EFI_SUCCESS");
    EXPECT_EQ(Report["create_state"], "EFI_SUCCESS");
    ASSERT_TRUE(Report["hob"].is_object()) << Report;
    EXPECT_EQ(Report["hob"]["length"], Capsule.size());
    EXPECT_EQ(Read("dump/handoff.bin"), Capsule);
    const json Layout = json::parse(Read("layout.json"));
    const uint64_t Offset = Report["memory_base"].get<uint64_t>() - Layout["range"]["base"].get<uint64_t>();
    const Bytes Range = Read("dump/range.bin");
    const Bytes Expected = Gathered(Capsule);
    ASSERT_EQ(Report["memory_size"].get<uint64_t>(), Expected.size());
    ASSERT_LE(Offset + Expected.size(), Range.size());
    const Bytes Image(Range.begin() + Offset, Range.begin() + Offset + Expected.size());
    EXPECT_EQ(Image, Expected);
    // The gathered image, header and all, is what the module authenticates.
    Write("gathered.bin", Image);
    const ToolRun Verify = Tool("verify --key signer.pub.pem gathered.bin");
    EXPECT_EQ(Verify.Exit, 0) << Verify.Err;
    EXPECT_EQ(Verify.Out, "EFI_SUCCESS\n");
  }
};

TEST_F(CapsuleToolRoundTrip, SignedVolumeInspectsVerifiesAndGathersFromEveryLayout) {
  const auto Key = MakeKey("signer");
  const Bytes Capsule = SignedCapsule("signer", "capsule.bin");
  const Bytes Volume = Read("fv.bin");
  ASSERT_EQ(Capsule.size(), Volume.size() + 544);
  EXPECT_TRUE(std::equal(Volume.begin(), Volume.end(), Capsule.begin()));
  // The signer's modulus rides in the unread bytes in the signature's byte
  // order, least significant byte first.
  const Bytes SignerLittleEndian = Key->ModulusLittleEndian();
  EXPECT_TRUE(std::equal(SignerLittleEndian.begin(), SignerLittleEndian.end(), Capsule.begin() + Volume.size() + 16));

  const ToolRun Inspect = Tool("inspect capsule.bin --json");
  ASSERT_EQ(Inspect.Exit, 0) << Inspect.Err;
  const json Report = json::parse(Inspect.Out);
  EXPECT_TRUE(Report["capd_header"].is_null());
  EXPECT_EQ(Report["volume"]["fv_length"], Volume.size());
  EXPECT_EQ(Report["volume"]["signature"], "_FVH");
  EXPECT_EQ(Report["volume"]["file_system"], "FFS2");
  EXPECT_EQ(Report["volume"]["checksum_valid"], true);
  EXPECT_EQ(Report["volume"]["files"].size(), 1u);
  EXPECT_EQ(Report["volume"]["sha256"], HexOf(OpenSslSha256(Volume.data(), Volume.size())));
  EXPECT_EQ(Report["trailer"]["start_guid"], true);
  EXPECT_EQ(Report["trailer"]["end_guid"], true);
  const Bytes Modulus = Key->ModulusBigEndian();
  EXPECT_EQ(Report["claimed_signer"], HexOf(OpenSslSha256(Modulus.data(), Modulus.size())));
  EXPECT_EQ(Report["framing"]["holds"], true);

  const ToolRun Verify = Tool("verify --key signer.pub.pem capsule.bin");
  EXPECT_EQ(Verify.Exit, 0) << Verify.Err;
  EXPECT_EQ(Verify.Out, "EFI_SUCCESS\n");

  for (const char *Shape : {"pages", "contiguous", "random"}) {
    ScatterAndReplay("capsule.bin", Capsule, Shape);
  }
}

TEST_F(CapsuleToolRoundTrip, OpensslDetachedSignatureGivesTheSameCapsule) {
  MakeKey("signer");
  const Bytes Signed = SignedCapsule("signer", "signed.bin");
  const ToolRun Openssl = Shell("openssl dgst -sha256 -sign signer.pem -out fv.sig fv.bin");
  ASSERT_EQ(Openssl.Exit, 0) << Openssl.Err;
  const ToolRun Sign = Tool("sign --signature fv.sig --key signer.pub.pem --out detached.bin fv.bin");
  ASSERT_EQ(Sign.Exit, 0) << Sign.Err;
  // PKCS#1 v1.5 signatures are deterministic: the same trailer either way.
  const Bytes Detached = Read("detached.bin");
  EXPECT_EQ(Detached, Signed);
  const ToolRun Verify = Tool("verify --key signer.pub.pem detached.bin");
  EXPECT_EQ(Verify.Out, "EFI_SUCCESS\n");
  ScatterAndReplay("detached.bin", Detached, "pages");
}

}  // namespace
}  // namespace tools_test
