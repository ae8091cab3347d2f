#ifndef MORVANE_BENCH_DATABASE_ENCRYPTOR_H
#define MORVANE_BENCH_DATABASE_ENCRYPTOR_H

#include <filesystem>
#include <string>
#include <string_view>

namespace morvane::bench {

// The Office encryptions a plain ACE database can be given, with the
// parameters Access itself writes: Agile as Access 2013 and later write it
// (AES-256, SHA512, 100 000 spins) and RC4 CryptoAPI as Access 2007 writes
// it (RC4-128, SHA1, Microsoft Enhanced Cryptographic Provider v1.0).
enum class EncryptionScheme { Agile, CryptoApiRc4 };

// Promises: the scheme named "agile" or "rc4"; Error for any other name.
EncryptionScheme encryptionSchemeNamed(std::string_view name);

// Encrypts a copy of a plain ACE database under `password` with the
// engine's own writer: the scheme's encryption information, made as the
// engine renews an encrypted database's for its compacted copy (fresh
// salts, keys and encoding key), goes into page 0, and every later page is
// encoded by the codec that renewal gives. Before it is published the copy
// is opened with the password and each of its pages compared with the
// source's.
// Requires: `source` a plain ACE database (only read); `destination` not
// existing; `password` not empty.
// Promises: the encrypted copy at `destination`, published only once
// verified; Error, leaving nothing at `destination`, otherwise.
void encryptDatabase(const std::filesystem::path& source, const std::filesystem::path& destination,
                     EncryptionScheme scheme, std::string_view password);

}  // namespace morvane::bench

#endif
