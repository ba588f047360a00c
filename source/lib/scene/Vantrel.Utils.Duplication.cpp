#include "lib/scene/Vantrel.Utils.Duplication.h"

#include "lib/definitions/Vantrel.DefTypes.Model.h"
#include "lib/scene/Vantrel.Control.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/scene3d/Platform.Context3D.h"
#include "platform/scene3d/Platform.Controls3D.h"

#include <algorithm>

namespace Vantrel {

using namespace Platform;

namespace {

// What a mesh frees with itself: a mesh definition no model and no owner node holds.
bool IsStandaloneMeshDef(const TMeshDef* ADef) {
    return !dynamic_cast<const TModelDef*>(ADef) && !ADef->GetModel() && !ADef->GetOwner();
}

} // namespace

TVantrelDuplicator::TVantrelDuplicator() {
    OnDuplicate = TOnVantrelDuplicate(this, &TVantrelDuplicator::DoOnDuplicate);
}

TComponent* TVantrelDuplicator::Duplicate(TComponent* AObj, TComponent* AOwner, TDuplicationFlags AFlags) {
    if (AFlags.Contains(dfIgnoreMaterials) &&
        std::find(FIgnoreClasses.begin(), FIgnoreClasses.end(), TMaterialSource::StaticClass()) ==
            FIgnoreClasses.end())
        FIgnoreClasses.push_back(TMaterialSource::StaticClass());
    ++FDepth;
    TComponent* result = nullptr;
    try {
        result = RawDuplicate(AObj, AOwner, this);
    } catch (...) {
        --FDepth;
        FPendingHooks.clear();
        throw;
    }
    --FDepth;
    RunLateResolve();
    // Parents are set once every copy exists; what is left stays without parent.
    TObjectMap pending = std::move(FResolveParent);
    FResolveParent.Clear();
    for (const auto& [clone, sourceParent] : pending) {
        auto* object = dynamic_cast<TFmxObject*>(clone);
        auto* parent = dynamic_cast<TFmxObject*>(FindCopy(sourceParent));
        if (object && parent) {
            object->SetParent(parent);
        } else {
            const auto* component = dynamic_cast<const TComponent*>(clone);
            Log::d("<WARNING> failed to resolve parent object - duplicated object not found for %s.%s",
                   {clone->ClassName(), component ? component->Name() : std::string()});
        }
    }
    // The hooks run once every copy exists and sits in its place, children before their parents:
    // what a hook re-points (key animations to the copied joints, Controls to the copied nodes)
    // may lie anywhere in the tree.
    const auto hooks = std::move(FPendingHooks);
    FPendingHooks.clear();
    for (const auto& [source, copy] : hooks)
        if (OnDuplicate)
            OnDuplicate(source, copy, this);
    return result;
}

bool TVantrelDuplicator::ClassIgnored(const TClassInfo* AClass) const {
    return AClass &&
           std::any_of(FIgnoreClasses.begin(), FIgnoreClasses.end(),
                       [AClass](const TClassInfo* AIgnored) { return AClass->InheritsFrom(AIgnored); });
}

TObject* TVantrelDuplicator::FindCopy(const TObject* ASource) const {
    const auto* found = FObjectMap.Find(const_cast<TObject*>(ASource));
    return found ? *found : nullptr;
}

void TVantrelDuplicator::AddResolveParent(TObject* AClone, TObject* ASourceParent) {
    FResolveParent.AddOrSetValue(AClone, ASourceParent);
}

void TVantrelDuplicator::AddObjectMap(TObject* ASource, TObject* AClone) {
    FObjectMap.Add(ASource, AClone);
    // Only fields waiting for ASource can be resolved now: every other waiting field was tried when
    // its own source was looked at. So a copy costs what waits for it, not the whole list.
    const auto waiting = FLateResolve.find(ASource);
    if (waiting == FLateResolve.end())
        return;
    const auto entries = std::move(waiting->second);
    FLateResolve.erase(waiting);
    for (const auto& [serial, entry] : entries)
        Resolve(entry, AClone);
}

void TVantrelDuplicator::AddLateResolve(TObject* ASource, const TClassFieldInfo* AField, TObject* AClone) {
    FLateResolve[ASource].emplace_back(FLateSerial++, TVantrelLateResolveEntry{ASource, AField, AClone});
}

void TVantrelDuplicator::RunLateResolve() {
    for (auto it = FLateResolve.begin(); it != FLateResolve.end();) {
        TObject* copy = FindCopy(it->first);
        if (!copy) {
            ++it;
            continue;
        }
        const auto entries = std::move(it->second);
        it = FLateResolve.erase(it);
        for (const auto& [serial, entry] : entries)
            Resolve(entry, copy);
    }
}

std::vector<TVantrelLateResolveEntry> TVantrelDuplicator::LateResolve() const {
    std::vector<std::pair<uint64_t, TVantrelLateResolveEntry>> all;
    for (const auto& [source, entries] : FLateResolve)
        all.insert(all.end(), entries.begin(), entries.end());
    std::sort(all.begin(), all.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    std::vector<TVantrelLateResolveEntry> result;
    result.reserve(all.size());
    for (const auto& [serial, entry] : all)
        result.push_back(entry);
    return result;
}

void TVantrelDuplicator::Resolve(const TVantrelLateResolveEntry& AEntry, TObject* ACopy) {
    if (AEntry.Field->GetObject(AEntry.Ref) != ACopy)
        PointAt(AEntry.Ref, AEntry.Field, ACopy);
}

void TVantrelDuplicator::PointAt(TObject* AHolder, const TClassFieldInfo* AField, TObject* AValue) {
    AField->SetObject(AHolder, AValue);
    // A component holding a reference to another hears when that one goes, as its setters arrange;
    // a shared object (a material source, say) may go with the source tree.
    if (!AField->IsReference())
        return;
    auto* holder = dynamic_cast<TComponent*>(AHolder);
    auto* target = dynamic_cast<TComponent*>(AValue);
    if (holder && target && holder != target)
        target->FreeNotification(holder);
}

void TVantrelDuplicator::DoOnDuplicate(TComponent* ASource, TComponent* AClone,
                                       TVantrelDuplicator* ADuplicator) {
    if (auto* hook = dynamic_cast<IDuplicatable*>(AClone))
        hook->DoDuplicate(ASource, ADuplicator);
}

TComponent* TVantrelDuplicator::RawDuplicate(TComponent* ASource, TComponent* AOwner,
                                             TVantrelDuplicator* ADuplicator) {
    if (ADuplicator->ClassIgnored(ASource->ClassType())) {
        if (!ADuplicator->FindCopy(ASource))
            ADuplicator->AddObjectMap(ASource, ASource);
        Log::d("<WARNING> [RawDuplicate] Class ignored for duplication %s", {ASource->ClassName()});
        return ASource;
    }
    if (auto* existing = dynamic_cast<TComponent*>(ADuplicator->FindCopy(ASource))) {
        Log::d("<WARNING> [RawDuplicate] Component already duplicated %s.%s",
               {ASource->ClassName(), ASource->Name()});
        return existing;
    }
    // The constructor with an owner enters the copy among AOwner's components.
    TObjectPtr<TComponent> made(dynamic_cast<TComponent*>(CreateInstance(ASource->ClassType(), AOwner)));
    if (!made)
        throw EInvalidCast("Invalid class typecast: " + ASource->ClassName() + " is not a component");
    TComponent* copy = made.release();
    ADuplicator->AddObjectMap(ASource, copy);
    // Fields are copied as they are: a matrix written to be decomposed later is decomposed first.
    if (const auto* control = dynamic_cast<const TControl3D*>(ASource))
        control->ResolveLocalMatrix();
    HandleDuplicatedFields(copy, ASource, ADuplicator);
    // The name came over as it is; among the source's own siblings it would be there twice, and a
    // scene node then takes a free name of its own.
    if (auto* control = dynamic_cast<TVantrelControl*>(copy); control && AOwner && !copy->Name().empty())
        for (int i = 0; i < AOwner->ComponentCount(); ++i)
            if (AOwner->Components(i) != copy && SameText(AOwner->Components(i)->Name(), copy->Name())) {
                control->SetName(copy->Name());
                break;
            }
    if (auto* object = dynamic_cast<TFmxObject*>(ASource); object && object->Parent()) {
        auto* parentCopy = dynamic_cast<TFmxObject*>(ADuplicator->FindCopy(object->Parent()));
        if (parentCopy)
            static_cast<TFmxObject*>(copy)->SetParent(parentCopy);
        else
            ADuplicator->AddResolveParent(copy, object->Parent());
    }
    DuplicateChildren(ASource, copy, ADuplicator);
    // The copy's transformation fields came over by value; its matrices are rebuilt from them.
    if (auto* control = dynamic_cast<TControl3D*>(copy))
        control->MatrixChanged(control);
    if (ADuplicator->FDepth > 0)
        ADuplicator->FPendingHooks.emplace_back(ASource, copy);
    else if (ADuplicator->OnDuplicate)
        ADuplicator->OnDuplicate(ASource, copy, ADuplicator);
    return copy;
}

void TVantrelDuplicator::DuplicateChildren(TComponent* ASource, TComponent* AOwner,
                                           TVantrelDuplicator* ADuplicator) {
    for (int i = 0; i < ASource->ComponentCount(); ++i) {
        TComponent* child = ASource->Components(i);
        if (!ObjectAlreadyDuplicated(AOwner, ASource, child, ADuplicator)) {
            RawDuplicate(child, AOwner, ADuplicator);
            continue;
        }
        auto* copy = dynamic_cast<TComponent*>(ADuplicator->FindCopy(child));
        if (copy && copy != child)
            DuplicateChildren(child, copy, ADuplicator);
        else
            Log::d("<WARNING> [DuplicateChildren] Child component already duplicated %s.%s",
                   {child->ClassName(), child->Name()});
    }
}

bool TVantrelDuplicator::ObjectAlreadyDuplicated(TObject* AClone, TObject* ASource, TObject* AChild,
                                                 TVantrelDuplicator* ADuplicator) {
    for (const TClassFieldInfo* field : AClone->ClassType()->GetFields()) {
        if (field->Kind() != TClassFieldKind::Object || field->GetObject(ASource) != AChild)
            continue;
        TObject* own = field->GetObject(AClone);
        if (!own || own == AChild)
            continue;
        if (!ADuplicator->FindCopy(AChild))
            ADuplicator->AddObjectMap(AChild, own);
        return true;
    }
    return false;
}

void TVantrelDuplicator::HandleDuplicatedFields(TObject* AClone, TObject* ASource,
                                                TVantrelDuplicator* ADuplicator) {
    for (const TClassFieldInfo* field : AClone->ClassType()->GetFields()) {
        switch (field->Kind()) {
        case TClassFieldKind::DynArray:
            Log::d("<NOTICE> DynArray field ignored %s.%s", {AClone->ClassName(), field->Name()});
            break;
        case TClassFieldKind::Value:
        case TClassFieldKind::Event:
            field->CopyValue(AClone, ASource);
            break;
        case TClassFieldKind::Object: {
            if (field->Name() == "FOwner" || field->Name() == "FParent")
                break;
            TObject* source = field->GetObject(ASource);
            // Nothing to point at: the copy keeps what its constructor made.
            if (!source)
                break;
            // Definitions are shared; a field that owns its object never is (it would be freed twice).
            if (field->Name() == "FDef" && field->IsReference()) {
                // A mesh whose constructor made a definition of its own (a cube, a terrain) would
                // lose it here: it goes, and the mesh's hook gives the copy a clone of the source's.
                auto* made = dynamic_cast<TMeshDef*>(field->GetObject(AClone));
                field->SetObject(AClone, source);
                if (made && made != source && IsStandaloneMeshDef(made))
                    Free(made);
                break;
            }
            if (TObject* copy = ADuplicator->FindCopy(source)) {
                ADuplicator->PointAt(AClone, field, copy);
                break;
            }
            TObject* own = field->GetObject(AClone);
            if (!field->IsReference() && own && own != source &&
                !ADuplicator->ClassIgnored(field->ObjectClass()) && field->HasAssign()) {
                auto* target = dynamic_cast<TPersistent*>(own);
                auto* from = dynamic_cast<const TPersistent*>(source);
                if (target && from) {
                    target->Assign(from);
                    break;
                }
            }
            ADuplicator->AddLateResolve(source, field, AClone);
            break;
        }
        }
    }
}

} // namespace Vantrel
