#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessel::update {

// The system's text for an errno value ("No such file or directory").
std::string system_text(int err);

// A file that only this user can reach: created exclusively (O_CREAT|O_EXCL|O_NOFOLLOW, mode
// 0600) inside a fresh folder made by mkdtemp (mode 0700), so nobody else can create, replace or
// read it between writing and using it. The folder and the file go away with the object.
class PrivateFile {
 public:
  // `base`: the folder to make the private folder in (the system temporary folder when empty).
  static std::variant<PrivateFile, std::string> create(const std::filesystem::path& base,
                                                       const std::string& name);
  PrivateFile(PrivateFile&& other) noexcept;
  PrivateFile& operator=(PrivateFile&& other) noexcept;
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;
  ~PrivateFile();

  const std::filesystem::path& path() const { return file_; }
  const std::filesystem::path& folder() const { return dir_; }
  // Appends all of `data`; the system's text on failure.
  std::optional<std::string> write(const void* data, std::size_t size);
  // Ends writing; the system's text on failure.
  std::optional<std::string> close();
  // Removes the file and its folder (idempotent).
  void remove();

 private:
  PrivateFile() = default;
  std::filesystem::path dir_;
  std::filesystem::path file_;
  int fd_ = -1;
};

// Removes a file, a symbolic link (not what it points to) or a whole folder tree, working
// relative to open folders so that depth and path length do not matter. Missing is success.
std::optional<std::string> remove_tree(const std::filesystem::path& path);

// fsync of a folder (its entries: names created, renamed or removed in it).
std::optional<std::string> sync_folder(const std::filesystem::path& folder);

// fsync of every regular file and folder below `root` and of `root` itself, without following
// symbolic links, so that the tree's contents are on the disk before it is made visible by a
// rename. The system's text of the first failure.
std::optional<std::string> flush_tree(const std::filesystem::path& root);

// Runs a program (looked up on PATH unless it contains a slash) with these arguments, no
// shell involved, and waits for it. Answers the exit status (-1 when killed by a signal) or the
// system's text when it cannot be started.
std::variant<int, std::string> run_and_wait(const std::vector<std::string>& argv);

// Starts a program in a session of its own and does not wait for it. The system's text when it
// cannot be started.
std::optional<std::string> start_detached(const std::vector<std::string>& argv);

}  // namespace tessel::update
