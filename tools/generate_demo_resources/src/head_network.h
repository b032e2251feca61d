#pragma once
// The demo store's head network ("deep_learning\net.bin" and "net_rotations.bin",
// engine weight format): the bald texture carries the aligned face through to the
// front of the head, the bald geometry is a generic head (cranium, face, narrower
// chin, neck), and the hair planes say "no hair".

#include <string>

namespace velkora::demo {

std::string headNetwork();

}  // namespace velkora::demo
