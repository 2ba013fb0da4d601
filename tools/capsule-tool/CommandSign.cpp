// capsule-tool sign --key PRIV.pem --out CAPSULE FV
// capsule-tool sign --key 'pkcs11:token=...;object=...' --pin-file FILE --out CAPSULE FV
// capsule-tool sign --signature SIG --key PUB.pem --out CAPSULE FV
// Appends the 544-byte signature trailer to the volume FV: the start GUID,
// the signer's modulus in the module's byte order (in the 256 bytes the
// module does not read, so that a capsule says who signed it), the PKCS#1
// v1.5 signature of SHA-256 over the volume in the module's byte order, and
// the end GUID. A pkcs11: key signs on its token, logged in with the PIN in
// --pin-file (or the URI's pin-source); the signature is the one the same key
// in a PEM file gives. With --signature the signature was made elsewhere (an
// HSM, openssl dgst -sha256 -sign), most significant byte first. A signature
// not made here by OpenSSL is checked against the public key before anything
// is written. The capsule appears whole or not at all ("-": standard output,
// the summary line then on standard error). Exit 0 when the capsule is
// written, 1 when a signature does not verify, 2 for unusable input or a
// capsule that cannot be written.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "Platform/Generic/Pei/Capsule/CapsuleTrailer.h"
#include "tools/capsule-tool/ModuleDigest.h"
#include "tools/capsule-tool/ToolInputs.h"
#include "tools/common/CommandRegistry.h"
#include "tools/common/OutputFile.h"
#include "tools/common/TokenKey.h"
#include "tools/common/TokenUri.h"

namespace {

// Why Volume cannot be signed as a whole volume, or empty.
std::string VolumeRefusal(const std::string &Path, const std::vector<uint8_t> &Volume) {
  if (Volume.size() < FV_LENGTH_END) {
    return "volume '" + Path + "' holds " + std::to_string(Volume.size()) +
           " bytes, too few for a volume header's FvLength (40 bytes in)";
  }
  uint64_t FvLength = 0;
  std::memcpy(&FvLength, Volume.data() + FV_LENGTH_OFFSET, 8);
  if (FvLength != Volume.size()) {
    return "volume '" + Path + "' has FvLength " + std::to_string(FvLength) + " but holds " +
           std::to_string(Volume.size()) + " bytes; only a whole volume, with nothing behind it, can be signed";
  }
  return "";
}

struct SignOptions {
  std::string KeyPath;
  bool Detached = false;
  std::string SignaturePath;
  bool HasPinFile = false;
  std::string PinFile;
  std::string OutPath;
  std::string VolumePath;
};

int RunSign(const SignOptions &Options) {
  const std::string &KeyPath = Options.KeyPath, &SignaturePath = Options.SignaturePath, &OutPath = Options.OutPath,
                    &VolumePath = Options.VolumePath;
  const bool Detached = Options.Detached;
  const bool OnToken = tools::IsTokenUri(KeyPath) && !Detached;
  if (Options.HasPinFile && !OnToken) {
    return tools::Refuse("sign", Detached ? "--pin-file logs in to sign on a token; a detached signature needs "
                                            "none (a pin-source in the URI logs in where a public key needs it)"
                                          : "--pin-file logs in to a token: it goes with a pkcs11: --key");
  }
  std::string Error;
  std::unique_ptr<tools::TokenSigner> Token;
  std::unique_ptr<host::SigningKey> FileKey;
  if (OnToken) {
    Token = tools::TokenSigner::Open(KeyPath, Options.PinFile, &Error);
  } else {
    FileKey = tools::LoadKey(KeyPath, !Detached, &Error);
  }
  if (Token == nullptr && FileKey == nullptr) {
    return tools::Refuse("sign", Error);
  }
  const host::SigningKey *Key = OnToken ? &Token->PublicKey() : FileKey.get();
  std::vector<uint8_t> Signature;
  if (Detached && !tools::ReadInput(SignaturePath, tools::kSignatureLimit, &Signature, &Error)) {
    return tools::Refuse("sign", Error);
  }
  std::vector<uint8_t> Capsule;
  if (!tools::ReadInput(VolumePath, tools::kVolumeLimit, &Capsule, &Error)) {
    return tools::Refuse("sign", Error);
  }
  const std::string Refusal = VolumeRefusal(VolumePath, Capsule);
  if (!Refusal.empty()) {
    return tools::Refuse("sign", Refusal);
  }
  if (Detached) {
    if (!Key->Verify(Capsule.data(), Capsule.size(), Signature)) {
      std::cerr << "capsule-tool sign: the signature in '" << SignaturePath << "' does not verify over '" << VolumePath
                << "' under the key in '" << KeyPath << "'; nothing written\n";
      return 1;
    }
  } else if (OnToken) {
    Signature = Token->Sign(Capsule.data(), Capsule.size(), &Error);
    if (Signature.empty()) {
      return tools::Refuse("sign", "key '" + KeyPath + "': " + Error);
    }
    if (!Key->Verify(Capsule.data(), Capsule.size(), Signature)) {
      std::cerr << "capsule-tool sign: the token's signature over '" << VolumePath
                << "' does not verify under the public key it gives for '" << KeyPath << "'; nothing written\n";
      return 1;
    }
  } else {
    Signature = Key->Sign(Capsule.data(), Capsule.size());
    if (Signature.empty()) {
      return tools::Refuse("sign", "OpenSSL could not sign with the key in '" + KeyPath + "'");
    }
  }
  const size_t VolumeBytes = Capsule.size();
  const std::vector<uint8_t> Modulus = Key->ModulusBigEndian();  // its fingerprint's byte order
  const std::vector<uint8_t> Trailer = host::BuildSignatureTrailer(Signature, Key->ModulusLittleEndian());
  Capsule.insert(Capsule.end(), Trailer.begin(), Trailer.end());
  if (!tools::WriteOutput(OutPath, Capsule, &Error)) {
    return tools::Refuse("sign", Error);
  }
  std::ostream &Summary = OutPath == "-" ? std::cerr : std::cout;
  Summary << "signed: " << (OutPath == "-" ? std::string("standard output") : OutPath) << ", " << Capsule.size()
          << " bytes (volume " << VolumeBytes << " + trailer 544), signer modulus sha256 "
          << tools::Hex(tools::Sha256Of(Modulus.data(), Modulus.size())) << "\n";
  return 0;
}

tools::CommandRegistrar Register([](CLI::App &App) {
  auto *Sign = App.add_subcommand("sign",
                                  "Append the signature trailer to a firmware volume: sign it with a private "
                                  "key, or add a detached signature made elsewhere");
  auto Options = std::make_shared<SignOptions>();
  Sign->add_option("--key", Options->KeyPath,
                   "RSA-2048 key, e = 65537: a PEM file with the private key, a pkcs11: URI of a private key on "
                   "a token (RFC 7512), or with --signature the signer's public key (PEM or pkcs11:)")
      ->type_name("FILE|URI")
      ->required();
  auto *SignatureOption =
      Sign->add_option("--signature", Options->SignaturePath,
                       "a detached 256-byte signature of SHA-256 over FV, most significant byte first "
                       "(openssl dgst -sha256 -sign)")
          ->type_name("FILE");
  auto *PinFileOption = Sign->add_option("--pin-file", Options->PinFile,
                                         "the token's PIN, alone in a file (- reads standard input), for a "
                                         "pkcs11: --key; never given on the command line")
                            ->type_name("FILE");
  Sign->add_option("--out", Options->OutPath, "the signed capsule to write; - writes standard output")
      ->type_name("FILE")
      ->required();
  Sign->add_option("FV", Options->VolumePath, "the firmware volume; - reads standard input")
      ->type_name("FILE")
      ->required();
  Sign->callback([=] {
    Options->Detached = SignatureOption->count() > 0;
    Options->HasPinFile = PinFileOption->count() > 0;
    tools::CheckOneStandardInput({Options->KeyPath, Options->SignaturePath, Options->PinFile, Options->VolumePath});
    throw CLI::RuntimeError(RunSign(*Options));
  });
});

}  // namespace
