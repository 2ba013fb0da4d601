// The picture of a gather: one CapsuleCoalesce call drawn as an SVG of a
// fixed size, addresses from left to right. The caller's range is drawn to
// scale across most of the width; blocks and arrays below or above it get a
// narrow band of their own on either side, each to its own scale. From the
// top: the areas of the range (move area 1, the list area, move area 2, the
// image), the data blocks and descriptor arrays before the call, the copies
// as arrows, what lies where after the call (the image, the flat list, the
// arrays, the copies moves left behind), a legend with the counts, and notes
// on whatever could not be drawn.
//
// Its size does not grow with the list: bars are drawn per pixel column,
// shaded by how much of the column they fill, and copies whose ends fall in
// the same columns share one arrow that says how many it stands for.
#pragma once

#include <string>

#include "tools/common/GatherMap.h"

namespace tools {

constexpr int kMapWidth = 1600;  // pixels, the SVG's width and height
constexpr int kMapHeight = 860;

// The SVG document of Map.
std::string RenderGatherMapSvg(const GatherMap &Map);

// Builds Record's map and writes its picture to Path. False with the
// system's reason when Path cannot be written.
bool WriteGatherMap(const std::string &Path, const GatherRecord &Record, std::string *Error);

}  // namespace tools
