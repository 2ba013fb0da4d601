// The gather's in-place sort of records reached by index, against std::sort
// on random, repetitive and patterned inputs, and its heap-sort bound alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Platform/Generic/Pei/Capsule/CapsuleSort.h"

namespace {

// Runs the module's sort over integer vectors and compares the outcome with std::sort. The sort
// never sees the values: it is given index callbacks, Less and Swap, that work on a captured
// vector. Sorted works on its own copy and picks the entry point, CapsuleSortByIndex or, for the
// heap-sort runs, CapsuleQuickSort with 0 as its last argument. The table of shapes feeds both,
// and the last test sorts part of a vector.
std::vector<uint32_t> Sorted(std::vector<uint32_t> Values, bool HeapOnly) {
  auto Less = [&](UINTN A, UINTN B) { return Values[A] < Values[B]; };
  auto Swap = [&](UINTN A, UINTN B) { std::swap(Values[A], Values[B]); };
  if (HeapOnly) {
    CapsuleQuickSort(0, Values.size(), Less, Swap, 0);
  } else {
    CapsuleSortByIndex(0, Values.size(), Less, Swap);
  }
  return Values;
}

// Make returns exactly Size values, including none for 0; the patterned shapes ignore Rng.
struct Shape {
  const char *Name;
  std::vector<uint32_t> (*Make)(uint32_t Size, std::mt19937 &Rng);
};

const Shape kShapes[] = {
    {"random",
     [](uint32_t N, std::mt19937 &R) {
       std::vector<uint32_t> V(N);
       for (auto &X : V) X = R();
       return V;
     }},
    {"few distinct",
     [](uint32_t N, std::mt19937 &R) {
       std::vector<uint32_t> V(N);
       for (auto &X : V) X = R() % 3;
       return V;
     }},
    {"all equal", [](uint32_t N, std::mt19937 &) { return std::vector<uint32_t>(N, 7); }},
    {"ascending",
     [](uint32_t N, std::mt19937 &) {
       std::vector<uint32_t> V(N);
       for (uint32_t I = 0; I < N; I++) V[I] = I;
       return V;
     }},
    {"descending",
     [](uint32_t N, std::mt19937 &) {
       std::vector<uint32_t> V(N);
       for (uint32_t I = 0; I < N; I++) V[I] = N - I;
       return V;
     }},
    {"organ pipe",
     [](uint32_t N, std::mt19937 &) {
       std::vector<uint32_t> V(N);
       // Rises and then falls: size 5 gives 0, 1, 2, 2, 1.
       for (uint32_t I = 0; I < N; I++) V[I] = std::min(I, N - I);
       return V;
     }},
};

TEST(CapsuleSort, AgreesWithStdSortOnEveryShapeAndSize) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 Rng(42);
  for (const Shape &S : kShapes) {
    for (uint32_t Size : {0u, 1u, 2u, 3u, 12u, 13u, 14u, 100u, 1000u, 5003u}) {
      for (bool HeapOnly : {false, true}) {
        std::vector<uint32_t> Values = S.Make(Size, Rng);
        std::vector<uint32_t> Expected = Values;
        std::sort(Expected.begin(), Expected.end());
        EXPECT_EQ(Sorted(Values, HeapOnly), Expected) << S.Name << ", " << Size << (HeapOnly ? ", heap sort" : "");
      }
    }
  }
}

TEST(CapsuleSort, SortsASubrangeOnly) {
  std::vector<uint32_t> Values = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  auto Less = [&](UINTN A, UINTN B) { return Values[A] < Values[B]; };
  auto Swap = [&](UINTN A, UINTN B) { std::swap(Values[A], Values[B]); };
  // The second argument is a count, not an end index: 3 and 4 cover indices 3 to 6, so 6, 5, 4, 3
  // becomes 3, 4, 5, 6 while the values on both sides stay put.
  CapsuleSortByIndex(3, 4, Less, Swap);
  EXPECT_EQ(Values, (std::vector<uint32_t>{9, 8, 7, 3, 4, 5, 6, 2, 1, 0}));
}

}  // namespace
