// animation.h - the frames of an animation, read and written: where each
// lies on the screen and how long it shows.
#ifndef MORVELTA_SHARED_ANIMATION_H
#define MORVELTA_SHARED_ANIMATION_H

#include <cstdint>
#include <vector>

namespace morvelta {

// How a frame leaves the screen before the next one is drawn, as GIF's
// graphic control extension says it.
enum class Disposal : uint8_t {
    kUnspecified = 0,   // as kKeep
    kKeep = 1,          // the frame stays under the next one
    kClear = 2,         // its rectangle becomes transparent
    kRestore = 3,       // its rectangle goes back to what it showed before
};

struct AnimationFrame {
    // The frame's rectangle on the screen, cut to the screen: what the file
    // draws; it may be empty (0 x 0) when the frame lies outside.
    uint32_t left = 0, top = 0, width = 0, height = 0;
    uint16_t delay = 0;   // hundredths of a second
    Disposal disposal = Disposal::kUnspecified;
};

// A picture that holds an animation stacks its frames top to bottom, each
// as the screen shows it once the frame is drawn (composed over what the
// frames before it left): frame k is rows k * screenHeight to
// (k + 1) * screenHeight - 1. Empty frames: the picture is a still one.
struct Animation {
    uint32_t screenHeight = 0;
    // How many times the animation plays again after the first time (0:
    // for ever), as its loop extension says; -1: it has none, and plays once.
    int32_t loops = -1;
    std::vector<AnimationFrame> frames;
};

}  // namespace morvelta

#endif
