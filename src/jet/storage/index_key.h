#ifndef MORVANE_JET_INDEX_KEY_H
#define MORVANE_JET_INDEX_KEY_H

#include <optional>
#include <string>
#include <vector>

#include "storage/index_key_format.h"
#include "jet/table_definition.h"
#include "base/text_sort_order.h"
#include "jet/value.h"

namespace morvane::jet {

// Index keys, encoded (layout in index_key_format.h).
//
// Every encoding is Jet's byte for byte but that of non-ASCII text, whose
// codes are Jet's only as far as its primary weights go, and that of text
// General97 has no codes for (text_sort_order.h says what shows it).

// How far a key the encoder computed is known to be the key Jet stores.
struct KeyTrust {
  struct Part {
    std::size_t end = 0;  // the column's bytes end here in the key
    TextKeyTrust text;    // exact for every column but text
  };
  std::vector<Part> parts;  // one per index column, in key order
};

// How a stored key compares with the key the encoder computes for its row.
enum class KeyAgreement {
  Same,
  // They differ only where the encoder is not known to be exact: past the
  // primary weights of non-ASCII text, or in text with characters the
  // collation's tables lack. Nothing shows which key is right.
  NotVerified,
  // They differ where the encoding is Jet's: the stored key is not the
  // key its row calls for.
  Differs,
};

// Requires: `trust` is what encode gave with `computed`.
KeyAgreement compareStoredKey(const Bytes& stored, const Bytes& computed, const KeyTrust& trust);

class IndexKeyEncoder {
 public:
  // Requires: `index` is a real index of `definition`, both alive as long as
  // the encoder.
  // Promises: an encoder, or Error naming the column whose type or sort order
  // has no key encoding (OLE, an unknown collation) or that the definition
  // lacks.
  IndexKeyEncoder(const Format& format, const TableDefinition& definition, const RealIndex& index);
  // Promises: why no encoder can be made for `index` (the constructor's
  // Error), or nothing when one can.
  static std::optional<std::string> refusal(const Format& format, const TableDefinition& definition,
                                            const RealIndex& index);
  IndexKeyEncoder(const IndexKeyEncoder&) = delete;
  IndexKeyEncoder& operator=(const IndexKeyEncoder&) = delete;

  // Requires: one value per definition column, as RowReader::decode gives
  // them.
  // Promises: the key bytes Jet stores for that row, or Error when a value
  // is not of its column's type; `trust`, when given, receives how much of
  // the key is known to be Jet's.
  Bytes encode(const std::vector<Value>& rowValues, KeyTrust* trust = nullptr) const;
  // Promises: as encode, the key in `key` (its buffer reused).
  void encodeInto(const std::vector<Value>& rowValues, Bytes& key, KeyTrust* trust = nullptr) const;

  // Requires: as encode. Promises: true when every indexed value is null
  // (booleans are never null): the rows an ignore-nulls index leaves out.
  bool allNull(const std::vector<Value>& rowValues) const;

  // Promises: the positions in a row's values that encode and allNull read,
  // in the index's column order.
  const std::vector<std::size_t>& valuesRead() const { return valuesRead_; }

 private:
  struct KeyColumn {
    const Column* column = nullptr;
    std::size_t valueIndex = 0;  // in a row's values
    bool ascending = true;
    TextSortOrder sortOrder = TextSortOrder::General97;  // text and memo columns
  };
  // Promises: the column's bytes appended; how much of them is Jet's.
  TextKeyTrust appendColumn(const KeyColumn& keyColumn, const Value& value, Bytes& key) const;

  std::vector<KeyColumn> columns_;
  std::vector<std::size_t> valuesRead_;
};

}  // namespace morvane::jet

#endif
