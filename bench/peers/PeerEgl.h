#pragma once
// A desktop-GL context (compatibility profile) on a 64 x 64 EGL pbuffer, for the peers that draw
// into whatever context is current: no X display is needed.

namespace PeerBench {

// Makes the process's one pbuffer context current, creating it on the first call; throws
// std::runtime_error when EGL cannot give one.
void MakeEglContextCurrent();

} // namespace PeerBench
