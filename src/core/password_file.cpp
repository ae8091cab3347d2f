/*
 * Loads passwords from a file after checking its type, owner and read permissions.
 * ReadPasswordFile takes the whole file into memory before splitting it, and throws at the first
 * problem, so a caller never gets a partial list. ReadWindowPasswords finds the path through the
 * environment and turns that exception into a refusal text.
 */
#include "password_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "jet/text_codec.h"

namespace morvane::core {

namespace {

// Text passes only if converting it to UTF-16 and back gives the same bytes.
bool IsUtf8(const std::string& text) { return jet::utf16ToUtf8(jet::utf8ToUtf16(text)) == text; }

}  // namespace

std::vector<std::string> ReadPasswordFile(const std::string& path) {
  // The checks look at the file opened, not at the name, which could be
  // replaced in between.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw PasswordFileError("cannot read the password file " + path + ": " + std::strerror(errno));
  std::string text;
  struct stat info {};
  // Problems are noted here and thrown only after close(fd), so the descriptor is released on
  // these failures too.
  std::string problem;
  if (fstat(fd, &info) != 0) {
    problem = std::string("cannot look at it: ") + std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    problem = "it is not a regular file";
  } else if (info.st_uid != geteuid()) {
    problem = "it does not belong to the user running this program";
  } else if (info.st_mode & (S_IRGRP | S_IROTH)) {
    problem = "its group or others may read it (chmod go-rw " + path + ")";
  } else {
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) != 0) {
      if (got < 0) {
        // A signal can interrupt read before it delivers a byte; the call is repeated.
        if (errno == EINTR) continue;
        problem = std::string("cannot read it: ") + std::strerror(errno);
        break;
      }
      text.append(buffer, static_cast<std::size_t>(got));
    }
  }
  close(fd);
  if (!problem.empty()) throw PasswordFileError("the password file " + path + " cannot be used: " + problem);

  std::vector<std::string> passwords;
  std::size_t lineNumber = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // Counted before empty lines are skipped, so an error names the line's place in the file.
    ++lineNumber;
    // A line holding only CR LF becomes empty here and is skipped below.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (!IsUtf8(line))
      throw PasswordFileError("the password file " + path + " cannot be used: line " + std::to_string(lineNumber) +
                              " is not UTF-8");
    passwords.push_back(std::move(line));
  }
  return passwords;
}

std::string WindowPasswordFilePath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + "/morvane/passwords";
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return std::string(home) + "/.config/morvane/passwords";
  return "";
}

WindowPasswords ReadWindowPasswords() {
  WindowPasswords result;
  const std::string path = WindowPasswordFilePath();
  struct stat info {};
  // lstat looks at a link itself, so a dangling link gets past this test and fails in
  // ReadPasswordFile, which yields a refusal.
  if (path.empty() || lstat(path.c_str(), &info) != 0) return result;
  try {
    result.passwords = ReadPasswordFile(path);
  } catch (const PasswordFileError& error) {
    result.refusal = error.what();
  }
  return result;
}

}  // namespace morvane::core
