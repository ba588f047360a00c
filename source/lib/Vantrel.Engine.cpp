/*
 * Starts and stops the engine by filling the context layer's list of start-up steps and leaving
 * the work to InitializeUnits and FinalizeUnits. Initialize adds a named pair of functions per
 * unit, in dependency order, has the list run, and then tells the platform which component classes
 * are still unregistered. Those classes sit in one table that three functions share: Initialize
 * notes its entries, Finalize withdraws the notes, and RegisterClassesLeftToProgram registers the
 * classes for real. No state is kept here; whether the engine is up is asked of UnitsInitialized.
 */
#include "lib/Vantrel.Engine.h"

#include "lib/assets/Vantrel.AssetsManager.Kinds.h"
#include "lib/assets/Vantrel.AssetsManager.h"
#include "lib/context/Vantrel.Context.Startup.h"
#include "lib/formats/Vantrel.Imaging.h"
#include "lib/gameplay/Vantrel.Utils.Dialogue.System.h"
#include "lib/gameplay/Vantrel.Utils.Inventory.h"
#include "lib/gameplay/Vantrel.Utils.SkillSystem.h"
#include "lib/materials/Vantrel.Material.Blinn.h"
#include "lib/materials/Vantrel.Material.BumpMap.h"
#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/materials/Vantrel.Material.Lambert.h"
#include "lib/materials/Vantrel.Material.Layered.h"
#include "lib/materials/Vantrel.Material.NormalMap.h"
#include "lib/materials/Vantrel.Material.PBR.h"
#include "lib/materials/Vantrel.Material.POM.h"
#include "lib/materials/Vantrel.Material.Phong.h"
#include "lib/materials/Vantrel.Material.Terrain.h"
#include "lib/materials/Vantrel.Material.VertexColor.h"
#include "lib/pipeline/Vantrel.Controller.Passes.CustomBlur.h"
#include "lib/pipeline/Vantrel.Controller.Passes.CustomDepth.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Embedded.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Environment.h"
#include "lib/pipeline/Vantrel.Controller.Passes.GlobalIllumination.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Reflection.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Refraction.h"
#include "lib/pipeline/Vantrel.Controller.Passes.SMStoreDepth.h"
#include "lib/pipeline/Vantrel.Controller.Passes.VSMBlur.h"
#include "lib/pipeline/Vantrel.Controller.Passes.VSMStoreDepth.h"
#include "lib/pipeline/Vantrel.Controller.Passes.Voxelize.h"
#include "lib/rendering/Vantrel.Camera.h"
#include "lib/rendering/Vantrel.Light.h"
#include "lib/rendering/Vantrel.ModelNodes.h"
#include "lib/rendering/Vantrel.Viewport.h"
#include "lib/scene/Vantrel.Control.h"
#include "lib/scene/Vantrel.Cube.h"
#include "lib/scene/Vantrel.Layers.h"
#include "lib/scene/Vantrel.Model.h"
#include "lib/scene/Vantrel.SkyBox.h"
#include "lib/y3d/Vantrel.Y3D.Exporter.h"
#include "lib/y3d/Vantrel.Y3D.Loader.h"

#include "platform/objects/Platform.Classes.h"

#include <string>

namespace Vantrel {

namespace {

// The classes no start-up step registers, with the header that declares each: a form file that
// names one before the program registered it fails with the call to make.
struct TClassLeftToProgram {
    // The class name without its namespace. It is the key under which the note is made and later
    // withdrawn, and it is pasted after "Vantrel::" in the hint, so it has to match the C++ name
    // exactly.
    const char* Name;
    // The include path as a program would write it. It only ends up in the hint's text, so the
    // compiler does not notice when this string falls behind a moved header.
    const char* Header;
    // Held as a function and not as its result, so that the table can be constexpr and the class
    // information is asked for only when RegisterClassesLeftToProgram runs.
    const Platform::TClassInfo* (*Class)();
};
// A class belongs here as long as no step registers it, even if its unit has a step: the
// voxelization and global-illumination passes are started below, yet their component classes are
// listed. A class that gains a registration in a step should leave the table, or its note would
// ask for a call that is no longer needed.
constexpr TClassLeftToProgram CLASSES_LEFT_TO_PROGRAM[] = {
    {"TVantrelLayer3D", "lib/scene/Vantrel.Layers.h", &TVantrelLayer3D::StaticClass},
    {"TVantrelLayeredMaterialSource", "lib/materials/Vantrel.Material.Layered.h",
     &TVantrelLayeredMaterialSource::StaticClass},
    {"TVantrelRenderPassBlur", "lib/pipeline/Vantrel.Controller.Passes.CustomBlur.h",
     &TVantrelRenderPassBlur::StaticClass},
    {"TVantrelRenderPassCustomDepth", "lib/pipeline/Vantrel.Controller.Passes.CustomDepth.h",
     &TVantrelRenderPassCustomDepth::StaticClass},
    {"TVantrelRenderPassEnvironment", "lib/pipeline/Vantrel.Controller.Passes.Environment.h",
     &TVantrelRenderPassEnvironment::StaticClass},
    {"TVantrelRenderPassGlobalIllum", "lib/pipeline/Vantrel.Controller.Passes.GlobalIllumination.h",
     &TVantrelRenderPassGlobalIllum::StaticClass},
    {"TVantrelRenderPassReflection", "lib/pipeline/Vantrel.Controller.Passes.Reflection.h",
     &TVantrelRenderPassReflection::StaticClass},
    {"TVantrelRenderPassRefraction", "lib/pipeline/Vantrel.Controller.Passes.Refraction.h",
     &TVantrelRenderPassRefraction::StaticClass},
    {"TVantrelRenderPassSMStoreDepth", "lib/pipeline/Vantrel.Controller.Passes.SMStoreDepth.h",
     &TVantrelRenderPassSMStoreDepth::StaticClass},
    {"TVantrelRenderPassVSMBlur", "lib/pipeline/Vantrel.Controller.Passes.VSMBlur.h",
     &TVantrelRenderPassVSMBlur::StaticClass},
    {"TVantrelRenderPassVSMStoreDepth", "lib/pipeline/Vantrel.Controller.Passes.VSMStoreDepth.h",
     &TVantrelRenderPassVSMStoreDepth::StaticClass},
    {"TVantrelRenderPassVoxelize", "lib/pipeline/Vantrel.Controller.Passes.Voxelize.h",
     &TVantrelRenderPassVoxelize::StaticClass},
    {"TVantrelAssetsManager", "lib/assets/Vantrel.AssetsManager.h", &TVantrelAssetsManager::StaticClass},
    {"TVantrelDialogueSystem", "lib/gameplay/Vantrel.Utils.Dialogue.System.h",
     &TVantrelDialogueSystem::StaticClass},
    {"TVantrelInventory", "lib/gameplay/Vantrel.Utils.Inventory.h", &TVantrelInventory::StaticClass},
    {"TVantrelSkillSystem", "lib/gameplay/Vantrel.Utils.SkillSystem.h", &TVantrelSkillSystem::StaticClass},
};

} // namespace

void Initialize() {
    // A call while the engine is up ends here, before the list or the notes are touched. Calls are
    // therefore not counted: one Finalize undoes any number of them.
    if (UnitsInitialized())
        return;
    // The order of the header's comment. Adding is idempotent, so a second start-up after a
    // shut-down finds the same list.
    AddStartupStep("Vantrel.Imaging", &Imaging::InitializeImaging, &Imaging::FinalizeImaging);
    // A new unit's step goes after the steps of the units it uses. Shut-down walks the list
    // backwards, so the same place also makes it stop before them.
    AddStartupStep("Vantrel.AssetsManager", &InitializeAssetsManager, &FinalizeAssetsManager);
    AddStartupStep("Vantrel.Y3D.Loader", &InitializeY3DLoader, &FinalizeY3DLoader);
    AddStartupStep("Vantrel.Y3D.Exporter", &InitializeY3DExporter, &FinalizeY3DExporter);
    AddStartupStep("Vantrel.Model", &InitializeModelComponent, &FinalizeModelComponent);
    AddStartupStep("Vantrel.Material.Default", &InitializeDefaultMaterialSource,
                   &FinalizeDefaultMaterialSource);
    AddStartupStep("Vantrel.Material.VertexColor", &InitializeVertexColorMaterial,
                   &FinalizeVertexColorMaterial);
    AddStartupStep("Vantrel.Material.Lambert", &InitializeLambertMaterial, &FinalizeLambertMaterial);
    AddStartupStep("Vantrel.Material.Phong", &InitializePhongMaterial, &FinalizePhongMaterial);
    AddStartupStep("Vantrel.Material.Blinn", &InitializeBlinnMaterial, &FinalizeBlinnMaterial);
    AddStartupStep("Vantrel.Material.NormalMap", &InitializeNormalMapMaterial, &FinalizeNormalMapMaterial);
    AddStartupStep("Vantrel.Material.BumpMap", &InitializeBumpMapMaterial, &FinalizeBumpMapMaterial);
    AddStartupStep("Vantrel.Material.POM", &InitializePOMMaterial, &FinalizePOMMaterial);
    AddStartupStep("Vantrel.Material.PBR", &InitializePBRMaterial, &FinalizePBRMaterial);
    AddStartupStep("Vantrel.Material.Terrain", &InitializeTerrainMaterial, &FinalizeTerrainMaterial);
    AddStartupStep("Vantrel.Control", &InitializeSceneControls, &FinalizeSceneControls);
    AddStartupStep("Vantrel.Cube", &InitializeCube, &FinalizeCube);
    AddStartupStep("Vantrel.SkyBox", &InitializeSkyBox, &FinalizeSkyBox);
    AddStartupStep("Vantrel.Camera", &InitializeCamera, &FinalizeCamera);
    AddStartupStep("Vantrel.Light", &InitializeLight, &FinalizeLight);
    AddStartupStep("Vantrel.Viewport", &InitializeViewport, &FinalizeViewport);
    AddStartupStep("Vantrel.ModelNodes", &InitializeModelNodes, &FinalizeModelNodes);
    AddStartupStep("Vantrel.Controller.Passes.Voxelize", &InitializeVoxelizePass, &FinalizeVoxelizePass);
    AddStartupStep("Vantrel.Controller.Passes.GlobalIllumination", &InitializeGlobalIllumPass,
                   &FinalizeGlobalIllumPass);
    AddStartupStep("Vantrel.Controller.Passes", &InitializeEmbeddedPasses, &FinalizeEmbeddedPasses);
    // Runs the list gathered above. The notes follow it, so a step that throws leaves none of them
    // behind.
    InitializeUnits();
    // For the first entry the hint reads:
    // Platform::RegisterFmxClasses({Vantrel::TVantrelLayer3D::StaticClass()}), declared in
    // "lib/scene/Vantrel.Layers.h".
    for (const TClassLeftToProgram& c : CLASSES_LEFT_TO_PROGRAM)
        Platform::NoteClassLeftToProgram(c.Name, std::string("Platform::RegisterFmxClasses({Vantrel::") +
                                                     c.Name + "::StaticClass()}), declared in \"" + c.Header +
                                                     "\"");
}

void Finalize() {
    // Withdrawn without asking whether Initialize ran, so this may name classes that were never
    // noted. The next Initialize that does its work notes them again.
    for (const TClassLeftToProgram& c : CLASSES_LEFT_TO_PROGRAM)
        Platform::ForgetClassLeftToProgram(c.Name);
    FinalizeUnits();
}

// Walks the same table as the notes, so a class added there is covered here with no further
// change. It does not check that the engine is up; keeping the order is the caller's part.
void RegisterClassesLeftToProgram() {
    for (const TClassLeftToProgram& c : CLASSES_LEFT_TO_PROGRAM)
        Platform::RegisterClass(c.Class());
}

bool Initialized() {
    // The answer is the context layer's own, so there is no second flag here that could disagree
    // with the list.
    return UnitsInitialized();
}

} // namespace Vantrel
