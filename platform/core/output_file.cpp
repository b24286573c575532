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

namespace kestrel {

namespace {

// The folder part of path, with its trailing "/", or "" for a name in the current folder.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string RandomHiddenName() {
  std::random_device random;
  const std::uint64_t n = (std::uint64_t{random()} << 32) ^ random();
  char name[40];
  std::snprintf(name, sizeof name, ".kestrel-%016llx.tmp", static_cast<unsigned long long>(n));
  return name;
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  // A target that names a folder could never be renamed over; say so now, before any pixel work.
  struct stat st {};
  if (path_.empty() || path_.back() == '/' || (::stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
    throw EFCreateError(path_);

  // The temporary file lives in the target's folder so that the final rename stays on one file system.
  // Mode 0666 lets the umask decide the permissions, as for any file the user creates.
  const std::string folder = FolderOf(path_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = folder + RandomHiddenName();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      tempPath_ = std::move(temp);
      return;
    }
    if (errno != EEXIST) break;
  }
  throw EFCreateError(path_);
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
    if (written <= 0) throw EWriteError();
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
  // No fsync: shots must be written fast, and a shot lost to a power cut just after it was taken is an
  // acceptable price; the rename still keeps failed writes from replacing an older file.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) throw EWriteError();
  if (::rename(tempPath_.c_str(), path_.c_str()) != 0) throw EFCreateError(path_);
  committed_ = true;
}

}  // namespace kestrel
