// The engine's start-up for programs: one Initialize() and one Finalize() for every layer. The
// context layer keeps the ordered list of start-up steps (lib/context/Vantrel.Context.Startup);
// this unit stands above the layers and adds the steps of the units the context may not see, each
// after those it uses:
//   the context's own steps, then
//   Vantrel.Imaging        the image library's format table and its DDS and TGA files,
//   Vantrel.AssetsManager  the texture assets model definitions make for themselves,
//   Vantrel.Y3D.Loader     ".y3d" in the loader registry,
//   Vantrel.Y3D.Exporter   ".y3d" in the exporter registry,
//   Vantrel.Model          the factory through which loaders make model components,
//   Vantrel.Material.Default, .VertexColor, .Lambert, .Phong, .Blinn, .NormalMap, .BumpMap, .POM,
//   .PBR, .Terrain         the material sources form files name (only the default one is taken
//                          back at shut-down),
//   Vantrel.Control        the scene node classes and the eight animation classes in the class
//                          registry,
//   Vantrel.Cube           the cube mesh class,
//   Vantrel.SkyBox         the sky box and its material source,
//   Vantrel.Camera, Vantrel.Light
//                          the camera, its rig and the light,
//   Vantrel.Viewport       the viewport and the engine's context class as the platform's default
//                          (both stay after shut-down),
//   Vantrel.ModelNodes     the factories through which models make their cameras and lights,
//   Vantrel.Controller.Passes.Voxelize, .GlobalIllumination
//                          the composite renderer's voxelization and global-illumination passes,
//   Vantrel.Controller.Passes  the composite renderer's embedded passes (composite, emissive
//                          blur, FXAA).
// Classes no step registers, which a program that streams them registers itself: the 2D layer,
// the layered material source, the render-pass controllers, the gameplay and assets components.
// Initialize notes them (Platform::NoteClassLeftToProgram), so that a form that names one the
// program did not register fails with the call that registers it.
// The platform's own classes (2D controls, TDummy, TCamera, TLight, ...) register themselves when
// the first form is made.
// Finalize stops them in the reverse order. Both are idempotent; the image library's start-up is
// counted, so a program that also starts it on its own keeps it until its own FinalizeImaging.
#pragma once

namespace Vantrel {

void Initialize();
void Finalize();
// Registers every class the start-up leaves to the program (the list above): what a program that
// reads any form the engine can describe calls after Initialize, as the scene tool does. Finalize
// does not take them back (as with a program's own registrations).
void RegisterClassesLeftToProgram();
// Whether Initialize has run and Finalize has not.
bool Initialized();

} // namespace Vantrel
