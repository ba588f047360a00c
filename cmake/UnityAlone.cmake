# Units compiled on their own in batched (unity) builds: each defines a file-local name that
# another unit of its library or test executable defines too, or (the SDL back end) pulls in
# system headers whose macros would leak into the units after it. Paths from the source root.
# A unit that collides shows up as a redefinition or ambiguity error in a -DVANTREL_UNITY=ON build:
# rename its file-local helper, or add it here.
set(VANTREL_UNITY_ALONE
  # SDL_syswm.h brings in Xlib, whose macros (None, Bool, Status, ...) would break the units after it.
  source/platform/ui/Platform.SdlWindows.cpp
)
