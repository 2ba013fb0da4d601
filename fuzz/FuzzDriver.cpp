// Runs a fuzz target without libFuzzer: every file of a corpus directory, then
// a fixed-seed stream of inputs (random bytes, and corpus entries with bytes
// flipped, cut or repeated). A crash or a sanitizer report fails the run; a
// clean run prints how many inputs it took and exits 0.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size);

namespace {

std::vector<uint8_t> Mutate(std::vector<uint8_t> Input, std::mt19937 &Random) {
  const int Steps = 1 + static_cast<int>(Random() % 8);
  for (int S = 0; S < Steps; S++) {
    switch (Random() % 5) {
      case 0:  // flip a bit
        if (!Input.empty()) Input[Random() % Input.size()] ^= static_cast<uint8_t>(1u << (Random() % 8));
        break;
      case 1:  // set a byte to an interesting value
        if (!Input.empty()) {
          static const uint8_t Values[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0x10, 0x20, 0x40};
          Input[Random() % Input.size()] = Values[Random() % sizeof(Values)];
        }
        break;
      case 2:  // cut the tail
        if (!Input.empty()) Input.resize(Random() % Input.size());
        break;
      case 3:  // append random bytes
        for (unsigned N = Random() % 32; N > 0; N--) Input.push_back(static_cast<uint8_t>(Random()));
        break;
      case 4:  // overwrite a 32-bit word with a boundary value
        if (Input.size() >= 4) {
          static const uint32_t Words[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFC, 0x1000, 24};
          const uint32_t W = Words[Random() % (sizeof(Words) / sizeof(Words[0]))];
          std::memcpy(&Input[Random() % (Input.size() - 3)], &W, 4);
        }
        break;
    }
  }
  return Input;
}

}  // namespace

int main(int argc, char **argv) {
  std::string Corpus;
  std::vector<std::string> SeedFiles;
  unsigned long Runs = 1000;
  for (int I = 1; I < argc; I++) {
    if (std::strcmp(argv[I], "--corpus") == 0 && I + 1 < argc) {
      Corpus = argv[++I];
    } else if (std::strcmp(argv[I], "--seed") == 0 && I + 1 < argc) {
      SeedFiles.push_back(argv[++I]);
    } else if (std::strcmp(argv[I], "--runs") == 0 && I + 1 < argc) {
      Runs = std::stoul(argv[++I]);
    } else {
      std::fprintf(stderr, "usage: %s [--corpus DIR] [--seed FILE]... [--runs N]\n", argv[0]);
      return 2;
    }
  }
  std::vector<std::vector<uint8_t>> Seeds;
  if (!Corpus.empty() && std::filesystem::is_directory(Corpus)) {
    for (const auto &Entry : std::filesystem::directory_iterator(Corpus)) {
      std::ifstream In(Entry.path(), std::ios::binary);
      Seeds.emplace_back(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    }
  }
  for (const auto &Path : SeedFiles) {
    std::ifstream In(Path, std::ios::binary);
    if (!In) {
      std::fprintf(stderr, "cannot read seed %s\n", Path.c_str());
      return 2;
    }
    Seeds.emplace_back(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  unsigned long Taken = 0;
  for (const auto &Seed : Seeds) {
    LLVMFuzzerTestOneInput(Seed.data(), Seed.size());
    Taken++;
  }
  std::mt19937 Random(20261222);
  for (unsigned long R = 0; R < Runs; R++, Taken++) {
    std::vector<uint8_t> Input;
    if (!Seeds.empty() && Random() % 4 != 0) {
      Input = Mutate(Seeds[Random() % Seeds.size()], Random);
    } else {
      Input.resize(Random() % 512);
      for (auto &B : Input) B = static_cast<uint8_t>(Random());
    }
    LLVMFuzzerTestOneInput(Input.data(), Input.size());
  }
  std::printf("%lu inputs, no fault\n", Taken);
  return 0;
}
