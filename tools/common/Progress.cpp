/*
 * Keeps one counter line on standard error, redrawn at a limited rate. Shown_ tells whether a line
 * is on screen: Advance sets it and Erase clears it, so the next Advance skips the wait. Finish
 * also stops later drawing.
 */
#include "tools/common/Progress.h"

#include <unistd.h>

#include <cstdio>

namespace tools {

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(200);

std::string Count(uint64_t Units, const char *Unit) {
  // Compares pointers, not text; bytes round down, so 1572864 shows as 1.
  return Unit == Progress::kBytes ? std::to_string(Units >> 20) : std::to_string(Units);
}

}  // namespace

Progress::Progress(std::string Label, uint64_t Total, const char *Unit, uint64_t Least, bool Wanted)
    : Label_(std::move(Label)), Total_(Total), Unit_(Unit), Least_(Least), Active_(Wanted && isatty(2) == 1) {
  Advance(0);
}

Progress::~Progress() { Finish(); }

void Progress::Advance(uint64_t Done) {
  if (!Active_ || (Total_ < Least_ && Done < Least_)) {
    // With Least 100, a Total of 0 stays hidden until Done is 100, while a Total of 500 shows at
    // once.
    return;
  }
  const auto Now = std::chrono::steady_clock::now();
  if (Shown_ && Now - Last_ < kRedrawEvery && Done != Total_) {  // the last count is always drawn
    return;
  }
  Last_ = Now;
  Shown_ = true;
  Draw(Done);
}

void Progress::Draw(uint64_t Done) {
  const std::string Unit = Unit_ == kBytes ? "MiB" : Unit_;
  const std::string Line =
      Total_ != 0 ? Count(Done, Unit_) + " of " + Count(Total_, Unit_) + " " + Unit : Count(Done, Unit_) + " " + Unit;
  // The trailing escape clears what a longer earlier line left.
  std::fprintf(stderr, "\r%s: %s\033[K", Label_.c_str(), Line.c_str());
  std::fflush(stderr);
}

void Progress::Erase() {
  if (Shown_) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    Shown_ = false;
  }
}

void Progress::Finish() {
  Erase();
  Active_ = false;
}

}  // namespace tools
