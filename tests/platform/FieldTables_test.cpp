// Field tables: what a deep copy of a component tree reads and writes, field by field.
#include "platform/scene3d/Platform.Controls3D.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

using namespace Platform;

namespace {

// Declares a field of each kind a copier must tell apart: a plain value, a dynamic array, an owned
// object, a reference and an event. The rest of its table comes from its ancestors.
class TPart : public TDummy {
    PLATFORM_CLASS(TPart, TDummy)
    PLATFORM_FIELDS(PLATFORM_FIELD(FWeight), PLATFORM_FIELD(FNumbers), PLATFORM_FIELD(FOffset),
                    PLATFORM_REF_FIELD(FBuddy), PLATFORM_FIELD(OnPing))
public:
    explicit TPart(TComponent* AOwner) : TDummy(AOwner) {}

    float FWeight = 0;
    std::vector<int> FNumbers;
    // Made together with the part, so a new instance already has an object of its own that Assign
    // can fill.
    TObjectPtr<TPosition3D> FOffset = CreateOwned<TPosition3D>();
    // Points at another part without owning it, hence the reference entry in the table: a copy
    // must be pointed at the buddy's copy, not at the buddy.
    TPart* FBuddy = nullptr;
    TNotifyEvent OnPing;
};

PLATFORM_IMPLEMENT_CLASS(TPart, "Tests.FieldTables") {}

// A deep copy the way the tables are meant to be walked: a new instance of the source's own
// class, values copied, owned persistent objects filled through Assign, references pointed at
// the copies (once those exist), then the owned components and the parent links.
class TCopier {
public:
    // Copies one component and, through recursion, all it owns. The result is complete only after
    // Finish, since references and parent links may lead to components that have no copy yet.
    TComponent* Copy(TComponent* ASource, TComponent* AOwner) {
        auto* copy = static_cast<TComponent*>(CreateInstance(ASource->ClassType(), AOwner));
        // Entered before the owned components are copied; Finish finds the target of each
        // reference and parent link through this map.
        FMap[ASource] = copy;
        for (const TClassFieldInfo* field : ASource->ClassType()->GetFields()) {
            // CopyValue is for the other kinds only; on an object field it throws EPropertyError,
            // as the test below checks.
            if (field->Kind() != TClassFieldKind::Object) {
                field->CopyValue(copy, ASource);
                continue;
            }
            TObject* source = field->GetObject(ASource);
            TObject* own = field->GetObject(copy);
            // Nothing to copy, so the field of the copy keeps what its constructor gave it.
            if (!source)
                continue;
            // Contents are assigned only when the field owns its object and the copy has a
            // separate one to receive them. Everything else waits for Finish: references, and
            // owned objects that cannot be assigned or have no counterpart in the copy.
            if (!field->IsReference() && field->HasAssign() && own && own != source)
                static_cast<TPersistent*>(own)->Assign(static_cast<TPersistent*>(source));
            else
                FLate.emplace_back(source, field, copy);
        }
        // This follows ownership, not parents: in the test below Right is owned by Root though its
        // parent is Left. The parent links are restored separately in Finish.
        for (int i = 0; i < ASource->ComponentCount(); ++i)
            Copy(ASource->Components(i), copy);
        return copy;
    }
    // Call it once, after the outermost Copy has returned, when every component of the tree is in
    // the map.
    void Finish() {
        // A target outside the copied tree has no entry, so that field stays as the constructor
        // left it and does not point back into the original.
        for (auto& [source, field, copy] : FLate)
            if (auto it = FMap.find(source); it != FMap.end())
                field->SetObject(copy, it->second);
        // Components that are no TFmxObject have no parent and are passed over. So is one whose
        // parent was not copied, which leaves the top of a copied branch without a parent.
        for (auto [source, copy] : FMap)
            if (auto* object = dynamic_cast<const TFmxObject*>(source); object && object->Parent())
                if (auto it = FMap.find(object->Parent()); it != FMap.end())
                    static_cast<TFmxObject*>(copy)->SetParent(static_cast<TFmxObject*>(it->second));
    }
    // From each source to its copy, owning neither; public so that a test can look up the copy of
    // a given component.
    std::map<const TObject*, TObject*> FMap;

private:
    // The object the source's field points at, the field, and the copy whose field is still to be
    // set.
    std::vector<std::tuple<TObject*, const TClassFieldInfo*, TObject*>> FLate;
};

} // namespace

TEST(FieldTables, ListTheFieldsOfEachClassAncestorsFirstWithTheirKinds) {
    const TClassInfo* info = TPart::StaticClass();
    const std::vector<const TClassFieldInfo*> fields = info->GetFields();
    ASSERT_FALSE(fields.empty());
    EXPECT_EQ(fields.front()->Name(), "FName") << "the component's fields come first";
    // Just the five entries of TPart's own table; GetFields puts those of the ancestors before
    // them.
    EXPECT_EQ(info->DeclaredFields().size(), 5u);
    struct TCase {
        const char* Name;
        TClassFieldKind Kind;
        bool Reference;
        bool HasAssign;
    };
    // FBuddy can be assigned and yet is a reference, so HasAssign alone does not tell a copier to
    // copy contents: it has to ask IsReference too. The last four entries are inherited, which
    // shows that FindField searches the ancestors as well.
    const TCase cases[] = {
        {"FWeight", TClassFieldKind::Value, false, false},
        {"FNumbers", TClassFieldKind::DynArray, false, false},
        {"FOffset", TClassFieldKind::Object, false, true},
        {"FBuddy", TClassFieldKind::Object, true, true},
        {"OnPing", TClassFieldKind::Event, false, false},
        {"FPosition", TClassFieldKind::Object, false, true},
        {"FLocalMatrix", TClassFieldKind::Value, false, false},
        {"FStyleName", TClassFieldKind::Value, false, false},
        {"FTagObject", TClassFieldKind::Object, true, false},
    };
    for (const TCase& c : cases) {
        const TClassFieldInfo* field = info->FindField(c.Name);
        ASSERT_NE(field, nullptr) << c.Name;
        EXPECT_EQ(field->Kind(), c.Kind) << c.Name;
        EXPECT_EQ(field->IsReference(), c.Reference) << c.Name;
        EXPECT_EQ(field->HasAssign(), c.HasAssign) << c.Name;
    }
    EXPECT_EQ(info->FindField("FOffset")->ObjectClass(), TPosition3D::StaticClass());
    EXPECT_EQ(info->FindField("FParent"), nullptr) << "structural links are not listed";
    EXPECT_EQ(TCamera::StaticClass()->FindField("FTarget")->ObjectClass(), TControl3D::StaticClass());
    EXPECT_TRUE(TDummy::StaticClass()->DeclaredFields().empty()) << "a class without a table inherits one";

    auto part = CreateOwned<TPart>(nullptr);
    const TClassFieldInfo* weight = info->FindField("FWeight");
    // Ref gives access to the field itself, so writing through it changes the part. The type must
    // match exactly: asking for a double where a float is stored throws.
    weight->Ref<float>(part.get()) = 2.5f;
    EXPECT_EQ(part->FWeight, 2.5f);
    EXPECT_THROW(weight->Ref<double>(part.get()), EInvalidCast);
    EXPECT_THROW(info->FindField("FBuddy")->SetObject(part.get(), part->FOffset.get()), EPropertyError)
        << "a position is no part";
    // Copying the pointer of an owned object would give it two owners, so the call is refused.
    EXPECT_THROW(info->FindField("FOffset")->CopyValue(part.get(), part.get()), EPropertyError);
    // An owning field frees what it held when given another object.
    info->FindField("FOffset")->SetObject(part.get(), Create<TPosition3D>(TPoint3D{1, 2, 3}));
    EXPECT_EQ(part->FOffset->DefaultValue(), (TPoint3D{1, 2, 3}));
}

// Root owns Left and Right, while the parents form a chain from Root to Left to Right. Ownership
// and parenthood differ on purpose, so that a copier confusing the two would fail.
TEST(FieldTables, ACopyOfATreeEqualsTheOriginalAndSharesNothingOwned) {
    auto owner = CreateOwned<TComponent>(nullptr);
    auto* root = Create<TPart>(owner.get());
    root->SetName("Root");
    auto* left = Create<TPart>(root);
    left->SetName("Left");
    left->SetParent(root);
    auto* right = Create<TPart>(root);
    right->SetName("Right");
    right->SetParent(left);
    int pings = 0;
    root->OnPing = [&](TObject*) { ++pings; };
    root->FWeight = 1.5f;
    left->FNumbers = {3, 1, 4};
    left->FBuddy = right; // copied after the field is walked
    // The opposite case to Left's buddy: Root already has its copy when this field is walked.
    right->FBuddy = root;
    right->FOffset->SetPoint({7, 8, 9});
    root->Position()->SetPoint({1, 2, 3});
    left->RotationAngle()->SetY(30);
    right->Scale()->SetPoint({2, 2, 2});
    right->SetOpacity(0.5f);

    TCopier copier;
    // A separate owner keeps the copy alive when the original tree is freed at the end.
    auto copyOwner = CreateOwned<TComponent>(nullptr);
    auto* copy = static_cast<TPart*>(copier.Copy(root, copyOwner.get()));
    copier.Finish();

    auto* leftCopy = static_cast<TPart*>(copier.FMap.at(left));
    auto* rightCopy = static_cast<TPart*>(copier.FMap.at(right));
    EXPECT_EQ(copy->Name(), "Root");
    EXPECT_EQ(leftCopy->Parent(), copy);
    EXPECT_EQ(rightCopy->Parent(), leftCopy);
    EXPECT_EQ(copy->FWeight, 1.5f);
    EXPECT_EQ(leftCopy->FNumbers, (std::vector<int>{3, 1, 4}));
    EXPECT_EQ(leftCopy->FBuddy, rightCopy) << "a reference to a later copy is resolved late";
    EXPECT_EQ(rightCopy->FBuddy, copy);
    EXPECT_EQ(rightCopy->FOffset->Point(), (TPoint3D{7, 8, 9}));
    EXPECT_EQ(rightCopy->Opacity(), 0.5f);
    // The copied handler still refers to the same counter, so calling it through the copy raises
    // pings from 0 to 1.
    copy->OnPing(copy);
    EXPECT_EQ(pings, 1) << "events are copied as they are";
    for (const auto& [source, target] : copier.FMap) {
        // The cast holds because each component in this tree is a TPart.
        const auto* original = static_cast<const TControl3D*>(source);
        const auto* copied = static_cast<const TControl3D*>(target);
        // An absolute matrix combines a control's own position, rotation and scale with those of
        // its parents, so equal matrices confirm both the copied values and the links.
        EXPECT_EQ(copied->AbsoluteMatrix(), original->AbsoluteMatrix()) << original->Name();
        for (const TClassFieldInfo* field : source->ClassType()->GetFields()) {
            // References may lead anywhere, and an empty field has nothing to share, so only owned
            // objects that exist are compared.
            if (field->Kind() == TClassFieldKind::Object && !field->IsReference() &&
                field->GetObject(source)) {
                EXPECT_NE(field->GetObject(target), field->GetObject(source))
                    << original->Name() << "." << field->Name() << " is shared";
            }
        }
    }
    // The copy lives on its own.
    const TMatrix3D before = rightCopy->AbsoluteMatrix();
    // Frees all the originals; from here on root, left, right and the map's keys must not be
    // followed. Recalculating then gives the same matrix only if the copy's parents and transforms
    // are its own.
    owner.reset();
    rightCopy->RecalcAbsolute();
    EXPECT_EQ(rightCopy->AbsoluteMatrix(), before);
}
