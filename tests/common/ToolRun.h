// Runs one of the project's programs as a user would, through the shell, and
// collects its exit code and both output streams.
#pragma once

#include <gtest/gtest.h>
#include <pty.h>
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

// Runs Program with Arguments (quoted for the shell) with standard error,
// and standard input, on a pseudo-terminal of its own, as a user's terminal
// would have them; standard output goes to a file as in RunProgram. Err is
// what reached the terminal (its line ends as the terminal sends them, "\r\n").
inline ToolRun RunOnTerminal(const std::string &Program, const std::string &Arguments) {
  static std::atomic<unsigned> Runs{0};
  const std::string Out = ::testing::TempDir() + "tool-tty-" + std::to_string(getpid()) + "-" + std::to_string(Runs++);
  const std::string Command = "'" + Program + "' " + Arguments + " >'" + Out + "'";
  int Terminal = -1;
  const pid_t Child = forkpty(&Terminal, nullptr, nullptr, nullptr);
  if (Child == 0) {
    execl("/bin/sh", "sh", "-c", Command.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  ToolRun Run{-1, "", ""};
  if (Child < 0) {
    return Run;
  }
  char Buffer[4096];
  for (ssize_t Got; (Got = read(Terminal, Buffer, sizeof(Buffer))) > 0;) {
    Run.Err.append(Buffer, static_cast<size_t>(Got));  // ends with EIO once the program has closed it
  }
  close(Terminal);
  int Status = 0;
  waitpid(Child, &Status, 0);
  Run.Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  Run.Out = ReadText(Out);
  std::remove(Out.c_str());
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

// The lines under the heading "N. Step" of a main job's Log, up to the next
// heading, each with its " in N us" left out: what a step printed, times aside.
inline std::vector<std::string> StepLines(const std::string &Log, const std::string &Step) {
  std::vector<std::string> Found;
  std::istringstream Lines(Log);
  bool Inside = false;
  for (std::string Line; std::getline(Lines, Line);) {
    if (!Line.empty() && Line[0] != ' ') {
      const size_t Dot = Line.find(". ");
      Inside = Dot != std::string::npos && Line.compare(Dot + 2, Step.size(), Step) == 0 &&
               (Line.size() == Dot + 2 + Step.size() || Line[Dot + 2 + Step.size()] == ':');
      continue;
    }
    if (Inside) {
      const size_t In = Line.rfind(" in ");
      if (In != std::string::npos && Line.size() > 3 && Line.compare(Line.size() - 3, 3, " us") == 0) {
        Line.erase(In);
      }
      Found.push_back(Line);
    }
  }
  return Found;
}

// True when Text is exactly one line: one newline, at its end.
inline bool IsOneLine(const std::string &Text) { return !Text.empty() && Text.find('\n') == Text.size() - 1; }

}  // namespace test_common
