/*
 * Wraps OpenSSL's hashing, AES, random and Base64 calls for the encryption schemes, turning
 * failures into Error. Digests and ciphers are looked up once into function-local tables and
 * shared from then on. One-shot AES calls build and key a fresh context each time, whereas
 * AesCbcKey keeps two keyed contexts behind a mutex and gives them a new IV for each run. AES
 * works in place on whole blocks, so callers settle the length beforehand.
 */
#include "encryption/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>

namespace morvane::jet {

namespace {

// HashAlgorithm stores its digest as const void*, so crypto.h needs no OpenSSL header; this
// restores the type.
const EVP_MD* md(const void* p) { return static_cast<const EVP_MD*>(p); }

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// Algorithms are fetched once, for the program's life: OpenSSL would
// otherwise look each up again at every use, which costs more than hashing
// a short input or a page.
const EVP_CIPHER* aesCipher(AesMode mode, std::size_t keyLength) {
  // Initialisation of a static local is thread-safe, so concurrent first callers share one table.
  // A failed fetch leaves a null entry, reported only when that cipher is asked for.
  static const auto fetched = [] {
    std::array<EVP_CIPHER*, 6> ciphers{};
    const char* names[] = {"AES-128-CBC", "AES-192-CBC", "AES-256-CBC", "AES-128-ECB", "AES-192-ECB", "AES-256-ECB"};
    for (std::size_t i = 0; i < ciphers.size(); ++i) ciphers[i] = EVP_CIPHER_fetch(nullptr, names[i], nullptr);
    return ciphers;
  }();
  // Must come before the lookup: a shorter length would wrap the unsigned subtraction below, and
  // one such as 17 would round down to a neighbouring entry.
  if (keyLength != 16 && keyLength != 24 && keyLength != 32)
    throw Error(ErrorKind::Unsupported, "an AES key of " + std::to_string(keyLength * 8) + " bits is not supported");
  // CBC entries start at 0 and ECB entries at 3, in steps of 8 key bytes: a 32-byte CBC key gives
  // 0 + 16 / 8 = 2, AES-256-CBC, and a 24-byte ECB key gives 3 + 1 = 4, AES-192-ECB.
  const EVP_CIPHER* cipher = fetched[(mode == AesMode::Cbc ? 0 : 3) + (keyLength - 16) / 8];
  if (!cipher) throw Error(ErrorKind::Internal, "OpenSSL offers no AES");
  return cipher;
}

void aes(bool encrypt, AesMode mode, ByteView key, ByteView iv, std::span<std::uint8_t> data) {
  if (data.size() % 16 != 0) throw Error(ErrorKind::Internal, "AES data is not a whole number of blocks");
  if (mode == AesMode::Cbc && iv.size() != 16) throw Error(ErrorKind::Internal, "an AES IV is not 16 bytes");
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
  int written = 0;
  // With padding off and whole blocks, the update writes everything and no final call is needed.
  // With padding on, decryption would hold back the last block and the written count would fall
  // short.
  if (!context ||
      EVP_CipherInit_ex(context.get(), aesCipher(mode, key.size()), nullptr, key.data(),
                        mode == AesMode::Cbc ? iv.data() : nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
      EVP_CipherUpdate(context.get(), data.data(), &written, data.data(), static_cast<int>(data.size())) != 1 ||
      static_cast<std::size_t>(written) != data.size())
    throw Error(ErrorKind::Internal, "AES failed");
}

}  // namespace

HashAlgorithm HashAlgorithm::named(std::string_view name) {
  static const auto fetched = [] {
    // The transparent comparator lets find take a string_view without building a string.
    std::map<std::string, EVP_MD*, std::less<>> digests;
    for (const char* known : {"SHA1", "SHA256", "SHA384", "SHA512"}) digests[known] = EVP_MD_fetch(nullptr, known, nullptr);
    return digests;
  }();
  const auto found = fetched.find(name);
  if (found == fetched.end() || !found->second)
    throw Error(ErrorKind::Unsupported, "the hash algorithm " + std::string(name) + " is not supported");
  return HashAlgorithm(std::string(name), found->second);
}

std::size_t HashAlgorithm::size() const { return static_cast<std::size_t>(EVP_MD_get_size(md(md_))); }

Bytes HashAlgorithm::hash(std::initializer_list<ByteView> parts) const {
  // A context kept per thread: making one for every hash (a page's IV or
  // key) costs about as much as the hash.
  thread_local const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  // Sized beforehand because the final call writes the full digest straight into it.
  Bytes result(size());
  bool ok = context && EVP_DigestInit_ex(context.get(), md(md_), nullptr) == 1;
  // After one failure the remaining parts are skipped. Parts are joined without separators, so
  // {ab, c} and {a, bc} hash alike.
  for (ByteView part : parts) ok = ok && EVP_DigestUpdate(context.get(), part.data(), part.size()) == 1;
  if (!ok || EVP_DigestFinal_ex(context.get(), result.data(), nullptr) != 1)
    throw Error(ErrorKind::Internal, "hashing failed");
  return result;
}

// The start value must be exactly one digest long, because each round overwrites it in place
// without resizing. Zero iterations return it unchanged.
Bytes HashAlgorithm::spin(Bytes start, std::uint32_t iterations) const {
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context) throw Error(ErrorKind::Internal, "hashing failed");
  std::uint8_t counter[4];
  for (std::uint32_t i = 0; i < iterations; ++i) {
    writeU32(counter, 0, i);
    // The old value is fully absorbed before the final call writes over it, so no second buffer is
    // needed.
    if (EVP_DigestInit_ex(context.get(), md(md_), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), counter, sizeof counter) != 1 ||
        EVP_DigestUpdate(context.get(), start.data(), start.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), start.data(), nullptr) != 1)
      throw Error(ErrorKind::Internal, "hashing failed");
  }
  return start;
}

// One context for each direction, keyed at construction; a run only sets
// its IV (OpenSSL keeps the key schedule when no key is given).
struct AesCbcKey::Contexts {
  // Guards both contexts, so an encryption also waits for a running decryption.
  std::mutex mutex;
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> encryptor{EVP_CIPHER_CTX_new()};
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> decryptor{EVP_CIPHER_CTX_new()};
};

AesCbcKey::AesCbcKey(ByteView key) : contexts_(std::make_unique<Contexts>()) {
  const EVP_CIPHER* cipher = aesCipher(AesMode::Cbc, key.size());
  for (auto [context, encrypt] : {std::pair{contexts_->encryptor.get(), 1}, std::pair{contexts_->decryptor.get(), 0}})
    if (!context || EVP_CipherInit_ex(context, cipher, nullptr, key.data(), nullptr, encrypt) != 1 ||
        EVP_CIPHER_CTX_set_padding(context, 0) != 1)
      throw Error(ErrorKind::Internal, "AES failed");
}

// Defined here because destroying the unique_ptr needs the complete Contexts type, which the
// header only declares.
AesCbcKey::~AesCbcKey() = default;

void AesCbcKey::run(bool encrypt, ByteView iv, std::span<std::uint8_t> data) const {
  if (data.size() % 16 != 0) throw Error(ErrorKind::Internal, "AES data is not a whole number of blocks");
  if (iv.size() != 16) throw Error(ErrorKind::Internal, "an AES IV is not 16 bytes");
  // Held from setting the IV to the end of the update: the context carries the chaining state, and
  // another run in between would replace it.
  const std::lock_guard lock(contexts_->mutex);
  EVP_CIPHER_CTX* context = encrypt ? contexts_->encryptor.get() : contexts_->decryptor.get();
  int written = 0;
  // Null cipher and key keep those set by the constructor, while the new IV restarts the chain, so
  // no run depends on an earlier one.
  if (EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, iv.data(), encrypt ? 1 : 0) != 1 ||
      EVP_CipherUpdate(context, data.data(), &written, data.data(), static_cast<int>(data.size())) != 1 ||
      static_cast<std::size_t>(written) != data.size())
    throw Error(ErrorKind::Internal, "AES failed");
}

void AesCbcKey::encrypt(ByteView iv, std::span<std::uint8_t> data) const { run(true, iv, data); }

void AesCbcKey::decrypt(ByteView iv, std::span<std::uint8_t> data) const { run(false, iv, data); }

void aesEncrypt(AesMode mode, ByteView key, ByteView iv, std::span<std::uint8_t> data) {
  aes(true, mode, key, iv, data);
}

void aesDecrypt(AesMode mode, ByteView key, ByteView iv, std::span<std::uint8_t> data) {
  aes(false, mode, key, iv, data);
}

// For example, a 20-byte hash fitted to 5 bytes and then to 16 with pad 0 keeps its first 5 bytes,
// followed by 11 zeros.
Bytes fitted(Bytes bytes, std::size_t length, std::uint8_t pad) {
  bytes.resize(length, pad);
  return bytes;
}

Bytes randomBytes(std::size_t count) {
  Bytes bytes(count);
  if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
    throw Error(ErrorKind::Internal, "no random bytes to be had");
  return bytes;
}

std::string base64Encode(ByteView bytes) {
  // Every started group of 3 bytes becomes 4 characters, plus one byte for the terminating zero
  // EVP_EncodeBlock writes. One input byte needs 5 bytes here, and the resize below leaves 4.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

Bytes base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) throw Error(ErrorKind::Corrupt, "a Base64 value has a length not a multiple of 4");
  Bytes bytes(text.size() / 4 * 3 + 1);
  const int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length < 0) throw Error(ErrorKind::Corrupt, "a value is not Base64");
  // EVP_DecodeBlock counts the padding's bytes as data.
  std::size_t padding = 0;
  // For "TQ==" the decoder reports 3 bytes; two padding signs are counted, leaving 1.
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '=' && padding < 2; --i) ++padding;
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

}  // namespace morvane::jet
