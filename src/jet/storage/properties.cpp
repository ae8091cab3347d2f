#include "storage/properties.h"

#include "jet/text_codec.h"

// A property blob (little-endian; names UTF-16LE):
//   "MR2\0"
//   then chunks, each: u32 length (counting these 6 bytes), u16 kind, body
//   kind 0x80   the names: u16 byte length + name, repeated; properties name
//               themselves by their index in this list
//   kind 0..2   one object's properties: u32 length of the object part
//               (counting itself), u16 byte length + the object's name (empty
//               for the table), then per property: u16 length (counting
//               itself), u8 DDL flag, u8 data type, u16 name index, u16 value
//               size, the value

namespace morvane::jet {

namespace {

constexpr std::string_view kMagic{"MR2\0", 4};
constexpr std::uint16_t kNamesChunk = 0x80;
constexpr std::size_t kChunkHeader = 6;
constexpr std::size_t kPropertyHeader = 8;

std::string nameAt(ByteView bytes, std::size_t at, std::size_t& length) {
  length = readU16(bytes, at, "property name length");
  return utf16ToUtf8(subView(bytes, at + 2, length, "property name"));
}

PropertyBlock readBlock(ByteView body, const std::vector<std::string>& names) {
  PropertyBlock block;
  const std::size_t objectPart = readU32(body, 0, "property object length");
  std::size_t nameLength = 0;
  block.object = nameAt(body, 4, nameLength);
  for (std::size_t at = objectPart; at < body.size();) {
    const std::size_t length = readU16(body, at, "property length");
    if (length < kPropertyHeader) throw Error(ErrorKind::Corrupt, "a property is shorter than its header");
    const std::uint16_t nameIndex = readU16(body, at + 4, "property name index");
    if (nameIndex >= names.size()) throw Error(ErrorKind::Corrupt, "a property names a name the blob does not list");
    const ByteView value = subView(body, at + kPropertyHeader, readU16(body, at + 6, "property size"), "property");
    block.properties.push_back({names[nameIndex], readU8(body, at + 3, "property type"), Bytes(value.begin(), value.end())});
    at += length;
  }
  return block;
}

}  // namespace

std::vector<PropertyBlock> readProperties(ByteView blob) {
  std::vector<PropertyBlock> blocks;
  if (blob.size() < kMagic.size() || std::string_view(reinterpret_cast<const char*>(blob.data()), 4) != kMagic)
    return blocks;
  std::vector<std::string> names;
  for (std::size_t at = kMagic.size(); at < blob.size();) {
    const std::size_t length = readU32(blob, at, "property chunk length");
    if (length < kChunkHeader) throw Error(ErrorKind::Corrupt, "a property chunk is shorter than its header");
    const std::uint16_t kind = readU16(blob, at + 4, "property chunk kind");
    const ByteView body = subView(blob, at + kChunkHeader, length - kChunkHeader, "property chunk");
    if (kind == kNamesChunk) {
      for (std::size_t name = 0; name < body.size();) {
        std::size_t nameLength = 0;
        names.push_back(nameAt(body, name, nameLength));
        name += 2 + nameLength;
      }
    } else {
      blocks.push_back(readBlock(body, names));
    }
    at += length;
  }
  return blocks;
}

const Property* findProperty(const std::vector<PropertyBlock>& blocks, std::string_view object,
                             std::string_view name) {
  for (const PropertyBlock& block : blocks)
    if (block.object == object)
      for (const Property& property : block.properties)
        if (property.name == name) return &property;
  return nullptr;
}

}  // namespace morvane::jet
