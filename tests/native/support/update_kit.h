#pragma once

// Helpers for the self-update tests: private temporary trees, running tools (tar, minisign,
// tessel-cli) as child processes, packages signed at test time with a throw-away Minisign key.
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tessel::test {

// A fresh folder under the system temporary folder, removed with everything in it (deep or
// long paths included) when the object goes.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  const std::filesystem::path& path() const { return root_; }
  std::filesystem::path operator/(const std::string& rel) const { return root_ / rel; }

 private:
  std::filesystem::path root_;
};

struct ProcessResult {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs a program with these arguments (no shell) and waits for it.
ProcessResult run_process(const std::vector<std::string>& argv);

// The threads of this process now, but GLib's helper threads (gmain, gdbus, dconf worker,
// pool…), which GLib keeps or ends as it sees fit (the desktop's proxy resolver runs its lookups
// on its pool).
int thread_count();

void write_file(const std::filesystem::path& path, const std::string& content, bool executable = false);
std::string read_file(const std::filesystem::path& path);
std::string random_bytes(std::size_t n);
std::string base64(const std::string& bytes);
std::string sha256_hex(const std::string& bytes);

// A passwordless Minisign key pair made with the minisign tool.
class Signer {
 public:
  Signer();
  // The public key's Base64 line (as in the .pub file).
  const std::string& public_key() const { return public_key_; }
  // The text of a signature file for `file` (pre-hashed unless `legacy`).
  std::string sign(const std::filesystem::path& file, bool legacy = false,
                   const std::string& trusted_comment = "timestamp:0\tfile:package.tar.gz") const;
  // The same as `sign` (pre-hashed), made here with the secret key so that the trusted comment
  // may hold what the minisign tool refuses to write (line breaks, carriage returns).
  std::string sign_raw(const std::filesystem::path& file, const std::string& trusted_comment) const;

 private:
  TempTree dir_;
  std::string public_key_;
};

// tar czf `archive` -C `dir` `entries...`
void make_archive(const std::filesystem::path& archive, const std::filesystem::path& dir,
                  const std::vector<std::string>& entries);

// Collects the records of one logger (message text only, one per line) while it lives.
class LogCapture {
 public:
  explicit LogCapture(spdlog::logger& logger);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string text() const { return out_.str(); }

 private:
  spdlog::logger& logger_;
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

// Waits until `path` exists and is not empty (up to `timeout_ms`).
bool wait_for_file(const std::filesystem::path& path, int timeout_ms = 10000);

}  // namespace tessel::test
