#include "platform/core/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "platform/core/errors.h"
#include "platform/core/shot_trace.h"

namespace kestrel {

namespace {

// The folder part of path, with its trailing "/", or "" for a name in the current folder.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Where the bytes for path really go: through a symbolic link to the file it names (the link stays a
// link), relative links read from the link's own folder.
std::string WrittenPath(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return current;
    const std::string next(target.data(), static_cast<std::size_t>(n));
    current = next.front() == '/' ? next : FolderOf(current) + next;
  }
  return current;  // a loop of links: the rename fails on it with the create error
}

std::string RandomHiddenName() {
  std::random_device random;
  const std::uint64_t n = (std::uint64_t{random()} << 32) ^ random();
  char name[40];
  std::snprintf(name, sizeof name, ".kestrel-%016llx.tmp", static_cast<unsigned long long>(n));
  return name;
}

// Creates a new hidden file in folder; its name, and its descriptor in *fd (-1 when none could be made).
std::string CreateHiddenFile(const std::string& folder, int* fd) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = folder + RandomHiddenName();
    *fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (*fd >= 0) return name;
    if (errno != EEXIST) break;
  }
  *fd = -1;
  return {};
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  // A target that names a folder could never be renamed over; say so now, before any pixel work.
  struct stat st {};
  if (path_.empty()) throw EFCreateError(path_, ENOENT);
  if (path_.back() == '/' || (::stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
    throw EFCreateError(path_, EISDIR);
  target_ = WrittenPath(path_);
  // An existing file the user may not write, or that nobody may write (read-only, whoever asks), is not
  // replaced behind its owner's back.
  if (::stat(target_.c_str(), &st) == 0 &&
      ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(target_.c_str(), W_OK) != 0))
    throw EFCreateError(path_, EACCES);

  // The temporary file lives in the target's folder so that the final rename stays on one file system.
  // Mode 0666 lets the umask decide the permissions, as for any file the user creates. Without a name
  // (O_TMPFILE) until Commit, a write cut short by a crash or a kill leaves nothing behind.
  folder_ = FolderOf(target_);
  fd_ = ::open(folder_.empty() ? "." : folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) throw EFCreateError(path_, errno);
    // File systems without anonymous files get a hidden name at once.
    tempPath_ = CreateHiddenFile(folder_, &fd_);
    if (fd_ < 0) throw EFCreateError(path_, errno);
  }
  trace::Mark(trace::Step::kFileCreated);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
}

void OutputFile::Write(const void* data, std::size_t n) { WriteBlocks({{data, n}}); }

void OutputFile::WriteBlocks(std::initializer_list<WriteBlock> blocks) { WriteRange(blocks.begin(), blocks.end()); }

void OutputFile::WriteBlocks(const std::vector<WriteBlock>& blocks) {
  WriteRange(blocks.data(), blocks.data() + blocks.size());
}

void OutputFile::WriteRange(const WriteBlock* begin, const WriteBlock* end) {
  if (fd_ < 0) throw EWriteError();
  std::vector<iovec> iov;
  iov.reserve(static_cast<std::size_t>(end - begin));
  for (const WriteBlock* b = begin; b != end; ++b)
    if (b->size > 0) iov.push_back({const_cast<void*>(b->data), b->size});

  std::size_t first = 0;
  while (first < iov.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(iov.size() - first, IOV_MAX));
    const ssize_t written = ::writev(fd_, iov.data() + first, count);
    if (written < 0 && errno == EINTR) continue;
    // Disk full, file-size limit, I/O error: fewer bytes were stored than handed over.
    if (written <= 0) throw EWriteError(written < 0 ? errno : ENOSPC);
    auto left = static_cast<std::size_t>(written);
    while (first < iov.size() && left >= iov[first].iov_len) left -= iov[first++].iov_len;
    if (left > 0) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
}

void OutputFile::Commit() {
  if (committed_) return;
  if (fd_ < 0) throw EWriteError();
  trace::Mark(trace::Step::kWritten);
  // No fsync: shots must be written fast, and a shot lost to a power cut just after it was taken is an
  // acceptable price; the rename still keeps failed writes from replacing an older file.
  if (tempPath_.empty()) {
    // An anonymous file gets its hidden name only now, for the moment until the rename: a link cannot
    // replace the older file itself.
    const std::string fdPath = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; attempt < 100 && tempPath_.empty(); ++attempt) {
      std::string name = folder_ + RandomHiddenName();
      if (::linkat(AT_FDCWD, fdPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        tempPath_ = std::move(name);
      else if (errno != EEXIST)
        break;
    }
    if (tempPath_.empty()) throw EFCreateError(path_, errno);
  }
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) throw EWriteError(errno);
  if (::rename(tempPath_.c_str(), target_.c_str()) != 0) throw EFCreateError(path_, errno);
  committed_ = true;
  trace::Mark(trace::Step::kRenamed);
}

}  // namespace kestrel
