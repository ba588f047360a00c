# Units compiled on their own in batched (unity) builds: each defines a file-local name that
# another unit of its library or test executable defines too, or (the SDL back end) pulls in
# system headers whose macros would leak into the units after it. Paths from the source root.
# A unit that collides shows up as a redefinition or ambiguity error in a -DVANTREL_UNITY=ON build:
# rename its file-local helper, or add it here.
set(VANTREL_UNITY_ALONE
  source/lib/utils/Vantrel.Utils.Reduction.Simplify.cpp
  source/platform/io/Platform.Pictures.cpp
  source/platform/io/Platform.Zip.cpp
  source/platform/objects/Platform.Bson.cpp
  source/platform/ui/Platform.SdlWindows.cpp
  source/platform/ui/Platform.StdCtrls.cpp
)
