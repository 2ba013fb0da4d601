// Runs one of the project's programs as a user would, through the shell, and
// collects its exit code and both output streams.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace test_common {

struct ToolRun {
  int Exit;  // -1 when the program did not exit normally
  std::string Out;
  std::string Err;
};

inline std::string ReadText(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// Runs Program with Arguments (already quoted for the shell) and standard
// input from StdinPath. Safe to call from several threads at once: each run
// collects its output in files of its own.
inline ToolRun RunProgram(const std::string &Program, const std::string &Arguments,
                          const std::string &StdinPath = "/dev/null") {
  static std::atomic<unsigned> Runs{0};
  const std::string Base = ::testing::TempDir() + "tool-run-" + std::to_string(getpid()) + "-" + std::to_string(Runs++);
  const std::string Command =
      "'" + Program + "' " + Arguments + " <'" + StdinPath + "' >'" + Base + ".out' 2>'" + Base + ".err'";
  const int Status = std::system(Command.c_str());
  ToolRun Run{WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, ReadText(Base + ".out"), ReadText(Base + ".err")};
  std::remove((Base + ".out").c_str());
  std::remove((Base + ".err").c_str());
  return Run;
}

// The numbered step headings of a main job's log, each "N. NAME" or
// "N. NAME: ...", as "N. NAME", in order.
inline std::vector<std::string> StepHeadings(const std::string &Log) {
  std::vector<std::string> Headings;
  std::istringstream Lines(Log);
  for (std::string Line; std::getline(Lines, Line);) {
    const size_t Dot = Line.find(". ");
    if (Dot != std::string::npos && Dot > 0 && Line.find_first_not_of("0123456789") == Dot) {
      Headings.push_back(Line.substr(0, Line.find(':')));
    }
  }
  return Headings;
}

// True when Text is exactly one line: one newline, at its end.
inline bool IsOneLine(const std::string &Text) { return !Text.empty() && Text.find('\n') == Text.size() - 1; }

}  // namespace test_common
