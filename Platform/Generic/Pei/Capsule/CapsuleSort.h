// In-place sorting of records reached by index, for the gather's working
// records in the flat list: no storage beyond the stack, O(n log n) on any input.
#pragma once

#include "support/Base.h"

// In-place heap sort of the Count records from First on, reached by index:
// Less(A, B) orders them, Swap(A, B) exchanges them.
template <typename LESS_THAN, typename EXCHANGE>
VOID CapsuleHeapSort(UINTN First, UINTN Count, LESS_THAN &Less, EXCHANGE &Swap) {
  auto Sift = [&](UINTN Root, UINTN Size) {
    for (;;) {
      UINTN Child = 2 * Root + 1;
      if (Child >= Size) {
        return;
      }
      if (Child + 1 < Size && Less(First + Child, First + Child + 1)) {
        Child++;
      }
      if (!Less(First + Root, First + Child)) {
        return;
      }
      Swap(First + Root, First + Child);
      Root = Child;
    }
  };
  for (UINTN I = Count / 2; I > 0; I--) {
    Sift(I - 1, Count);
  }
  for (UINTN Size = Count; Size > 1; Size--) {
    Swap(First, First + Size - 1);
    Sift(0, Size - 1);
  }
}

// In-place sort of Count records reached by index (Less orders them, Swap
// exchanges them): quicksort, which walks the records in order and so keeps
// to the cache, with heap sort taking over a part that has been split more
// than twice its logarithm deep, so that the work stays O(n log n) on any
// input. The smaller part is sorted first by recursion, the larger one by the
// loop, so the recursion is at most log2(Count) < 32 frames deep.
template <typename LESS_THAN, typename EXCHANGE>
VOID CapsuleQuickSort(UINTN First, UINTN Count, LESS_THAN &Less, EXCHANGE &Swap, UINT32 Depth) {
  while (Count > 12) {
    if (Depth == 0) {
      CapsuleHeapSort(First, Count, Less, Swap);
      return;
    }
    Depth--;
    // Median of three to the front, as the pivot.
    const UINTN Middle = First + Count / 2, Last = First + Count - 1;
    if (Less(Middle, First)) {
      Swap(Middle, First);
    }
    if (Less(Last, Middle)) {
      Swap(Last, Middle);
      if (Less(Middle, First)) {
        Swap(Middle, First);
      }
    }
    Swap(First, Middle);
    // Hoare partition around the pivot at First: [First + 1, J] <= pivot <= [J + 1, Last].
    UINTN I = First + 1, J = Last;
    for (;;) {
      while (I <= J && Less(I, First)) {
        I++;
      }
      while (Less(First, J)) {
        J--;
      }
      if (I >= J) {
        break;
      }
      Swap(I, J);
      I++;
      J--;
    }
    Swap(First, J);
    const UINTN Left = J - First, Right = Last - J;
    if (Left < Right) {
      CapsuleQuickSort(First, Left, Less, Swap, Depth);
      First = J + 1;
      Count = Right;
    } else {
      CapsuleQuickSort(J + 1, Right, Less, Swap, Depth);
      Count = Left;
    }
  }
  // Insertion sort for the short rest.
  for (UINTN I = First + 1; I < First + Count; I++) {
    for (UINTN K = I; K > First && Less(K, K - 1); K--) {
      Swap(K, K - 1);
    }
  }
}

template <typename LESS_THAN, typename EXCHANGE>
VOID CapsuleSortByIndex(UINTN First, UINTN Count, LESS_THAN &&Less, EXCHANGE &&Swap) {
  UINT32 Depth = 0;
  for (UINTN N = Count; N > 1; N >>= 1) {
    Depth += 2;
  }
  CapsuleQuickSort(First, Count, Less, Swap, Depth);
}
