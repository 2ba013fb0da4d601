// Progress of long work, on standard error while it is a terminal: one line
// rewritten in place ("pei-host replay: reading the layout: 96 of 412 MiB"),
// at most a few times a second, and erased when the work is done, so that
// what the tool prints next starts on a clean line. Where standard error is
// not a terminal (a pipe, a file, a test), or the caller turns it off (a
// --json run), nothing is written at all.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tools {

class Progress {
 public:
  // Work of Total units (0: not known in advance) named Label ("pei-host
  // replay: reading the layout"), counted in MiB when Unit is kBytes, else
  // as "Unit" ("cases"). Shown only when Wanted, standard error is a
  // terminal, and the work reaches Least units (known from Total at once, or
  // once that much is done).
  static constexpr const char *kBytes = nullptr;
  Progress(std::string Label, uint64_t Total, const char *Unit, uint64_t Least, bool Wanted);
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;
  // Erases the line, as Done does.
  ~Progress();

  // Done units of the work are complete; redraws the line when it is shown
  // and a fifth of a second has passed, or Done is Total.
  void Advance(uint64_t Done);
  // Erases the line for a line of other text; the next Advance draws it again.
  void Erase();
  // The work is complete: the line is erased.
  void Finish();

 private:
  void Draw(uint64_t Done);

  std::string Label_;
  uint64_t Total_;
  const char *Unit_;
  uint64_t Least_;
  bool Active_;  // a terminal, and wanted
  bool Shown_ = false;
  std::chrono::steady_clock::time_point Last_{};
};

}  // namespace tools
