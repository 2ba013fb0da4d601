/*
 * Draws a gather map as one SVG picture: the areas of the range, the memory before the call, the
 * copies as arrows, and the memory after it. RenderGatherMapSvg builds one Axis from the record,
 * and the Draw functions share it to turn addresses into x positions, so that the rows line up.
 * They append to one Svg text in painting order, where later shapes cover earlier ones. Coverage
 * shades rows that may hold very many spans, while LabelStack keeps the captions under a row
 * apart. WriteGatherMap builds the map, renders it and hands the bytes to WriteOutput.
 */
#include "tools/common/GatherMapSvg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

#include "host/platform/StatusName.h"
#include "tools/common/OutputFile.h"

namespace tools {

namespace {

// Horizontal layout: row titles at the left, the addresses in [kPlotLeft, kPlotRight).
constexpr double kPlotLeft = 150;
constexpr double kPlotRight = kMapWidth - 30;
constexpr double kSideBand = 160;  // a band for what lies below or above the range
constexpr double kBandGap = 20;
constexpr int kColumns = static_cast<int>(kPlotRight - kPlotLeft);  // one per pixel

// Vertical layout, top down.
constexpr double kAxisY = 96;
// Move area 1 gets a thin strip of its own above the areas row, because it runs from the list's
// end to the range's end and so covers move area 2 and the image as well.
constexpr double kArea1Y = 122, kArea1H = 8;
constexpr double kAreasY = 134, kAreasH = 18;
constexpr double kAreaLabelsY = 168;
constexpr double kBeforeBlocksY = 214, kBeforeArraysY = 236;
constexpr double kAfterBlocksY = 560, kAfterArraysY = 582;
constexpr double kBlocksH = 18, kArraysH = 12;
// The arrows start 2 pixels under the row of arrays before the call and end 3 pixels above the row
// of blocks after it, at y 250 and 557.
constexpr double kArrowTop = kBeforeArraysY + kArraysH + 2;
constexpr double kArrowBottom = kAfterBlocksY - 3;
constexpr double kArrowBend = (kArrowTop + kArrowBottom) / 2;
constexpr double kAfterLabelsY = 612;
constexpr double kLegendY = 670;
constexpr double kNotesY = 790;
constexpr double kLabelLine = 14;
// Three lines of 14 pixels are what fits: area labels stand at y 168, 182 and 196, and the next
// row begins at 214. A further line would run into it.
constexpr int kLabelLines = 3;

constexpr int kArrowColumns = 16;       // copies whose ends share these columns share an arrow
constexpr size_t kLabelAllArrows = 30;  // up to this many arrows of a kind, each says its count
constexpr size_t kLabelTopArrows = 6;   // beyond, the largest ones do
constexpr size_t kNumberedBlocks = 24;  // up to this many blocks are numbered

constexpr double kCharWidth = 7.2;  // of the 12-pixel monospace font, for placing labels

const char *const kBlockColour = "#2f6fdf";
const char *const kMovedBlockColour = "#17becf";
const char *const kArrayColour = "#e0a800";
const char *const kListColour = "#444444";
const char *const kArea1Colour = "#9467bd";
const char *const kArea2Colour = "#d62728";
const char *const kImageColour = "#2ca02c";
const char *const kUnexplainedColour = "#888888";

const char *KindColour(CopyKind Kind) {
  switch (Kind) {
    case CopyKind::OutOfListArea:
      return kArea1Colour;
    case CopyKind::OutOfImageWay:
      return kArea2Colour;
    case CopyKind::IntoImage:
      return kImageColour;
    default:
      return kUnexplainedColour;
  }
}

// "N bytes", with the binary unit it comes to when that is at least a KiB.
std::string Bytes(uint64_t N) {
  std::string Text = std::to_string(N) + (N == 1 ? " byte" : " bytes");
  const char *Units[] = {"KiB", "MiB", "GiB"};
  double Value = static_cast<double>(N);
  int Unit = -1;
  // Stops at GiB, the last unit in the table, so larger values stay in GiB. 1536 gives "1536 bytes
  // (1.5 KiB)", and 1000 gets no unit in brackets.
  while (Value >= 1024 && Unit < 2) {
    Value /= 1024;
    Unit++;
  }
  if (Unit >= 0) {
    char Scaled[32];
    std::snprintf(Scaled, sizeof(Scaled), " (%.4g %s)", Value, Units[Unit]);
    Text += Scaled;
  }
  return Text;
}

std::string Plural(uint64_t N, const char *One, const char *Many) {
  return std::to_string(N) + " " + (N == 1 ? One : Many);
}

// Text from the record, such as a list problem or a machine's name, may hold characters that XML
// reserves. Left as they are, they would break the picture's markup.
std::string Escape(const std::string &Text) {
  std::string Out;
  for (char C : Text) {
    switch (C) {
      case '&':
        Out += "&amp;";
        break;
      case '<':
        Out += "&lt;";
        break;
      case '>':
        Out += "&gt;";
        break;
      case '"':
        Out += "&quot;";
        break;
      default:
        Out += C;
    }
  }
  return Out;
}

// One decimal is enough for pixel positions and keeps the file small. Opacities go through
// Svg::Num2 instead, since 0.55 and 0.85 need two.
std::string Num(double V) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "%.1f", V);
  return Text;
}

// The SVG text being written.
class Svg {
 public:
  void Rect(double X, double Y, double W, double H, const char *Fill, double Opacity = 1, const char *Extra = "") {
    Out_ += "<rect x=\"" + Num(X) + "\" y=\"" + Num(Y) + "\" width=\"" + Num(W) + "\" height=\"" + Num(H) +
            "\" fill=\"" + Fill + "\"" + (Opacity < 1 ? " fill-opacity=\"" + Num2(Opacity) + "\"" : "") + Extra +
            "/>\n";
  }
  void Line(double X1, double Y1, double X2, double Y2, const char *Stroke, double Width = 1) {
    Out_ += "<line x1=\"" + Num(X1) + "\" y1=\"" + Num(Y1) + "\" x2=\"" + Num(X2) + "\" y2=\"" + Num(Y2) +
            "\" stroke=\"" + Stroke + "\" stroke-width=\"" + Num(Width) + "\"/>\n";
  }
  // Anchor: "start", "middle" or "end".
  // A white halo keeps text readable over lines and arrows.
  void Text(double X, double Y, const std::string &Words, int Size = 12, const char *Anchor = "start",
            const char *Fill = "#222222", bool Bold = false, bool Halo = true) {
    Out_ += "<text x=\"" + Num(X) + "\" y=\"" + Num(Y) + "\" font-size=\"" + std::to_string(Size) +
            "\" text-anchor=\"" + Anchor + "\" fill=\"" + Fill + "\"" + (Bold ? " font-weight=\"bold\"" : "") +
            (Halo ? " stroke=\"#ffffff\" stroke-width=\"3\" paint-order=\"stroke\"" : "") + ">" + Escape(Words) +
            "</text>\n";
  }
  // Adds markup exactly as given. Words that come from the record belong in Text, which escapes
  // them.
  void Raw(const std::string &Text) { Out_ += Text; }
  std::string &Out() { return Out_; }

  static std::string Num2(double V) {
    char Text[32];
    std::snprintf(Text, sizeof(Text), "%.2f", V);
    return Text;
  }

 private:
  std::string Out_;
};

// Addresses to x: the range to scale, and a band each for what lies below
// and above it, each band to its own scale.
class Axis {
 public:
  // Start and End are addresses, X0 and X1 the pixels they map to. End itself still has a
  // position, the band's right edge.
  struct Band {
    uint64_t Start, End;
    double X0, X1;
    const char *Name;
  };

  explicit Axis(const GatherRecord &R) {
    // An empty range is treated as one byte long, so that its band has a width in addresses and X
    // does not divide by zero.
    const uint64_t RangeEnd = R.RangeBase + std::max<uint64_t>(R.RangeSize, 1);
    uint64_t Lowest = R.RangeBase, Highest = RangeEnd;
    auto Widen = [&](const MemorySpan &S) {
      Lowest = std::min(Lowest, S.Address);
      Highest = std::max(Highest, S.End());
    };
    std::for_each(R.Blocks.begin(), R.Blocks.end(), Widen);
    std::for_each(R.Arrays.begin(), R.Arrays.end(), Widen);
    // A side band runs from the outermost byte to the innermost one outside
    // the range: the gap between it and the range is not drawn.
    uint64_t BelowEnd = 0, AboveStart = UINT64_MAX;
    auto Inner = [&](const MemorySpan &S) {
      // A span that crosses the range's start counts only up to it; the rest belongs to the
      // range's own band. With the range at 0x100000 and one span at [0x1000, 0x3000), the lower
      // band shows just 0x1000 to 0x3000.
      if (S.Address < R.RangeBase) {
        BelowEnd = std::max(BelowEnd, std::min(S.End(), R.RangeBase));
      }
      if (S.End() > RangeEnd) {
        AboveStart = std::min(AboveStart, std::max(S.Address, RangeEnd));
      }
    };
    std::for_each(R.Blocks.begin(), R.Blocks.end(), Inner);
    std::for_each(R.Arrays.begin(), R.Arrays.end(), Inner);
    double X0 = kPlotLeft, X1 = kPlotRight;
    if (Lowest < R.RangeBase) {
      // Bands are added from left to right in address order. DrawAxis relies on this to put a
      // break between neighbours, and SpanBar to return the leftmost piece. A lower band moves the
      // range's left edge from 150 to 330.
      Bands_.push_back({Lowest, BelowEnd, kPlotLeft, kPlotLeft + kSideBand, "below the range"});
      X0 += kSideBand + kBandGap;
    }
    const bool Above = Highest > RangeEnd;
    if (Above) {
      X1 -= kSideBand + kBandGap;
    }
    Bands_.push_back({R.RangeBase, RangeEnd, X0, X1, "the caller's range, to scale"});
    if (Above) {
      Bands_.push_back({AboveStart, Highest, kPlotRight - kSideBand, kPlotRight, "above the range"});
    }
  }

  const std::vector<Band> &Bands() const { return Bands_; }

  // The x of Address; false when it lies in no band.
  bool X(uint64_t Address, double *X) const {
    for (const Band &B : Bands_) {
      // The end is included, because callers also ask for the exclusive end of a span, which may
      // be the end of the band.
      if (Address >= B.Start && Address <= B.End) {
        *X = B.X0 + (B.X1 - B.X0) * static_cast<double>(Address - B.Start) / static_cast<double>(B.End - B.Start);
        return true;
      }
    }
    return false;
  }

  // Calls Piece(X0, X1) for each part of [Start, End) that a band holds.
  template <typename Visit>
  void Pieces(uint64_t Start, uint64_t End, Visit &&Piece) const {
    for (const Band &B : Bands_) {
      const uint64_t From = std::max(Start, B.Start), To = std::min(End, B.End);
      // Nothing is reported for a band that the span misses or only touches, nor for an empty
      // span.
      if (From < To) {
        double A = 0, Z = 0;
        X(From, &A);
        X(To, &Z);
        Piece(A, Z);
      }
    }
  }

 private:
  std::vector<Band> Bands_;
};

// How much of each pixel column a set of spans fills, from 0 to 1.
class Coverage {
 public:
  // Keeps a reference to the axis, which must therefore outlive this object.
  explicit Coverage(const Axis &A) : Axis_(A), Fill_(kColumns, 0.0) {}

  void Add(uint64_t Start, uint64_t End) {
    Axis_.Pieces(Start, End, [&](double X0, double X1) {
      const double A = X0 - kPlotLeft, Z = X1 - kPlotLeft;
      // Columns are counted from the plot's left edge. A piece from x 150.25 to 152.5 gives A 0.25
      // and Z 2.5, so columns 0, 1 and 2 receive 0.75, 1 and 0.5.
      const int First = std::max(0, static_cast<int>(std::floor(A)));
      const int Last = std::min(kColumns - 1, static_cast<int>(std::ceil(Z)) - 1);
      for (int C = First; C <= Last; C++) {
        // At least a trace, so that a byte in a column of megabytes still shows.
        const double Part = std::min<double>(C + 1, Z) - std::max<double>(C, A);
        // Shares add up and stop at 1. Spans that overlap each other are counted twice, so the
        // value is a sum and not the exact union.
        Fill_[C] = std::min(1.0, Fill_[C] + std::max(Part, 1e-6));
      }
    });
  }

  // Draws the filled columns as runs of one shade: a quarter filled or less
  // is the palest, a full column solid.
  void Draw(Svg &Out, double Y, double H, const char *Colour) const {
    static const double kShades[] = {0, 0.55, 0.7, 0.85, 1.0};
    // Rounding up puts the faintest trace in level 1, so it is still drawn at opacity 0.55. A fill
    // of 0.3 becomes level 2, and only a fill above 0.75 reaches the solid level 4.
    auto Level = [&](int C) { return Fill_[C] <= 0 ? 0 : std::min(4, static_cast<int>(std::ceil(Fill_[C] * 4))); };
    for (int C = 0; C < kColumns;) {
      const int L = Level(C);
      int End = C + 1;
      // Neighbours of equal level become one rectangle, which keeps the number of elements down to
      // the changes of shade, however many spans were added.
      while (End < kColumns && Level(End) == L) {
        End++;
      }
      if (L != 0) {
        Out.Rect(kPlotLeft + C, Y, End - C, H, Colour, kShades[L]);
      }
      C = End;
    }
  }

 private:
  const Axis &Axis_;
  std::vector<double> Fill_;
};

// Labels under a row, each on the first of a few lines where it does not run
// into the one before it, joined to what it names by a thin line.
class LabelStack {
 public:
  // The line ends start far to the left of the plot, so the first label finds the top line free.
  LabelStack(double Top, double RowBottom) : Top_(Top), RowBottom_(RowBottom), LineEnds_(kLabelLines, -1e9) {}

  // The label of what starts at X, in the row whose bottom is From (the row's own by default).
  void Add(Svg &Out, double X, const std::string &Words, const char *Colour, double From = -1) {
    const double Width = static_cast<double>(Words.size()) * kCharWidth;
    // A label that would pass the plot's right edge is pulled back to the left, but no further
    // than 4 pixels from the picture's edge. The width is an estimate from the character count.
    double Left = std::min(X, kPlotRight - Width);
    Left = std::max(Left, 4.0);
    int Line = -1;
    for (int I = 0; I < kLabelLines && Line < 0; I++) {
      // A line is free when its last label ends more than 10 pixels before this one. Only that end
      // is remembered, so labels should be added from left to right; one added out of order may be
      // pushed far from its place.
      Line = LineEnds_[I] + 10 < Left ? I : -1;
    }
    if (Line < 0) {
      // Every line is taken here: the one that ends first, the label moved right past it.
      Line = static_cast<int>(std::min_element(LineEnds_.begin(), LineEnds_.end()) - LineEnds_.begin());
      // This may carry a label past the right edge; keeping labels from overlapping comes first.
      Left = LineEnds_[Line] + 10;
    }
    LineEnds_[Line] = Left + Width;
    const double Y = Top_ + Line * kLabelLine;
    // A caller passes its own starting height when the named bar is not in the row itself, as for
    // the strip of move area 1 above the areas row.
    const double Top = From < 0 ? RowBottom_ : From;
    if (Left > X + 2) {
      // Moved right: the leader bends just under the row, above every label line.
      const double Bend = RowBottom_ + 3;
      Out.Line(X, Top, X, Bend, Colour, 0.8);
      Out.Line(X, Bend, Left + 2, Bend, Colour, 0.8);
      Out.Line(Left + 2, Bend, Left + 2, Y - 10, Colour, 0.8);
    } else {
      Out.Line(X, Top, X, Y - 10, Colour, 0.8);
    }
    Out.Text(Left, Y, Words, 12, "start", Colour);
  }

 private:
  double Top_, RowBottom_;
  std::vector<double> LineEnds_;
};

void DrawAxis(Svg &Out, const Axis &A) {
  for (const Axis::Band &B : A.Bands()) {
    Out.Line(B.X0, kAxisY, B.X1, kAxisY, "#222222", 1);
    Out.Text((B.X0 + B.X1) / 2, kAxisY - 6, B.Name, 11, "middle", "#555555");
    // Wide bands get five ticks, at the ends and the quarters; narrow ones get just their two
    // ends, where more addresses would overlap. A range from 0x100000 to 0x200000 is marked at
    // 0x100000, 0x140000, 0x180000, 0x1C0000 and 0x200000.
    const int Ticks = B.X1 - B.X0 > 600 ? 4 : 1;
    for (int T = 0; T <= Ticks; T++) {
      const uint64_t Address = B.Start + (B.End - B.Start) * static_cast<uint64_t>(T) / static_cast<uint64_t>(Ticks);
      const double X = B.X0 + (B.X1 - B.X0) * T / Ticks;
      Out.Line(X, kAxisY - 3, X, kAxisY + 4, "#222222", 1);
      // The outer labels are anchored inwards, so that they stay within their band and do not meet
      // those of the next one.
      Out.Text(X, kAxisY + 15, HexAddress(Address), 10, T == 0 ? "start" : (T == Ticks ? "end" : "middle"), "#333333");
    }
  }
  // A break between bands: they do not share a scale.
  for (size_t I = 1; I < A.Bands().size(); I++) {
    const double X = (A.Bands()[I - 1].X1 + A.Bands()[I].X0) / 2;
    Out.Line(X - 5, kAxisY + 5, X + 1, kAxisY - 5, "#222222", 1.2);
    Out.Line(X - 1, kAxisY + 5, X + 5, kAxisY - 5, "#222222", 1.2);
  }
}

// A bar for [Start, End) at least 2 pixels wide; returns its left x, or a negative value when no band holds it.
double SpanBar(Svg &Out, const Axis &A, uint64_t Start, uint64_t End, double Y, double H, const char *Colour,
               double Opacity = 1) {
  // Pixel positions are never negative here, so -1 can stand for "not set yet" and, at the end,
  // for "no band holds it".
  double Left = -1;
  A.Pieces(Start, End, [&](double X0, double X1) {
    if (Left < 0) {
      Left = X0;
    }
    // Without the minimum width, a flat list of a few hundred bytes in a range of many megabytes
    // would vanish.
    Out.Rect(X0, Y, std::max(2.0, X1 - X0), H, Colour, Opacity);
  });
  return Left;
}

void DrawAreas(Svg &Out, const GatherMap &Map, const Axis &A) {
  const GatherRecord &R = Map.Record;
  Out.Text(12, kAreasY + 13, "areas", 13, "start", "#222222", true);
  LabelStack Labels(kAreaLabelsY, kAreasY + kAreasH);
  // This limit has to agree with kLowestBase in GatherMap.cpp, which raises the range's start to
  // the same address. The part below it is shown even when there are no areas.
  if (R.RangeBase < 0x100000 && R.RangeSize != 0) {
    const uint64_t End = std::min<uint64_t>(0x100000, R.RangeBase + R.RangeSize);
    const double X = SpanBar(Out, A, R.RangeBase, End, kAreasY, kAreasH, "#bbbbbb");
    if (X >= 0) {
      Labels.Add(Out, X, "below 1 MiB: left alone", "#777777");
    }
  }
  if (!Map.HasAreas) {
    return;
  }
  const RangeAreas &Z = Map.Areas;
  SpanBar(Out, A, Z.ListEnd, Z.End, kArea1Y, kArea1H, kArea1Colour, 0.6);
  const double List = SpanBar(Out, A, Z.Base, Z.ListEnd, kAreasY, kAreasH, kListColour);
  SpanBar(Out, A, Z.Area2Start, Z.ImageStart, kAreasY, kAreasH, kArea2Colour, 0.35);
  SpanBar(Out, A, Z.ImageStart, Z.ImageStart + Z.ImageSize, kAreasY, kAreasH, kImageColour);
  // With areas given, these addresses lie within the caller's range, so the lookups below find a
  // band. X is used in place of SpanBar's result because an empty move area 2 has no bar but still
  // gets a label.
  double Area1 = 0, Area2 = 0, Image = 0;
  A.X(Z.ListEnd, &Area1);
  A.X(Z.Area2Start, &Area2);
  A.X(Z.ImageStart, &Image);
  // The labels go in by rising address, list area, move area 1, move area 2 and image, as
  // LabelStack needs.
  Labels.Add(Out, List, "list area " + HexAddress(Z.Base) + ", " + Bytes(Z.ListEnd - Z.Base), kListColour);
  Labels.Add(Out, Area1, "move area 1 " + HexAddress(Z.ListEnd) + "-" + HexAddress(Z.End) + ": out of the list area",
             kArea1Colour, kArea1Y + kArea1H);
  Labels.Add(Out, Area2,
             "move area 2 " + HexAddress(Z.Area2Start) + "-" + HexAddress(Z.ImageStart) + ": out of the image's way" +
                 (Z.Area2Start == Z.ImageStart ? " (empty)" : ""),
             kArea2Colour);
  Labels.Add(Out, Image, "image " + HexAddress(Z.ImageStart) + ", " + Bytes(Z.ImageSize), kImageColour);
}

void DrawBefore(Svg &Out, const GatherMap &Map, const Axis &A) {
  const GatherRecord &R = Map.Record;
  Out.Text(12, kBeforeBlocksY + 13, "before", 13, "start", "#222222", true);
  Out.Text(12, kBeforeBlocksY + 27, "the call's input", 10, "start", "#555555");
  // Lists can run to very many spans, so blocks and arrays are collected by pixel column and drawn
  // as shaded runs instead of one bar each.
  Coverage Blocks(A), Arrays(A);
  for (const MemorySpan &B : R.Blocks) {
    Blocks.Add(B.Address, B.End());
  }
  for (const MemorySpan &S : R.Arrays) {
    Arrays.Add(S.Address, S.End());
  }
  Blocks.Draw(Out, kBeforeBlocksY, kBlocksH, kBlockColour);
  Arrays.Draw(Out, kBeforeArraysY, kArraysH, kArrayColour);
  if (R.Blocks.size() <= kNumberedBlocks) {
    for (size_t I = 0; I < R.Blocks.size(); I++) {
      double X0 = 0, X1 = 0;
      // A number is drawn only on a block at least 12 pixels wide, as it would spill over the
      // edges of a narrower one. It counts from 1 in list order, so it matches the number inside
      // the image in the row below.
      if (A.X(R.Blocks[I].Address, &X0) && A.X(R.Blocks[I].End(), &X1) && X1 - X0 >= 12) {
        Out.Text((X0 + X1) / 2, kBeforeBlocksY + 13, std::to_string(I + 1), 11, "middle", "#ffffff", true, false);
      }
    }
  }
}

void DrawAfter(Svg &Out, const GatherMap &Map, const Axis &A) {
  const GatherRecord &R = Map.Record;
  const RangeAreas &Z = Map.Areas;
  Out.Text(12, kAfterBlocksY + 13, "after", 13, "start", "#222222", true);
  Out.Text(12, kAfterBlocksY + 27, "what it left", 10, "start", "#555555");
  if (!Map.HasAreas) {
    return;
  }
  Coverage Moved(A), Arrays(A);
  // Copies into the image are left out here, since the image is drawn further down as a single bar
  // up to ImageFilled. Unexplained copies are not drawn in this row either.
  for (const MapCopy &C : Map.Copies) {
    const uint64_t To = C.Copy.Destination;
    if (C.Kind == CopyKind::OutOfListArea && C.IsArray) {
      Arrays.Add(To, To + C.Copy.Length);
    } else if (C.Kind == CopyKind::OutOfListArea || C.Kind == CopyKind::OutOfImageWay) {
      Moved.Add(To, To + C.Copy.Length);
    }
  }
  // Arrays outside the list area stay where they are, unless the image has been written over them.
  for (const MemorySpan &S : R.Arrays) {
    // An array that touched the list area is not drawn at its old place; if it was moved, the loop
    // above has added its new one. For the image only the part filled so far counts, so a call
    // that stopped early still shows arrays the gather had not reached.
    const bool InList = S.Address < Z.ListEnd && S.End() > Z.Base;
    const bool UnderImage = S.Address < Z.ImageStart + Map.ImageFilled && S.End() > Z.ImageStart;
    if (!InList && !UnderImage) {
      Arrays.Add(S.Address, S.End());
    }
  }
  Moved.Draw(Out, kAfterBlocksY, kBlocksH, kMovedBlockColour);
  Arrays.Draw(Out, kAfterArraysY, kArraysH, kArrayColour);
  LabelStack Labels(kAfterLabelsY, kAfterArraysY + kArraysH);
  if (Map.FlatListWritten) {
    // The 24 is the size of one entry, as kEntryBytes in GatherMap.cpp, so this end equals the
    // list area's. The bar is drawn after the arrays and covers what they left there.
    const uint64_t FlatEnd = Z.Base + Z.FlatEntries * 24;
    const double X = SpanBar(Out, A, Z.Base, FlatEnd, kAfterArraysY, kArraysH, kListColour);
    Labels.Add(Out, X, "flat list " + HexAddress(Z.Base) + ": " + Plural(Z.FlatEntries, "entry", "entries"),
               kListColour);
  }
  if (Map.ImageFilled != 0) {
    // The image's bar is as tall as both rows together, 34 pixels, and hides moved blocks or
    // arrays it lies over.
    const double X = SpanBar(Out, A, Z.ImageStart, Z.ImageStart + Map.ImageFilled, kAfterBlocksY,
                             kAfterArraysY + kArraysH - kAfterBlocksY, kImageColour);
    const bool Whole = Map.ImageFilled == Z.ImageSize;
    Labels.Add(Out, X,
               std::string("\"CapD\" image at ") + HexAddress(Z.ImageStart) + ", " + Bytes(Map.ImageFilled) +
                   (Whole ? "" : " of " + std::to_string(Z.ImageSize) + " gathered"),
               kImageColour);
    // The blocks' places in the image, numbered as above when they are few.
    if (R.Blocks.size() <= kNumberedBlocks) {
      // The first block follows the 8 header bytes, and each further one follows the block before
      // it without a gap. Blocks of 100 and 50 bytes start at offsets 8 and 108. The loop ends
      // where the copied part of the image does.
      uint64_t Offset = Z.ImageStart + 8;
      for (size_t I = 0; I < R.Blocks.size() && Offset < Z.ImageStart + Map.ImageFilled; I++) {
        double X0 = 0, X1 = 0;
        const uint64_t End = Offset + R.Blocks[I].Length;
        if (A.X(Offset, &X0) && A.X(End, &X1)) {
          Out.Line(X0, kAfterBlocksY, X0, kAfterArraysY + kArraysH, "#ffffff", 1);
          if (X1 - X0 >= 12) {
            Out.Text((X0 + X1) / 2, kAfterBlocksY + 13, std::to_string(I + 1), 11, "middle", "#ffffff", true, false);
          }
        }
        Offset = End;
      }
    }
  }
}

// Copies as arrows from the source's x above to the destination's x below;
// copies with both ends in the same columns share one. A copy taken from
// what an earlier move put there is dashed: its source is drawn in the row
// below, not above.
void DrawCopies(Svg &Out, const GatherMap &Map, const Axis &A) {
  Out.Text(12, kArrowBend + 4, "copies", 13, "start", "#222222", true);
  struct Group {
    uint64_t Count = 0;
    double SumFrom = 0, SumTo = 0;
  };
  using Key = std::tuple<int, bool, int, int>;  // kind, from a moved copy, source column, destination column
  // An ordered map makes the arrows come out in the same order on each run, so equal records give
  // equal pictures.
  std::map<Key, Group> Groups;
  std::vector<double> HeaderTo;
  for (const MapCopy &C : Map.Copies) {
    double From = 0, To = 0;
    // Without a place for its destination a copy gets no arrow, though the legend's totals still
    // include it.
    if (!A.X(C.Copy.Destination, &To)) {
      continue;
    }
    if (!C.HasSource || !A.X(C.Copy.Source, &From)) {
      HeaderTo.push_back(To);
      continue;
    }
    // Each end is reduced to a 16-pixel column. Ends at x 200 and 213 both fall in column 3 and
    // can share an arrow, while 214 falls in column 4. Kind and dashing are part of the key,
    // because one path has one colour and one style.
    const Key K{static_cast<int>(C.Kind), C.FromMovedCopy, static_cast<int>(From - kPlotLeft) / kArrowColumns,
                static_cast<int>(To - kPlotLeft) / kArrowColumns};
    Group &G = Groups[K];
    G.Count++;
    // The sums give the average ends later, so a shared arrow runs between the middles of its
    // copies and not between column edges.
    G.SumFrom += From;
    G.SumTo += To;
  }
  Out.Raw("<defs>\n");
  // A marker has its own fill, so each kind needs one. The ids are the CopyKind values, which the
  // paths below use to refer to them; a new kind must be added to this count.
  for (int Kind = 0; Kind < 4; Kind++) {
    Out.Raw("<marker id=\"head" + std::to_string(Kind) +
            "\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"7\" markerHeight=\"7\" "
            "markerUnits=\"userSpaceOnUse\" orient=\"auto\"><path d=\"M0,0 L10,5 L0,10 z\" fill=\"" +
            KindColour(static_cast<CopyKind>(Kind)) + "\"/></marker>\n");
  }
  Out.Raw("</defs>\n");
  struct Arrow {
    uint64_t Count;
    double From, To;
  };
  // Copies into the image first and paler, so that the moves stay visible over them.
  const CopyKind Order[] = {CopyKind::IntoImage, CopyKind::Unexplained, CopyKind::OutOfListArea,
                            CopyKind::OutOfImageWay};
  // Shared by the kinds, so that a label also keeps clear of those placed for a kind drawn
  // earlier.
  std::vector<std::pair<double, double>> Placed;  // count labels so far: x, y
  for (CopyKind Kind : Order) {
    std::vector<Arrow> Drawn;
    for (const auto &[K, G] : Groups) {
      if (std::get<0>(K) != static_cast<int>(Kind)) {
        continue;
      }
      const double From = G.SumFrom / static_cast<double>(G.Count), To = G.SumTo / static_cast<double>(G.Count);
      // The width grows with the logarithm of the count: 1 copy gives 1.2 pixels, 8 give 4.8, and
      // 32 would give 7.2 but are held at 7.
      const double Width = std::min(7.0, 1.2 + 1.2 * std::log2(static_cast<double>(G.Count)));
      const double Opacity = Kind == CopyKind::IntoImage ? 0.35 : 0.75;
      // Both control points lie at the bend's height, so the curve leaves and arrives vertically.
      // Its midpoint is then halfway between the ends at kArrowBend, which is where the count
      // label goes.
      Out.Raw("<path d=\"M" + Num(From) + "," + Num(kArrowTop) + " C" + Num(From) + "," + Num(kArrowBend) + " " +
              Num(To) + "," + Num(kArrowBend) + " " + Num(To) + "," + Num(kArrowBottom) + "\" fill=\"none\" stroke=\"" +
              KindColour(Kind) + "\" stroke-opacity=\"" + Svg::Num2(Opacity) + "\" stroke-width=\"" + Num(Width) +
              "\"" + (std::get<1>(K) ? " stroke-dasharray=\"6,4\"" : "") + " marker-end=\"url(#head" +
              std::to_string(static_cast<int>(Kind)) + ")\"/>\n");
      Drawn.push_back({G.Count, From, To});
    }
    // Largest first, so that a limited number of labels goes to the biggest arrows and the loop
    // below can stop at the first count of 1, which needs no label.
    std::sort(Drawn.begin(), Drawn.end(), [](const Arrow &L, const Arrow &R) { return L.Count > R.Count; });
    const size_t Labelled = Drawn.size() <= kLabelAllArrows ? Drawn.size() : kLabelTopArrows;
    for (size_t I = 0; I < Labelled && Drawn[I].Count > 1; I++) {
      // At the curve's middle, staggered by kind; a label that would sit on
      // another one is left out (the legend has the totals).
      const double X = (Drawn[I].From + Drawn[I].To) / 2;
      // The enum's values give the heights: moves out of the list area stand 14 pixels above moves
      // out of the image's way, image copies 14 below those, and unexplained ones another 14
      // lower.
      const double Y = kArrowBend + 4 + 14 * (static_cast<int>(Kind) - 1);
      const bool Crowded = std::any_of(Placed.begin(), Placed.end(), [&](const std::pair<double, double> &P) {
        return std::fabs(P.first - X) < 44 && std::fabs(P.second - Y) < 12;
      });
      if (!Crowded) {
        Out.Text(X, Y, "\u00d7" + std::to_string(Drawn[I].Count), 11, "middle", KindColour(Kind), true);
        Placed.push_back({X, Y});
      }
    }
  }
  if (!HeaderTo.empty()) {
    const double To = HeaderTo.front();
    Out.Line(To, kArrowBottom - 60, To, kArrowBottom - 4, kImageColour, 1.5);
    Out.Raw("<path d=\"M" + Num(To - 4) + "," + Num(kArrowBottom - 6) + " L" + Num(To) + "," + Num(kArrowBottom) +
            " L" + Num(To + 4) + "," + Num(kArrowBottom - 6) + " z\" fill=\"" + kImageColour + "\"/>\n");
    // The start is held at least 330 pixels from the plot's right edge, so that the words stay
    // inside the picture when the image lies near the end of the range.
    Out.Text(std::min(To, kPlotRight - 330.0), kArrowBottom - 64, "\"CapD\" header, from the module's own storage", 11,
             "start", kImageColour);
  }
}

// Y is the baseline of the words; the swatch is placed around it, a short line for arrow colours
// and a box for bar colours.
void LegendSwatch(Svg &Out, double X, double Y, const char *Colour, const std::string &Words, bool Arrow = false) {
  if (Arrow) {
    Out.Line(X, Y - 4, X + 22, Y - 4, Colour, 3);
  } else {
    Out.Rect(X, Y - 10, 22, 12, Colour);
  }
  Out.Text(X + 30, Y, Words);
}

void DrawLegend(Svg &Out, const GatherMap &Map) {
  const GatherRecord &R = Map.Record;
  uint64_t Total = 0;
  for (const MemorySpan &B : R.Blocks) {
    Total += B.Length;
  }
  // Two columns, bars on the left and arrows on the right, each 18 pixels a row. Y is advanced
  // inside the calls, so their order sets the layout.
  const double Left = kPlotLeft, Right = kPlotLeft + 720;
  double Y = kLegendY;
  LegendSwatch(
      Out, Left, Y, kBlockColour,
      "data block, where the list puts it: " + Plural(R.Blocks.size(), "block", "blocks") + ", " + Bytes(Total));
  LegendSwatch(
      Out, Left, Y += 18, kArrayColour,
      "descriptor array, where the chain has it: " + Plural(R.Arrays.size(), "array", "arrays") + " before the call");
  LegendSwatch(Out, Left, Y += 18, kListColour, "list area, and the flat list written there");
  LegendSwatch(Out, Left, Y += 18, kMovedBlockColour, "a moved block's copy, left behind in a move area");
  LegendSwatch(Out, Left, Y += 18, kImageColour, "the gathered image: \"CapD\" header, then every block in list order");
  Out.Text(Left, Y += 20,
           "A bar's shade says how much of its pixel column the bytes fill: the palest is a quarter or less.", 11,
           "start", "#555555");

  const uint64_t *N = Map.Count;
  // Counts of copies only where they were logged.
  auto Counted = [&](uint64_t Count, const std::string &More) {
    // A plain 0 would claim that the machine made no copies, when in fact none were recorded.
    return Map.Record.CopiesKnown ? std::to_string(Count) + More : std::string("not logged");
  };
  Y = kLegendY;
  // ArraysMoved counts only copies of this same kind, so subtracting it leaves the blocks and
  // cannot go below zero.
  LegendSwatch(
      Out, Right, Y, kArea1Colour,
      "moved out of the list area: " +
          Counted(N[static_cast<int>(CopyKind::OutOfListArea)],
                  " (" + Plural(N[static_cast<int>(CopyKind::OutOfListArea)] - Map.ArraysMoved, "block", "blocks") +
                      ", " + Plural(Map.ArraysMoved, "array", "arrays") + ")"),
      true);
  LegendSwatch(Out, Right, Y += 18, kArea2Colour,
               "moved out of the image's way: " + Counted(N[static_cast<int>(CopyKind::OutOfImageWay)], ""), true);
  LegendSwatch(Out, Right, Y += 18, kImageColour,
               "copied into the image: " + Counted(N[static_cast<int>(CopyKind::IntoImage)], ""), true);
  // This row appears only when there is something to report. Even with it the column's last line
  // stands at y 772, above the notes at 790.
  if (N[static_cast<int>(CopyKind::Unexplained)] != 0) {
    LegendSwatch(Out, Right, Y += 18, kUnexplainedColour,
                 "copies the areas do not explain: " + std::to_string(N[static_cast<int>(CopyKind::Unexplained)]),
                 true);
  }
  Out.Text(Right, Y += 20, "An arrow runs from a copy's source to its destination; copies whose ends share", 11,
           "start", "#555555");
  Out.Text(Right, Y += 14,
           std::to_string(kArrowColumns) + "-pixel columns share one arrow, \u00d7N says how many, and it thickens.",
           11, "start", "#555555");
  Out.Text(Right, Y += 14, "Dashed: taken from a block's moved copy (in the row below), not from where it lay.", 11,
           "start", "#555555");
}

void DrawHeading(Svg &Out, const GatherMap &Map) {
  const GatherRecord &R = Map.Record;
  Out.Text(12, 28, "CapsuleCoalesce: " + host::StatusName(R.Status), 18, "start", "#111111", true);
  std::string Range = "range " + HexAddress(R.RangeBase) + ", " + Bytes(R.RangeSize) + " as the caller gave it";
  if (R.HasList) {
    uint64_t Total = 0;
    for (const MemorySpan &B : R.Blocks) {
      Total += B.Length;
    }
    Range += "; list at " + HexAddress(R.ListAddress) + ": " + Plural(R.Blocks.size(), "data block", "data blocks") +
             " (" + std::to_string(Total) + " bytes) in " +
             Plural(R.Arrays.size(), "descriptor array", "descriptor arrays");
  } else {
    Range += "; \"CapsuleUpdateData\" is not set";
  }
  Out.Text(12, 48, Range);
  const std::string Copies = R.CopiesKnown ? Plural(R.Copies.size(), "copy", "copies") : "copies not logged";
  // Only a successful call has left an image in the caller's variables. For other statuses their
  // values are printed without being called an image.
  Out.Text(12, 64,
           R.Status == EFI_SUCCESS
               ? "gathered: \"CapD\" image at " + HexAddress(R.MemoryBase) + ", " + Bytes(R.MemorySize) + ", " +
                     (R.CopiesKnown ? "in " : "") + Copies
               : "not gathered; afterwards the caller's variables hold " + HexAddress(R.MemoryBase) + " and " +
                     std::to_string(R.MemorySize) + "; " + Copies + (R.CopiesKnown ? " made" : ""));
}

void DrawNotes(Svg &Out, const GatherMap &Map) {
  // Problems with the list come first, then the reason for missing areas, which may follow from
  // them, then the remaining notes.
  std::vector<std::string> Lines;
  if (!Map.Record.ListProblem.empty()) {
    Lines.push_back("the list: " + Map.Record.ListProblem);
  }
  if (!Map.AreasNote.empty()) {
    Lines.push_back(Map.AreasNote);
  }
  Lines.insert(Lines.end(), Map.Notes.begin(), Map.Notes.end());
  double Y = kNotesY;
  for (const std::string &Line : Lines) {
    Out.Text(kPlotLeft, Y, "note: " + Line, 12, "start", "#b00000");
    Y += 16;
  }
}

}  // namespace

std::string RenderGatherMapSvg(const GatherMap &Map) {
  // Declared before the drawing starts and kept to the end of the function, because the Coverage
  // objects made on the way refer to it.
  const Axis A(Map.Record);
  Svg Out;
  Out.Raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
          std::to_string(kMapWidth) + "\" height=\"" + std::to_string(kMapHeight) + "\" viewBox=\"0 0 " +
          std::to_string(kMapWidth) + " " + std::to_string(kMapHeight) +
          "\" font-family=\"DejaVu Sans Mono, monospace\">\n");
  // The background has to be the first shape, or it would cover the others.
  Out.Rect(0, 0, kMapWidth, kMapHeight, "#ffffff");
  DrawHeading(Out, Map);
  DrawAxis(Out, A);
  DrawAreas(Out, Map, A);
  DrawBefore(Out, Map, A);
  // Painted before the row of results, so that where the two meet, the bars and their labels stay
  // on top of the arrows.
  DrawCopies(Out, Map, A);
  DrawAfter(Out, Map, A);
  DrawLegend(Out, Map);
  DrawNotes(Out, Map);
  Out.Raw("</svg>\n");
  // Out() returns a reference to the member, so without the move the whole text would be copied on
  // return.
  return std::move(Out.Out());
}

bool WriteGatherMap(const std::string &Path, const GatherRecord &Record, std::string *Error) {
  // BuildGatherMap takes its record by value, so the caller's record is copied here and stays
  // unchanged.
  const std::string Text = RenderGatherMapSvg(BuildGatherMap(Record));
  return WriteOutput(Path, std::vector<uint8_t>(Text.begin(), Text.end()), Error);
}

}  // namespace tools
