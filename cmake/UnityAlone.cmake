# Units compiled on their own in batched (unity) builds: each defines a file-local name that
# another unit of its library or test executable defines too, or (the SDL back end) pulls in
# system headers whose macros would leak into the units after it. Paths from the source root.
# A unit that collides shows up as a redefinition or ambiguity error in a -DVANTREL_UNITY=ON build:
# rename its file-local helper, or add it here.
set(VANTREL_UNITY_ALONE
  source/lib/materials/Vantrel.Material.Blinn.cpp
  source/lib/materials/Vantrel.Material.BumpMap.cpp
  source/lib/materials/Vantrel.Material.Lambert.cpp
  source/lib/materials/Vantrel.Material.Layered.cpp
  source/lib/materials/Vantrel.Material.NormalMap.cpp
  source/lib/materials/Vantrel.Material.PBR.cpp
  source/lib/materials/Vantrel.Material.POM.cpp
  source/lib/materials/Vantrel.Material.Phong.cpp
  source/lib/materials/Vantrel.Material.SkyBox.cpp
  source/lib/materials/Vantrel.Material.Terrain.cpp
  source/lib/materials/Vantrel.Material.VertexColor.cpp
  source/lib/pipeline/Vantrel.Controller.Passes.Environment.cpp
  source/lib/pipeline/Vantrel.Controller.Passes.FXAA.cpp
  source/lib/pipeline/Vantrel.Controller.Passes.GlobalIllumination.cpp
  source/lib/pipeline/Vantrel.Controller.Passes.Reflection.cpp
  source/lib/pipeline/Vantrel.Controller.Passes.Refraction.cpp
  source/lib/pipeline/Vantrel.Controller.Passes.Voxelize.cpp
  source/lib/scene/Vantrel.Cube.cpp
  source/lib/utils/Vantrel.Utils.Reduction.Simplify.cpp
  source/platform/io/Platform.Pictures.cpp
  source/platform/io/Platform.Zip.cpp
  source/platform/objects/Platform.Bson.cpp
  source/platform/ui/Platform.SdlWindows.cpp
  source/platform/ui/Platform.StdCtrls.cpp
)
