/*
 * Speaks QMP over a unix socket, one JSON text per line, and holds the line splitter that the
 * serial reader shares. Bytes move from the socket through ReadMore into Pending_, whole lines
 * from there into Lines_, and NextAnswer takes them off the front until it meets an answer.
 * Answers are matched to commands by order alone, so each command must have its answer before the
 * next is sent. Connect has to succeed before Execute or SaveMemory is used.
 */
#include "tools/capsule-board/QmpClient.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tools {

using nlohmann::json;

bool ReadLines(int Fd, std::string *Pending, std::vector<std::string> *Lines) {
  char Buffer[4096];
  // One read per call, which waits on a blocking descriptor that has nothing yet. "ab\r\ncd"
  // yields the line "ab" and leaves "cd" in *Pending for the next call to complete.
  const ssize_t Got = read(Fd, Buffer, sizeof(Buffer));
  if (Got <= 0) {
    return false;
  }
  Pending->append(Buffer, static_cast<size_t>(Got));
  for (size_t End; (End = Pending->find('\n')) != std::string::npos;) {
    std::string Line = Pending->substr(0, End);
    if (!Line.empty() && Line.back() == '\r') {
      Line.pop_back();
    }
    Lines->push_back(Line);
    Pending->erase(0, End + 1);
  }
  return true;
}

QmpClient::~QmpClient() {
  if (Fd_ >= 0) {
    close(Fd_);
  }
}

bool QmpClient::Connect(const std::string &Path, std::string *Error) {
  Fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un Address = {};
  Address.sun_family = AF_UNIX;
  std::snprintf(Address.sun_path, sizeof(Address.sun_path), "%s", Path.c_str());
  if (Fd_ < 0 || connect(Fd_, reinterpret_cast<sockaddr *>(&Address), sizeof(Address)) != 0) {
    *Error = "cannot connect to QEMU's QMP socket " + Path;
    return false;
  }
  // The greeting, then capabilities.
  while (Lines_.empty()) {
    if (!ReadMore(Error)) {
      return false;
    }
  }
  // The greeting is dropped without being parsed; its arrival is all that is needed before the
  // first command.
  Lines_.erase(Lines_.begin());
  return Execute(json{{"execute", "qmp_capabilities"}}, Error);
}

bool QmpClient::Send(const json &Command, std::string *Error) {
  const std::string Text = Command.dump() + "\r\n";
  // A short write counts as a failure. If QEMU is gone, this returns an error only where SIGPIPE
  // is ignored, as QemuProcess::Start arranges.
  if (write(Fd_, Text.data(), Text.size()) != static_cast<ssize_t>(Text.size())) {
    *Error = "cannot write to QEMU's QMP socket";
    return false;
  }
  return true;
}

bool QmpClient::ReadMore(std::string *Error) {
  if (!ReadLines(Fd_, &Pending_, &Lines_)) {
    *Error = "QEMU closed its QMP socket";
    return false;
  }
  return true;
}

bool QmpClient::NextAnswer(bool *Failed, std::string *Failure) {
  while (!Lines_.empty()) {
    // With exceptions off, text that is not JSON gives a discarded value, which is no object and
    // so is passed over.
    const json Reply = json::parse(Lines_.front(), nullptr, false);
    Lines_.erase(Lines_.begin());
    if (Reply.is_object() && Reply.contains("return")) {
      *Failed = false;
      return true;
    }
    if (Reply.is_object() && Reply.contains("error")) {
      *Failed = true;
      *Failure = Reply["error"].value("desc", Reply["error"].dump());
      return true;
    }
    // An event, or a line that is not JSON: the answer is still to come.
  }
  return false;
}

bool QmpClient::Execute(const json &Command, std::string *Error) {
  if (!Send(Command, Error)) {
    return false;
  }
  bool Failed = false;
  std::string Failure;
  // Lines already read are searched first: reading again while the answer sits in Lines_ could
  // block for good.
  while (!NextAnswer(&Failed, &Failure)) {
    if (!ReadMore(Error)) {
      return false;
    }
  }
  if (Failed) {
    *Error = "QMP " + Command.value("execute", std::string()) + " failed: " + Failure;
    return false;
  }
  return true;
}

bool QmpClient::SaveMemory(uint64_t Base, uint64_t Size, const std::string &FifoPath,
                           const std::function<bool(const uint8_t *, size_t)> &OnBytes, std::string *Error) {
  // Opened for reading and writing, the FIFO never blocks its opener and never
  // reads as ended: QEMU's bytes are read as they come, and the command's
  // answer says when they are all in.
  if (mkfifo(FifoPath.c_str(), 0600) != 0) {
    *Error = "cannot make a FIFO for QEMU's memory dump: " + std::string(std::strerror(errno));
    return false;
  }
  const int Fifo = open(FifoPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (Fifo < 0) {
    *Error = "cannot open the FIFO for QEMU's memory dump: " + std::string(std::strerror(errno));
    unlink(FifoPath.c_str());
    return false;
  }
  uint64_t Got = 0;
  bool Taking = true;
  std::vector<uint8_t> Chunk(1 << 16);
  // Empties the FIFO until the non-blocking read finds nothing. Once OnBytes answers false it is
  // not called again, but the bytes are still read and counted.
  auto Drain = [&] {
    for (;;) {
      const ssize_t Read = read(Fifo, Chunk.data(), Chunk.size());
      if (Read <= 0) {
        return;
      }
      Got += static_cast<uint64_t>(Read);
      Taking = Taking && OnBytes(Chunk.data(), static_cast<size_t>(Read));
    }
  };
  bool Answered = false, Failed = false, Broken = false;
  std::string Failure;
  Broken = !Send(json{{"execute", "pmemsave"}, {"arguments", {{"val", Base}, {"size", Size}, {"filename", FifoPath}}}},
                 Error);
  // Both ends are watched at once. Waiting for the answer alone would hang on a large Size: QEMU
  // would block on a full FIFO and never get to answer.
  while (!Broken && !(Answered = NextAnswer(&Failed, &Failure))) {
    pollfd Wait[2] = {{Fifo, POLLIN, 0}, {Fd_, POLLIN, 0}};
    // An interrupted wait leaves both revents at 0, so the loop just goes round again.
    if (poll(Wait, 2, -1) < 0 && errno != EINTR) {
      *Error = "cannot wait on QEMU: " + std::string(std::strerror(errno));
      Broken = true;
    }
    if (Wait[0].revents & POLLIN) {
      Drain();
    }
    if ((Wait[1].revents & (POLLIN | POLLHUP)) && !ReadMore(Error)) {
      Broken = true;
    }
  }
  // QEMU answers once it closed its end: whatever it wrote is in the FIFO.
  Drain();
  close(Fifo);
  unlink(FifoPath.c_str());
  if (Broken) {
    return false;
  }
  if (Failed) {
    *Error = "QMP pmemsave failed: " + Failure;
    return false;
  }
  // Got includes bytes that OnBytes turned down, so true means QEMU delivered them all, not that
  // OnBytes accepted them all.
  if (Got != Size) {
    *Error = "QEMU saved " + std::to_string(Got) + " of the " + std::to_string(Size) + " bytes asked for";
    return false;
  }
  return true;
}

}  // namespace tools
