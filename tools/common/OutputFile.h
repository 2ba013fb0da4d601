// The tools' outputs appear whole or not at all. A regular file is written
// beside its target (a symlink's final target, resolved), given the target's
// permission bits (a new file: 0666 less the umask) and renamed over the
// target only once every byte is in; on any failure the staging file is
// removed, so the target is left as it was: absent, or the old file
// unchanged. A target that exists and is not a regular file (/dev/null, a
// terminal, a FIFO) is written directly, and "-" is standard output.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;
  // Discards an output that was not committed.
  ~OutputFile();

  // Opens the output Path ("-": standard output). False with the system's
  // reason ("cannot write 'PATH': ...") when nothing can be written there.
  bool Open(const std::string &Path, std::string *Error);
  // Appends Length bytes; the first failure is kept for Commit to report.
  void Write(const void *Data, size_t Length);
  void Write(const std::string &Text) { Write(Text.data(), Text.size()); }
  // True for "-".
  bool ToStandardOutput() const { return Stdout_; }
  // Completes the output: flushes, sets the mode and renames the staging
  // file over the target. False with the system's reason, the
  // target then as it was before Open.
  bool Commit(std::string *Error);
  // Removes the staging file; the target stays as it was.
  void Discard();

 private:
  bool Flush();
  bool Fail(int Errno);

  std::string Path_;     // as the user gave it, for messages
  std::string Target_;   // symlinks resolved
  std::string Staging_;  // the file written: beside Target_, or Target_ itself when direct
  int Fd_ = -1;
  bool Stdout_ = false;
  bool Direct_ = false;
  mode_t Mode_ = 0;
  int Errno_ = 0;  // the first failure
  std::vector<uint8_t> Pending_;
};

// Writes Bytes to Path as OutputFile does. False with the system's reason.
bool WriteOutput(const std::string &Path, const std::vector<uint8_t> &Bytes, std::string *Error);

}  // namespace tools
