/*
 * Loads or generates RSA-2048 keys through OpenSSL, signs volumes with SHA-256 and PKCS #1 v1.5
 * padding, and appends the signature as a trailer. Keys from outside, as PEM or as modulus and
 * exponent, must pass UnusableReason before a SigningKey takes ownership of them. OpenSSL's
 * modulus and signature bytes are big-endian and the trailer's are little-endian, so they are
 * reversed on the way into it. Loading reports failure as null with a reason in Error, signing as
 * an empty vector.
 */
#include "host/scenario/CapsuleSigning.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>

#include "Platform/Generic/Pei/Capsule/CapsuleTrailer.h"

namespace host {

namespace {

// Lets a unique_ptr release an OpenSSL number on each way out of a function.
struct BnFree {
  void operator()(BIGNUM *Number) const { BN_free(Number); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX *Context) const { EVP_MD_CTX_free(Context); }
};

// Why Key cannot sign or verify capsules, or empty when it can.
std::string UnusableReason(EVP_PKEY *Key) {
  // The type is tested first because the modulus and exponent read below exist only for RSA keys.
  if (!EVP_PKEY_is_a(Key, "RSA")) {
    const char *Kind = EVP_PKEY_get0_type_name(Key);
    return std::string("it holds a key of type ") + (Kind != nullptr ? Kind : "unknown") + ", not an RSA key";
  }
  // EVP_PKEY_get_bn_param allocates the number when given a null pointer, and the caller must free
  // it. A failed read leaves the pointer null, so the test below covers the unchecked return
  // values.
  BIGNUM *RawN = nullptr;
  BIGNUM *RawE = nullptr;
  EVP_PKEY_get_bn_param(Key, OSSL_PKEY_PARAM_RSA_N, &RawN);
  EVP_PKEY_get_bn_param(Key, OSSL_PKEY_PARAM_RSA_E, &RawE);
  std::unique_ptr<BIGNUM, BnFree> N(RawN), E(RawE);
  if (N == nullptr || E == nullptr) {
    return "the key's modulus or exponent cannot be read";
  }
  // Counts significant bits, so a 2047-bit modulus is refused although it also fills 256 bytes.
  if (BN_num_bits(N.get()) != 8 * static_cast<int>(kCapsuleKeyBytes)) {
    return "the key is RSA-" + std::to_string(BN_num_bits(N.get())) + ", not RSA-2048";
  }
  // A product of two odd primes is odd; the module's Montgomery arithmetic
  // takes nothing else, so an even modulus could only ever fail to verify.
  if (!BN_is_odd(N.get())) {
    return "the key's modulus is even, which no RSA key's is";
  }
  if (!BN_is_word(E.get(), 65537)) {
    return "the key's public exponent is not 65537";
  }
  return "";
}

// The labels of Text's PEM blocks in order ("PUBLIC KEY", "CERTIFICATE", ...).
std::vector<std::string> PemLabels(const std::string &Text) {
  const std::string Begin = "-----BEGIN ";
  std::vector<std::string> Labels;
  // The search resumes after the prefix just found, so each BEGIN line is counted once.
  for (size_t At = Text.find(Begin); At != std::string::npos; At = Text.find(Begin, At + Begin.size())) {
    const size_t End = Text.find("-----", At + Begin.size());
    // A BEGIN line that is never closed still counts as a block, with an empty label. In
    // "-----BEGIN PUBLIC KEY-----" the prefix takes 11 characters and the closing dashes start at
    // 21, which leaves the 10 characters "PUBLIC KEY".
    Labels.push_back(End == std::string::npos ? "" : Text.substr(At + Begin.size(), End - At - Begin.size()));
  }
  return Labels;
}

// Why Text, holding more than one PEM block, is no key file: which key would
// be meant is not the decoder's to guess.
std::string SeveralBlocksReason(const std::vector<std::string> &Labels) {
  std::string Names;
  for (const std::string &Label : Labels) {
    Names += (Names.empty() ? "" : ", ") + Label;
  }
  return "it holds " + std::to_string(Labels.size()) + " PEM blocks (" + Names + "); a key file holds one key, alone";
}

// Why PEM text that holds no usable key does not, told from what it holds
// instead: a certificate, an encrypted key, another format.
std::string UndecodableReason(const std::string &Text) {
  const std::vector<std::string> Labels = PemLabels(Text);
  const std::string Label = Labels.empty() ? "" : Labels[0];
  // True both when there is no block and when the first BEGIN line is never closed.
  if (Label.empty()) {
    return "it holds no PEM text (a DER key? write it as PEM: openssl pkey -inform DER -in KEY -out KEY.pem)";
  }
  // Must come before the plain certificate test, which would match a request's label as well.
  if (Label.find("CERTIFICATE REQUEST") != std::string::npos) {
    return "it holds a certificate request, not a key";
  }
  if (Label.find("CERTIFICATE") != std::string::npos) {
    return "it holds an X.509 certificate, not a key; take its public key out with: "
           "openssl x509 -pubkey -noout -in CERT > PUB.pem";
  }
  // A PKCS #8 key shows its encryption in the label. The older PEM form keeps an ordinary label
  // and shows it in a Proc-Type header, so the text is searched too.
  if (Label == "ENCRYPTED PRIVATE KEY" || Text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos) {
    return "it holds an encrypted private key and no passphrase is asked for; decrypt it with "
           "openssl pkey -in KEY -out PLAIN.pem, or take its public key with openssl pkey -in KEY -pubout";
  }
  if (Label == "OPENSSH PRIVATE KEY") {
    return "it holds an OpenSSH private key; write its public key as PEM with ssh-keygen -e -m PKCS8 -f KEY";
  }
  // The labels with advice of their own are handled above; what still contains "KEY" falls through
  // to the general message.
  if (Label.find("KEY") == std::string::npos) {
    return "it holds PEM of type \"" + Label + "\", not a key";
  }
  return "its PEM \"" + Label + "\" block cannot be read as a key";
}

// Refuses every passphrase: the tools never prompt, and an encrypted key is
// reported instead.
int NoPassphrase(char *, size_t, size_t *, const OSSL_PARAM[], void *) { return 0; }

bool HasPrivatePart(EVP_PKEY *Key) {
  BIGNUM *D = nullptr;
  // Reading the private exponent fails for a public key, and that tells the two apart. BN_free
  // accepts the null that is left then.
  const bool Has = EVP_PKEY_get_bn_param(Key, OSSL_PKEY_PARAM_RSA_D, &D) == 1 && D != nullptr;
  BN_free(D);
  return Has;
}

}  // namespace

std::unique_ptr<SigningKey> SigningKey::Generate() {
  // The only way to a SigningKey that skips UnusableReason: the size is requested here and
  // OpenSSL's default exponent is 65537.
  EVP_PKEY *Key = EVP_RSA_gen(8 * kCapsuleKeyBytes);
  return Key == nullptr ? nullptr : std::unique_ptr<SigningKey>(new SigningKey(Key, true));
}

std::unique_ptr<SigningKey> SigningKey::FromPem(const std::vector<uint8_t> &Pem, std::string *Error) {
  const std::vector<std::string> Labels = PemLabels(std::string(Pem.begin(), Pem.end()));
  // Counted before decoding, since the decoder could settle on one of several blocks without
  // saying so.
  if (Labels.size() > 1) {
    *Error = SeveralBlocksReason(Labels);
    return nullptr;
  }
  EVP_PKEY *Key = nullptr;
  OSSL_DECODER_CTX *Decoder = OSSL_DECODER_CTX_new_for_pkey(&Key, "PEM", nullptr, nullptr, 0, nullptr, nullptr);
  if (Decoder == nullptr) {
    *Error = "OpenSSL cannot decode PEM keys here";
    return nullptr;
  }
  OSSL_DECODER_CTX_set_passphrase_cb(Decoder, NoPassphrase, nullptr);
  // The decoder moves the pointer and reduces the length as it reads, so it gets copies of both.
  const unsigned char *Data = Pem.data();
  size_t Length = Pem.size();
  const bool Decoded = OSSL_DECODER_from_data(Decoder, &Data, &Length) == 1 && Key != nullptr;
  // Freed before the result is tested, so that both outcomes release it. Key is a separate object
  // and survives.
  OSSL_DECODER_CTX_free(Decoder);
  if (!Decoded) {
    *Error = UndecodableReason(std::string(Pem.begin(), Pem.end()));
    return nullptr;
  }
  const std::string Reason = UnusableReason(Key);
  if (!Reason.empty()) {
    // No SigningKey owns the key yet, so it has to be freed by hand on this path.
    EVP_PKEY_free(Key);
    *Error = Reason;
    return nullptr;
  }
  return std::unique_ptr<SigningKey>(new SigningKey(Key, HasPrivatePart(Key)));
}

std::unique_ptr<SigningKey> SigningKey::FromPublicParts(const std::vector<uint8_t> &ModulusBigEndian,
                                                        const std::vector<uint8_t> &ExponentBigEndian,
                                                        std::string *Error) {
  std::unique_ptr<BIGNUM, BnFree> N(
      BN_bin2bn(ModulusBigEndian.data(), static_cast<int>(ModulusBigEndian.size()), nullptr));
  std::unique_ptr<BIGNUM, BnFree> E(
      BN_bin2bn(ExponentBigEndian.data(), static_cast<int>(ExponentBigEndian.size()), nullptr));
  OSSL_PARAM_BLD *Builder = OSSL_PARAM_BLD_new();
  OSSL_PARAM *Params = nullptr;
  // N and E must stay alive until OSSL_PARAM_BLD_to_param has run, because the builder only refers
  // to them. If a step fails, Params stays null and Made below becomes false.
  if (N != nullptr && E != nullptr && Builder != nullptr &&
      OSSL_PARAM_BLD_push_BN(Builder, OSSL_PKEY_PARAM_RSA_N, N.get()) == 1 &&
      OSSL_PARAM_BLD_push_BN(Builder, OSSL_PKEY_PARAM_RSA_E, E.get()) == 1) {
    Params = OSSL_PARAM_BLD_to_param(Builder);
  }
  OSSL_PARAM_BLD_free(Builder);
  EVP_PKEY *Key = nullptr;
  EVP_PKEY_CTX *Context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  const bool Made = Params != nullptr && Context != nullptr && EVP_PKEY_fromdata_init(Context) == 1 &&
                    EVP_PKEY_fromdata(Context, &Key, EVP_PKEY_PUBLIC_KEY, Params) == 1;
  // Both are freed on success and failure alike; the free functions accept null, and the finished
  // key no longer needs either.
  EVP_PKEY_CTX_free(Context);
  OSSL_PARAM_free(Params);
  if (!Made) {
    *Error = "OpenSSL cannot make an RSA key of that modulus and exponent";
    return nullptr;
  }
  // Building the key does not show that it suits capsules, so it meets the same conditions as a
  // key from PEM.
  const std::string Reason = UnusableReason(Key);
  if (!Reason.empty()) {
    EVP_PKEY_free(Key);
    *Error = Reason;
    return nullptr;
  }
  return std::unique_ptr<SigningKey>(new SigningKey(Key, false));
}

// The factories hand the key over to the object and do not free it afterwards.
SigningKey::~SigningKey() { EVP_PKEY_free(Key_); }

std::vector<uint8_t> SigningKey::ModulusLittleEndian() const {
  std::vector<uint8_t> Bytes = ModulusBigEndian();
  std::reverse(Bytes.begin(), Bytes.end());
  return Bytes;
}

std::vector<uint8_t> SigningKey::ModulusBigEndian() const {
  BIGNUM *RawN = nullptr;
  EVP_PKEY_get_bn_param(Key_, OSSL_PKEY_PARAM_RSA_N, &RawN);
  std::unique_ptr<BIGNUM, BnFree> N(RawN);
  std::vector<uint8_t> Bytes(kCapsuleKeyBytes);
  // Pads with leading zeros to the full width, so the result has kCapsuleKeyBytes bytes whatever
  // the value.
  BN_bn2binpad(N.get(), Bytes.data(), static_cast<int>(Bytes.size()));
  return Bytes;
}

std::string SigningKey::PublicPem() const {
  OSSL_ENCODER_CTX *Encoder =
      OSSL_ENCODER_CTX_new_for_pkey(Key_, EVP_PKEY_PUBLIC_KEY, "PEM", "SubjectPublicKeyInfo", nullptr);
  unsigned char *Data = nullptr;
  size_t Length = 0;
  std::string Pem;
  // OpenSSL allocates the buffer because Data is null. The text is copied out before the buffer is
  // freed, and a failure gives an empty string.
  if (Encoder != nullptr && OSSL_ENCODER_to_data(Encoder, &Data, &Length) == 1) {
    Pem.assign(reinterpret_cast<const char *>(Data), Length);
  }
  OPENSSL_free(Data);
  OSSL_ENCODER_CTX_free(Encoder);
  return Pem;
}

std::vector<uint8_t> SigningKey::Sign(const uint8_t *Data, size_t Length) const {
  // A key loaded from its public half alone yields an empty vector, the same answer as a failure
  // in OpenSSL.
  if (!Private_) {
    return {};
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> Context(EVP_MD_CTX_new());
  EVP_PKEY_CTX *KeyContext = nullptr;
  std::vector<uint8_t> Signature(kCapsuleKeyBytes);
  // Holds the room available on the way in and the bytes written on the way out.
  size_t SignatureLength = Signature.size();
  // KeyContext belongs to Context and must not be freed separately. The padding can be set only
  // after the init call has supplied it, and must be set before the signing.
  if (Context == nullptr || EVP_DigestSignInit(Context.get(), &KeyContext, EVP_sha256(), nullptr, Key_) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(KeyContext, RSA_PKCS1_PADDING) != 1 ||
      EVP_DigestSign(Context.get(), Signature.data(), &SignatureLength, Data, Length) != 1 ||
      SignatureLength != kCapsuleKeyBytes) {
    return {};
  }
  return Signature;
}

bool SigningKey::Verify(const uint8_t *Data, size_t Length, const std::vector<uint8_t> &Signature) const {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> Context(EVP_MD_CTX_new());
  EVP_PKEY_CTX *KeyContext = nullptr;
  // Takes the signature big-endian, as Sign returns it; bytes from a trailer must be reversed
  // first. OpenSSL can return negative values for errors, hence the comparisons with 1. False
  // means a mismatch or a failed setup alike.
  return Context != nullptr && EVP_DigestVerifyInit(Context.get(), &KeyContext, EVP_sha256(), nullptr, Key_) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(KeyContext, RSA_PKCS1_PADDING) == 1 &&
         EVP_DigestVerify(Context.get(), Signature.data(), Signature.size(), Data, Length) == 1;
}

std::vector<uint8_t> BuildSignatureTrailer(const std::vector<uint8_t> &Signature,
                                           const std::vector<uint8_t> &SignerModulusLittleEndian) {
  SIGNATURE_TRAILER Trailer;
  // Cleared first because the structure is copied out byte by byte below, and inputs shorter than
  // their fields leave the rest at zero.
  std::memset(&Trailer, 0, sizeof(Trailer));
  Trailer.StartGuid = SignatureTrailerStartGuid;
  // The modulus arrives little-endian already and is copied as it is; only the signature is
  // reversed here.
  std::memcpy(Trailer.SignerModulus, SignerModulusLittleEndian.data(),
              std::min<size_t>(sizeof(Trailer.SignerModulus), SignerModulusLittleEndian.size()));
  // The last signature byte becomes the first in the trailer. The length is capped at the field's
  // size, and an empty signature leaves the field all zeros.
  std::reverse_copy(Signature.begin(),
                    Signature.begin() + std::min<size_t>(sizeof(Trailer.Signature), Signature.size()),
                    Trailer.Signature);
  Trailer.EndGuid = SignatureTrailerEndGuid;
  const uint8_t *Bytes = reinterpret_cast<const uint8_t *>(&Trailer);
  return std::vector<uint8_t>(Bytes, Bytes + sizeof(Trailer));
}

std::vector<uint8_t> SignCapsule(const std::vector<uint8_t> &Volume, const SigningKey &Key) {
  std::vector<uint8_t> Capsule = Volume;
  const std::vector<uint8_t> Trailer =
      BuildSignatureTrailer(Key.Sign(Volume.data(), Volume.size()), Key.ModulusLittleEndian());
  Capsule.insert(Capsule.end(), Trailer.begin(), Trailer.end());
  return Capsule;
}

}  // namespace host
