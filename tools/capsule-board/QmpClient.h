// QEMU's machine protocol on a unix socket, as the driver uses it: commands
// one at a time, and guest memory saved through pmemsave into a FIFO that the
// driver reads, so that the bytes pass through the driver's own writer (a
// full disk is the driver's to report, with the system's reason) and never
// through a file QEMU writes.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tools {

// Reads what Fd has into *Pending and moves each whole line (its "\r\n" or
// "\n" dropped) to *Lines; false at the end of the stream or on a failure.
bool ReadLines(int Fd, std::string *Pending, std::vector<std::string> *Lines);

class QmpClient {
 public:
  QmpClient() = default;
  QmpClient(const QmpClient &) = delete;
  QmpClient &operator=(const QmpClient &) = delete;
  ~QmpClient();

  // Connects to the socket at Path and negotiates capabilities.
  bool Connect(const std::string &Path, std::string *Error);
  // Runs Command and waits for its answer; false with QMP's error or a
  // socket failure. Events that come first are passed over.
  bool Execute(const nlohmann::json &Command, std::string *Error);
  // Saves Size bytes of guest memory at Base: pmemsave into a FIFO made at
  // FifoPath (removed again), each chunk handed to OnBytes as it arrives.
  // OnBytes answering false drops the rest of the bytes, still read so that
  // QEMU finishes. False with a reason when QEMU fails or delivers another
  // count of bytes than Size.
  bool SaveMemory(uint64_t Base, uint64_t Size, const std::string &FifoPath,
                  const std::function<bool(const uint8_t *, size_t)> &OnBytes, std::string *Error);

 private:
  bool Send(const nlohmann::json &Command, std::string *Error);
  // The next command answer among the lines read so far: true when there is
  // one, with *Failed set and QMP's reason in *Failure when it is an error.
  bool NextAnswer(bool *Failed, std::string *Failure);
  bool ReadMore(std::string *Error);

  int Fd_ = -1;
  std::string Pending_;
  std::vector<std::string> Lines_;
};

}  // namespace tools
