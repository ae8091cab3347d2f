/*
 * Replaces a database's content in place, with its original kept in a journal file until the new
 * content is on disk. WriteJournal copies and seals the original before the first database byte
 * changes; if the overwrite then fails, RestoreOriginal writes it back. Removing the journal is
 * what completes an overwrite. If the process stops before that, RecoverFromJournal finds the
 * journal, discards it when unsealed, and otherwise checks it fully before restoring from it.
 */
#include "overwrite_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "file_descriptor.h"
#include "system_error.h"

namespace morvane::platform {
namespace {

constexpr char kMagic[16] = {'M', 'o', 'r', 'v', 'a', 'n', 'e', ' ', 'j', 'o', 'u', 'r', 'n', 'a', 'l', '\n'};
constexpr std::uint32_t kVersion = 1;
// The fields end at byte 56 and the rest of the header is zero; the original's content starts at
// byte 64.
constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kSealedOffset = 20;
constexpr std::size_t kChunk = 1 << 20;

[[noreturn]] void Fail(const std::string& what, int errnoValue) {
  throw OverwriteError(what + ": " + SystemErrorMessage(errnoValue));
}

void PutLittleEndian(unsigned char* at, std::uint64_t value, std::size_t bytes) {
  // Lowest byte first whatever the machine's own order: 0x0102 in 4 bytes becomes 02 01 00 00.
  for (std::size_t i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint64_t GetLittleEndian(const unsigned char* at, std::size_t bytes) {
  std::uint64_t value = 0;
  // The cast comes before the shift because a byte promoted to int could not be shifted by as much
  // as 56.
  for (std::size_t i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(at[i]) << (8 * i);
  return value;
}

// FNV-1a taken a 64-bit word at a time: eight times the speed of the byte
// form, and enough to tell a journal torn or changed from a whole one.
class Checksum {
 public:
  // The result does not depend on how the data is split into calls. After 5 bytes, a call with 11
  // first uses 3 to fill the pending word and then mixes the other 8 straight from the buffer.
  void add(const unsigned char* bytes, std::size_t length) {
    std::size_t i = 0;
    while (pendingLength_ > 0 && i < length) takeByte(bytes[i++]);
    // Whole words straight from the buffer: the journal of a large
    // database passes every byte through here.
    for (; i + 8 <= length; i += 8) mix(GetLittleEndian(bytes + i, 8));
    while (i < length) takeByte(bytes[i++]);
  }
  // Ends the sum, so it belongs after the last add: a partial word is filled up with zeros and
  // mixed in. A 3-byte tail therefore sums like the same bytes followed by five zeros, and
  // recovery compares the length separately.
  std::uint64_t value() {
    if (pendingLength_ > 0) {
      std::fill(pending_.begin() + static_cast<std::ptrdiff_t>(pendingLength_), pending_.end(), 0);
      mixPending();
    }
    return hash_;
  }

 private:
  void takeByte(unsigned char byte) {
    pending_[pendingLength_++] = byte;
    if (pendingLength_ == 8) mixPending();
  }
  void mixPending() {
    mix(GetLittleEndian(pending_.data(), 8));
    pendingLength_ = 0;
  }
  void mix(std::uint64_t word) { hash_ = (hash_ ^ word) * 0x100000001b3ULL; }
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
  std::array<unsigned char, 8> pending_{};
  std::size_t pendingLength_ = 0;
};

// The journal's first 64 bytes. Each field is written at a fixed offset, so the format depends on
// neither the struct's padding nor the machine's byte order. encode and decode must agree on the
// offsets, and a changed layout needs a new kVersion for decode to refuse older journals.
struct JournalHeader {
  bool sealed = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t length = 0;
  std::uint64_t checksum = 0;

  std::array<unsigned char, kHeaderSize> encode() const {
    std::array<unsigned char, kHeaderSize> bytes{};
    std::memcpy(bytes.data(), kMagic, sizeof kMagic);
    PutLittleEndian(&bytes[16], kVersion, 4);
    PutLittleEndian(&bytes[kSealedOffset], sealed ? 1 : 0, 4);
    PutLittleEndian(&bytes[24], device, 8);
    PutLittleEndian(&bytes[32], inode, 8);
    PutLittleEndian(&bytes[40], length, 8);
    PutLittleEndian(&bytes[48], checksum, 8);
    return bytes;
  }

  // Promises: false for bytes that are not a journal header of this version.
  static bool decode(const std::array<unsigned char, kHeaderSize>& bytes, JournalHeader& header) {
    // The header is filled in only after this test, so it is left untouched when decode returns
    // false.
    if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0 || GetLittleEndian(&bytes[16], 4) != kVersion)
      return false;
    header.sealed = GetLittleEndian(&bytes[kSealedOffset], 4) == 1;
    header.device = GetLittleEndian(&bytes[24], 8);
    header.inode = GetLittleEndian(&bytes[32], 8);
    header.length = GetLittleEndian(&bytes[40], 8);
    header.checksum = GetLittleEndian(&bytes[48], 8);
    return true;
  }
};


// Reads up to `length` bytes at `offset`; fewer only at the end of the file.
std::size_t ReadAt(int fd, unsigned char* into, std::size_t length, std::uint64_t offset, const char* what) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t got = pread(fd, into + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail(std::string("cannot read ") + what, errno);
    // Zero means the end of the file; the count returned is then less than `length`.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void WriteAt(int fd, const unsigned char* from, std::size_t length, std::uint64_t offset, const char* what) {
  // pwrite may take only part of the data, so the loop goes on from the first byte not yet
  // written.
  for (std::size_t done = 0; done < length;) {
    ssize_t put = pwrite(fd, from + done, length - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) Fail(std::string("cannot write ") + what, errno);
    done += static_cast<std::size_t>(put);
  }
}

void Sync(int fd, const char* what) {
  if (fsync(fd) != 0) Fail(std::string("cannot flush ") + what + " to disk", errno);
}

// Keeps the final slash, so "/a.mdb" gives "/" and not an empty path.
std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// Makes a name made or removed in the folder of `path` last across a power cut.
void SyncFolder(const std::string& path) {
  FileDescriptor folder(open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd() < 0 || fsync(folder.fd()) != 0) Fail("cannot flush the folder of " + path + " to disk", errno);
}

// Copies `length` bytes of `from` (from `fromOffset`) to `to` at `toOffset`,
// `checksum` (when given) taking every byte; `probe` is told after each
// chunk written.
void CopyBytes(int from, std::uint64_t fromOffset, int to, std::uint64_t toOffset, std::uint64_t length,
               Checksum* checksum, const char* readWhat, const char* writeWhat,
               const std::function<void(std::uint64_t)>& afterChunk = {}) {
  std::vector<unsigned char> buffer(kChunk);
  for (std::uint64_t done = 0; done < length;) {
    // A length of 2.5 MiB is copied as two chunks of 1 MiB and one of 0.5 MiB.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length - done));
    const std::size_t got = ReadAt(from, buffer.data(), want, fromOffset + done, readWhat);
    // ReadAt falls short only at the end of the file, so the source holds less than the caller
    // measured.
    if (got != want) throw OverwriteError(std::string(readWhat) + " ended early");
    if (checksum) checksum->add(buffer.data(), got);
    WriteAt(to, buffer.data(), got, toOffset + done, writeWhat);
    done += got;
    if (afterChunk) afterChunk(done);
  }
}

std::uint64_t SizeOf(int fd, const char* what) {
  struct stat info {};
  if (fstat(fd, &info) != 0) Fail(std::string("cannot examine ") + what, errno);
  return static_cast<std::uint64_t>(info.st_size);
}

// Writes the original, kept in `journal` after its header, back over the
// database and cuts it to its length.
void RestoreOriginal(int journal, const JournalHeader& header, int databaseFd) {
  // The journal is only read here, so a restore that was interrupted can be run again from the
  // start.
  CopyBytes(journal, kHeaderSize, databaseFd, 0, header.length, nullptr, "the journal", "the database");
  // Cuts off what a longer replacement had written past the original's end.
  if (ftruncate(databaseFd, static_cast<off_t>(header.length)) != 0)
    Fail("cannot restore the database's length", errno);
  // Callers remove the journal after this returns, so the restored bytes have to be on disk first.
  Sync(databaseFd, "the restored database");
}

void RemoveJournal(const std::string& journalPath) {
  if (unlink(journalPath.c_str()) != 0 && errno != ENOENT) Fail("cannot remove the journal " + journalPath, errno);
  // Without this flush a power cut could bring the journal's name back, and a later recovery would
  // put the old content over the new.
  SyncFolder(journalPath);
}

// Makes the journal of the database: its original copied in and sealed.
// Promises: the header as sealed; or OverwriteError, no journal left.
JournalHeader WriteJournal(int databaseFd, const std::string& journalPath, int journal) {
  try {
    struct stat info {};
    if (fstat(databaseFd, &info) != 0) Fail("cannot examine the database", errno);
    JournalHeader header;
    header.device = info.st_dev;
    header.inode = info.st_ino;
    header.length = static_cast<std::uint64_t>(info.st_size);
    // This first header is unsealed, so a journal interrupted while being filled is recognised as
    // one whose database was never touched.
    WriteAt(journal, header.encode().data(), kHeaderSize, 0, "the journal");
    Checksum checksum;
    CopyBytes(databaseFd, 0, journal, kHeaderSize, header.length, &checksum, "the database", "the journal");
    header.checksum = checksum.value();
    // The checksum is known only after the copy, so the header is written again, still unsealed.
    WriteAt(journal, header.encode().data(), kHeaderSize, 0, "the journal");
    Sync(journal, "the journal");
    // The journal's name must last as well as its content, or a power cut during the overwrite
    // could leave a half-written database with no journal to be found.
    SyncFolder(journalPath);
    // Sealed only once the copy is on disk, so a sealed journal is whole.
    header.sealed = true;
    WriteAt(journal, header.encode().data(), kHeaderSize, 0, "the journal");
    // The seal has to reach the disk before the caller changes the database; otherwise recovery
    // could take the journal for an unfinished one and discard the only original.
    Sync(journal, "the journal");
    return header;
  } catch (const OverwriteError&) {
    // The database has not been changed yet, so the journal can go without loss.
    unlink(journalPath.c_str());
    throw;
  }
}

}  // namespace

// "/data/a.mdb" gives "/data/.a.mdb.morvane-journal". Overwriting and recovery both find the
// journal by this name, so they need the same `realPath` for the same database.
std::string JournalPath(const std::string& realPath) {
  const std::size_t slash = realPath.rfind('/');
  return realPath.substr(0, slash + 1) + "." + realPath.substr(slash + 1) + ".morvane-journal";
}

// Needs `databaseFd` open for reading and writing and `replacementFd` for reading. When the
// overwrite fails, OverwriteError leaves either the original restored and the journal gone, or, if
// writing back failed too, the journal kept beside the database.
void OverwriteThroughJournal(int databaseFd, const std::string& realPath, int replacementFd,
                             const OverwriteProbe& probe) {
  const std::string journalPath = JournalPath(realPath);
  // O_EXCL refuses an existing journal, which may hold the only whole original. The descriptor is
  // open for reading too, because RestoreOriginal reads through it.
  FileDescriptor journal(open(journalPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (journal.fd() < 0) {
    if (errno == EEXIST) throw OverwriteError("a journal of an earlier compaction lies beside it: " + journalPath);
    Fail("cannot make the journal beside the database", errno);
  }
  const JournalHeader header = WriteJournal(databaseFd, journalPath, journal.fd());
  if (probe) probe(OverwriteStep::kJournalSealed, 0);

  try {
    const std::uint64_t length = SizeOf(replacementFd, "the compacted copy");
    CopyBytes(replacementFd, 0, databaseFd, 0, length, nullptr, "the compacted copy", "the database",
              [&](std::uint64_t done) {
                // `done` is the running total of bytes written. An exception other than
                // OverwriteError thrown from here passes the handler below, and the sealed journal
                // stays for RecoverFromJournal.
                if (probe) probe(OverwriteStep::kContentWritten, done);
              });
    // A replacement shorter than the original leaves the old tail in place until this cut.
    if (ftruncate(databaseFd, static_cast<off_t>(length)) != 0) Fail("cannot set the database's new length", errno);
    // The new content must be on disk before the journal is removed, since until then the journal
    // is the way back.
    Sync(databaseFd, "the database");
  } catch (const OverwriteError& error) {
    try {
      RestoreOriginal(journal.fd(), header, databaseFd);
    } catch (const OverwriteError& restoreError) {
      // The journal is deliberately not removed on this path: it is now the only whole copy of the
      // original.
      throw OverwriteError(std::string(error.what()) + "; the original could not be written back (" +
                           restoreError.what() + ") and is kept in " + journalPath +
                           ": morvane-cli recover restores it");
    }
    RemoveJournal(journalPath);
    // Rethrows the error that stopped the overwrite; the caller learns of the failure although the
    // original is back.
    throw;
  }
  RemoveJournal(journalPath);
}

// Gives kNoJournal when there is nothing to do, kDiscarded when the journal was never sealed and
// the database so never changed, and kRestored once the original is back. Every check comes before
// the first write to the database, so a journal that fails one leaves both files as they were.
Recovery RecoverFromJournal(int databaseFd, const std::string& realPath) {
  const std::string journalPath = JournalPath(realPath);
  // O_NONBLOCK keeps the open from waiting if a pipe bears this name, and O_NOFOLLOW refuses a
  // symbolic link.
  FileDescriptor journal(open(journalPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (journal.fd() < 0) {
    if (errno == ENOENT) return Recovery::kNoJournal;
    Fail("cannot open the journal " + journalPath, errno);
  }
  struct stat journalInfo {};
  if (fstat(journal.fd(), &journalInfo) != 0 || !S_ISREG(journalInfo.st_mode))
    throw OverwriteError(journalPath + " is not a journal");
  std::array<unsigned char, kHeaderSize> bytes{};
  const std::size_t got = ReadAt(journal.fd(), bytes.data(), bytes.size(), 0, "the journal");
  JournalHeader header;
  if (got < kHeaderSize || !JournalHeader::decode(bytes, header)) {
    // Cut short before its header was written: the overwrite never began.
    if (got < kHeaderSize && std::memcmp(bytes.data(), kMagic, std::min(got, sizeof kMagic)) == 0) {
      // Only the bytes present were compared with the magic, so an empty file counts as cut short
      // too, while a short file that starts differently is refused below and kept.
      RemoveJournal(journalPath);
      return Recovery::kDiscarded;
    }
    throw OverwriteError(journalPath + " is not a journal this program can read; it is left as it is");
  }
  // The overwrite starts only after the seal is on disk, so without it the database still has its
  // original content.
  if (!header.sealed) {
    RemoveJournal(journalPath);
    return Recovery::kDiscarded;
  }
  struct stat info {};
  if (fstat(databaseFd, &info) != 0) Fail("cannot examine the database", errno);
  // Device and inode tell whether this is still the file the journal was made from; restoring into
  // a different file under the same name would destroy its content.
  if (header.device != static_cast<std::uint64_t>(info.st_dev) || header.inode != static_cast<std::uint64_t>(info.st_ino))
    throw OverwriteError("the journal " + journalPath +
                         " keeps another file's original (this one was replaced since): it is left as it is");
  // The size must match exactly: a journal with 1000 bytes of original is 1064 bytes long.
  if (SizeOf(journal.fd(), "the journal") != kHeaderSize + header.length)
    throw OverwriteError("the journal " + journalPath + " is damaged (its length is wrong): it is left as it is");
  // The whole content is summed in a pass of its own before RestoreOriginal reads it again, so
  // damage is found while the database is still untouched.
  Checksum checksum;
  std::vector<unsigned char> buffer(kChunk);
  for (std::uint64_t done = 0; done < header.length;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, header.length - done));
    ReadAt(journal.fd(), buffer.data(), want, kHeaderSize + done, "the journal");
    checksum.add(buffer.data(), want);
    done += want;
  }
  if (checksum.value() != header.checksum)
    throw OverwriteError("the journal " + journalPath + " is damaged (its checksum is wrong): it is left as it is");
  RestoreOriginal(journal.fd(), header, databaseFd);
  // Comes after the restored content was flushed; a stop before this point only means that the
  // next recovery restores the same bytes again.
  RemoveJournal(journalPath);
  return Recovery::kRestored;
}

}  // namespace morvane::platform
