// The destination file gathers writes into runs before they reach the
// disk: whatever the order of the writes, what can be read back (and what
// is published) is what writing each in turn would leave.

#include "compact/destination_file.h"

#include <gtest/gtest.h>

#include "compact_support.h"
#include "fixtures.h"

namespace morvane::jet {
namespace {

namespace fs = std::filesystem;
using morvane::testing::ScratchDir;
using testing::fileBytes;

struct Write {
  std::uint64_t offset;
  std::size_t length;
};

// The bytes a write puts: its offset and its place in the sequence mixed,
// so that a write lost, misplaced or undone by an earlier one shows.
Bytes bytesOf(const Write& write, std::size_t order) {
  Bytes bytes(write.length);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>((write.offset + i) * 31 + order * 7 + 1);
  return bytes;
}

// Promises: the file that writing `writes` in turn leaves.
Bytes expectedFile(const std::vector<Write>& writes) {
  Bytes file;
  for (std::size_t order = 0; order < writes.size(); ++order) {
    const Bytes bytes = bytesOf(writes[order], order);
    if (file.size() < writes[order].offset + bytes.size()) file.resize(writes[order].offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(writes[order].offset));
  }
  return file;
}

constexpr std::size_t kPage = 4096;

std::vector<Write> pages(std::initializer_list<std::uint64_t> numbers) {
  std::vector<Write> writes;
  for (std::uint64_t number : numbers) writes.push_back({number * kPage, kPage});
  return writes;
}

// Pages `first` to `end` (excluded), in order.
std::vector<Write> pageRange(std::uint64_t first, std::uint64_t end) {
  std::vector<Write> writes;
  for (std::uint64_t number = first; number < end; ++number) writes.push_back({number * kPage, kPage});
  return writes;
}

template <typename... Parts>
std::vector<Write> joined(const Parts&... parts) {
  std::vector<Write> writes;
  (writes.insert(writes.end(), parts.begin(), parts.end()), ...);
  return writes;
}

std::vector<Write> roundRobin(std::size_t places, std::size_t pagesEach) {
  std::vector<Write> writes;
  for (std::size_t page = 0; page < pagesEach; ++page)
    for (std::size_t place = 0; place < places; ++place) writes.push_back({(place * 1000 + page) * kPage, kPage});
  return writes;
}

struct Case {
  const char* name;
  std::vector<Write> writes;
};

const Case kCases[] = {
    {"ConsecutivePagesPastARunsLength", roundRobin(1, 300)},
    {"TwoPlacesInTurn", roundRobin(2, 100)},
    {"MorePlacesThanRuns", roundRobin(7, 20)},
    {"PageWrittenAgainWhilePending", pages({0, 1, 2, 3, 1, 4, 5})},
    {"PagesWrittenAgainInARunThatFillsFirst", joined(pageRange(0, 4), pageRange(1, 80))},
    {"LongWriteOverAPendingPage", {{kPage, kPage}, {0, 80 * kPage}}},
    {"PageWrittenAgainPartly", {{0, 3 * kPage}, {kPage + 100, 50}, {3 * kPage, kPage}}},
    {"BackwardsAndUneven", {{9000, 17}, {5000, 4000}, {4999, 1}, {0, 3}, {9017, 5}}},
    // Past 8 MB the file is being written out to disk as more comes.
    {"PagesWrittenAgainOnceOnTheirWayToDisk", joined(pageRange(0, 2200), pages({5, 1000, 2199}))},
};

class DestinationFileWrites : public ::testing::TestWithParam<Case> {};

// Each order is written plainly, and with the file's saving to disk begun
// half-way, the writes after it still pending while it runs.
TEST_P(DestinationFileWrites, ReadBackAndPublishedAsWrittenInTurn) {
  const std::vector<Write>& writes = GetParam().writes;
  for (const bool savingHalfWay : {false, true}) {
    SCOPED_TRACE(savingHalfWay ? "saving begun half-way" : "saved when published");
    ScratchDir scratch;
    const fs::path destination = scratch.path() / "copy.mdb";
    {
      DestinationFile file(destination);
      for (std::size_t order = 0; order < writes.size(); ++order) {
        if (savingHalfWay && order == writes.size() / 2) file.startSaving();
        file.write(writes[order].offset, bytesOf(writes[order], order));
      }
      EXPECT_EQ(fileBytes(file.temporaryPath()), expectedFile(writes));
      file.publish();
    }
    EXPECT_EQ(fileBytes(destination), expectedFile(writes));
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, DestinationFileWrites, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A copy written anew after discard() holds only what came after, however
// much longer the first one was, whatever of it was still pending and
// though its saving to disk had begun.
TEST(DestinationFile, DiscardLeavesOnlyTheWritesAfterIt) {
  ScratchDir scratch;
  const fs::path destination = scratch.path() / "copy.mdb";
  DestinationFile file(destination);
  const std::vector<Write> first = roundRobin(3, 90);
  for (std::size_t order = 0; order < first.size(); ++order) {
    if (order == first.size() - 5) file.startSaving();
    file.write(first[order].offset, bytesOf(first[order], order));
  }
  file.discard();
  const std::vector<Write> second = pages({0, 1, 2});
  for (std::size_t order = 0; order < second.size(); ++order)
    file.write(second[order].offset, bytesOf(second[order], order));
  file.publish();
  EXPECT_EQ(fileBytes(destination), expectedFile(second));
}

// A copy refused while it is being saved (its verification failed) leaves
// nothing behind once let go.
TEST(DestinationFile, LetGoWhileSavingLeavesNothing) {
  ScratchDir scratch;
  const fs::path destination = scratch.path() / "copy.mdb";
  {
    DestinationFile file(destination);
    const std::vector<Write> writes = pageRange(0, 2200);
    for (std::size_t order = 0; order < writes.size(); ++order)
      file.write(writes[order].offset, bytesOf(writes[order], order));
    file.startSaving();
  }
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

}  // namespace
}  // namespace morvane::jet
