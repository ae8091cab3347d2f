#ifndef MORVANE_JET_HEADER_H
#define MORVANE_JET_HEADER_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/format.h"
#include "encryption/office_encryption.h"

namespace morvane::jet {

// The database header: page 0, the one page that says how to read the rest.
class Header {
 public:
  // Requires: `firstPage` holds the file's first bytes (up to 4096).
  // Promises: the decoded header of a Jet 3, Jet 4 or ACE database, or
  // Error (NotJet, kUnrecognizedFormat) for anything else.
  static Header parse(ByteView firstPage);

  const Format& format() const { return *format_; }
  // Page 0 with its masked region unmasked; the compaction re-masks it.
  const Bytes& page() const { return page_; }

  std::uint16_t codePage() const;
  std::uint32_t sortOrder() const;
  // The Jet RC4 page encoding key; 0: the pages after the header are stored
  // plainly (always 0 for ACE, whose encryption is officeEncryption()).
  std::uint32_t encodingKey() const;
  // True for an ACE database under Office encryption.
  bool officeEncrypted() const;
  // Promises: for an ACE database under Office encryption, what its header
  // says of it; nothing for any other database; Error (Unsupported,
  // "<scheme> is not supported") for a scheme the engine does not read.
  std::unique_ptr<OfficeEncryption> officeEncryption() const;
  // The creation date as a Jet date (Jet 4 only; nothing for Jet 3).
  std::optional<double> creationDate() const;

  // The password field with every mask removed: zeros when there is none.
  Bytes passwordField() const;
  bool hasPassword() const;
  // Promises: true when the database has no password, or when `password`
  // (UTF-8) is the database's password. Requires: not officeEncrypted()
  // (whose password only its encryption can check).
  bool acceptsPassword(std::string_view password) const;

  // Promises: page 0 as it is stored (masked), with `password` (UTF-8, empty
  // for none) as the database password; Error when it does not fit, or for
  // ACE, whose passwords are Office encryption, when it is not empty.
  Bytes storedWithPassword(std::string_view password) const;

  // Requires: an ACE header; `renewal` an Office encryption renewed for it.
  // Promises: page 0 as it is stored (masked), encrypted as `renewal` says:
  // its encoding key and encryption information; Error when the information
  // does not fit the page.
  Bytes storedWithOfficeEncryption(const OfficeEncryption::Renewal& renewal) const;

 private:
  Header(const Format& format, Bytes page) : format_(&format), page_(std::move(page)) {}
  // XORs a password field with the mask Jet 4 derives from the creation date
  // (its own inverse; nothing for Jet 3).
  void maskPassword(Bytes& field) const;

  const Format* format_;
  Bytes page_;
};

}  // namespace morvane::jet

#endif
