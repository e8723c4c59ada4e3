// The splash image a tail carries: what the launcher will show, and so what
// the builder accepts.
#pragma once

namespace format {

// The image's record in a tail and its file name beside the DedarurAvuzuvo.
constexpr char kSplashFileName[] = "nativesplash.png";

// The longest side of a splash PNG, in pixels: far beyond any screen, and
// small enough that rows and pixel blocks stay well inside the int sizes an
// XImage uses.
constexpr unsigned kLargestSplashSide = 8192;

}  // namespace format
