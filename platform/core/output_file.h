// OutputFile: how every shot reaches the disk. The bytes go to a temporary file in the target folder,
// which is renamed over the target only when all of them are written: no partial or empty file ever
// appears under the target name, an older file of that name survives a failed shot, and a write cut
// short leaves nothing behind. A symbolic link at the target is written through; a read-only file there
// is refused.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace kestrel {

// One block of bytes for OutputFile::WriteBlocks.
struct WriteBlock {
  const void* data = nullptr;
  std::size_t size = 0;
};

class OutputFile {
 public:
  // Creates the temporary file; raises EFCreateError with the path exactly as passed in.
  explicit OutputFile(std::string path);
  // Removes the temporary file unless Commit succeeded.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes all n bytes; raises EWriteError when fewer can be stored.
  void Write(const void* data, std::size_t n);
  // Writes the blocks one after the other, in as few system calls as the system allows; raises
  // EWriteError when fewer bytes can be stored.
  void WriteBlocks(std::initializer_list<WriteBlock> blocks);
  // The same for any number of blocks (the rows of a picture, say): more than one system call takes
  // at most IOV_MAX of them.
  void WriteBlocks(const std::vector<WriteBlock>& blocks);
  // Closes the file and renames it over the target; raises EWriteError or EFCreateError on failure.
  void Commit();

  const std::string& Path() const { return path_; }

 private:
  void WriteRange(const WriteBlock* begin, const WriteBlock* end);

  std::string path_;
  std::string target_;    // path_, or the file a symbolic link there names
  std::string folder_;    // target_'s folder with its "/", or "" for the current folder
  std::string tempPath_;  // the temporary file's name once it has one
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace kestrel
