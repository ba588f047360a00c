// Form files merged by component and property: what each side changed is kept, conflicts are named
// one a line and marked where a person resolves them, and either side of each mark leaves JSON.
#include "platform/objects/Platform.FormMerge.h"
#include "platform/objects/Platform.Json.h"
#include "platform/objects/Platform.Streaming.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace Platform;

namespace {

// Compact JSON in the saved layout.
std::string Saved(const std::string& ACompact) {
    return IndentedFormText(*ParseFormText(ACompact));
}

// A scene with a viewport of three components; AExtra goes after the last one, AWidth is Cube1's.
std::string Scene(const std::string& AExtra = "", const std::string& AWidth = "2",
                  const std::string& ABox2 = R"J({"Class":"TVantrelCube","Name":"Box2","Depth":3})J") {
    return Saved(R"J({"Class":"TGameForm","Name":"GameForm","Caption":"Merge","Children":[)J"
                 R"J({"Class":"TVantrelViewport","Name":"Viewport1","Align":"Client","Children":[)J"
                 R"J({"Class":"TVantrelCamera","Name":"Camera1"},)J"
                 R"J({"Class":"TVantrelCube","Name":"Cube1","Width":)J" +
                 AWidth + "}" + (ABox2.empty() ? "" : "," + ABox2) + AExtra + "]}]}");
}

// The text with each conflict resolved to one side: the other side's lines and the marker lines go.
std::string Resolved(const std::string& AText, bool AOurs) {
    std::istringstream in(AText);
    std::string out;
    enum { Outside, InOurs, InTheirs } where = Outside;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("<<<<<<< ")) {
            where = InOurs;
        } else if (line == "=======") {
            where = InTheirs;
        } else if (line.starts_with(">>>>>>> ")) {
            where = Outside;
        } else if (where == Outside || (where == InOurs) == AOurs) {
            out += line + "\n";
        }
    }
    return out;
}

// A member's compact text in the component named AName of a form text.
std::string MemberOf(const std::string& AForm, const std::string& AName, const std::string& AMember) {
    const auto find = [&](const auto& ASelf, const TJSONObject& AObject) -> std::string {
        if (const auto* name = AObject.GetValue<TJSONString>("Name"); name && name->Text() == AName) {
            const TJSONValue* value = AObject.GetValue(AMember);
            return value ? value->ToJSON() : "(none)";
        }
        if (const auto* children = AObject.GetValue<TJSONArray>("Children"))
            for (const auto& child : *children)
                if (const auto* object = dynamic_cast<const TJSONObject*>(child.get()))
                    if (std::string found = ASelf(ASelf, *object); !found.empty())
                        return found;
        return "";
    };
    return find(find, *ParseFormText(AForm));
}

std::vector<std::string> Names(const std::string& AForm, const std::string& AParent) {
    std::vector<std::string> names;
    const std::string children = MemberOf(AForm, AParent, "Children");
    const auto list = TJSONValue::Parse(children);
    for (const auto& child : static_cast<const TJSONArray&>(*list))
        names.push_back(static_cast<const TJSONObject&>(*child).GetValue<TJSONString>("Name")->Text());
    return names;
}

const std::string BoxA = R"J(,{"Class":"TVantrelCube","Name":"BoxA","Position":{"Point":"(2,0,0)"}})J";
const std::string BoxB = R"J(,{"Class":"TVantrelCube","Name":"BoxB","Position":{"Point":"(-2,0,0)"}})J";

} // namespace

// Two branches that each add a box at the end of one list: both kept, by name, whichever branch is
// merged into which; a form merged with itself is itself.
TEST(FormMerge, ComponentsAddedOnBothSidesAreBothKeptInOneOrder) {
    const std::string base = Scene();
    const TFormMergeResult merged = MergeFormTexts(base, Scene(BoxB), Scene(BoxA));
    EXPECT_TRUE(merged.Conflicts.empty());
    EXPECT_EQ(merged.Text, Scene(BoxA + BoxB));
    EXPECT_EQ(MergeFormTexts(base, Scene(BoxA), Scene(BoxB)).Text, merged.Text);
    EXPECT_EQ(Names(merged.Text, "Viewport1"),
              (std::vector<std::string>{"Camera1", "Cube1", "Box2", "BoxA", "BoxB"}));

    // Each side's own run keeps its order; a change beside it is taken.
    const std::string both = BoxB + R"J(,{"Class":"TDummy","Name":"Aim"})J";
    const TFormMergeResult runs = MergeFormTexts(base, Scene(both), Scene(BoxA, "5"));
    EXPECT_TRUE(runs.Conflicts.empty());
    EXPECT_EQ(Names(runs.Text, "Viewport1"),
              (std::vector<std::string>{"Camera1", "Cube1", "Box2", "BoxA", "BoxB", "Aim"}));
    EXPECT_EQ(MemberOf(runs.Text, "Cube1", "Width"), "5");

    EXPECT_EQ(MergeFormTexts(base, base, base).Text, base);
    // A file both sides added: what they agree on merges, the rest conflicts.
    EXPECT_EQ(MergeFormTexts("", base, base).Text, base);
}

// Each side's change to its own properties is taken; removing a component one side left alone
// removes it; a component one side moved under another keeps the other side's change elsewhere.
TEST(FormMerge, ChangesOnOneSideAreTaken) {
    const std::string base = Scene();
    const std::string ours = Scene("", "7");
    const std::string theirs = Scene("", "2", "");
    const TFormMergeResult merged = MergeFormTexts(base, ours, theirs);
    EXPECT_TRUE(merged.Conflicts.empty());
    EXPECT_EQ(merged.Text, Scene("", "7", ""));

    // The same change on both sides is taken once; a caption on one side and a width on the other.
    std::string captioned = Scene();
    captioned.replace(captioned.find("\"Merge\""), 7, "\"Merged\"");
    const TFormMergeResult two = MergeFormTexts(base, ours, captioned);
    EXPECT_TRUE(two.Conflicts.empty());
    EXPECT_EQ(MemberOf(two.Text, "GameForm", "Caption"), "\"Merged\"");
    EXPECT_EQ(MemberOf(two.Text, "Cube1", "Width"), "7");
    EXPECT_EQ(MergeFormTexts(base, ours, ours).Text, ours);
}

// The conflicts, each named on its line and marked in the text; keeping either side of every mark
// gives JSON holding that side's value.
TEST(FormMerge, ConflictsAreNamedAndMarkedWhereEitherSideLeavesJson) {
    const std::string base = Scene();
    struct TCase {
        const char* Name;
        std::string Ours, Theirs;
        std::vector<std::string> Conflicts;
    };
    const std::string box2Wide = R"J({"Class":"TVantrelCube","Name":"Box2","Depth":3,"Width":9})J";
    const std::string box2Moved =
        R"J({"Class":"TVantrelCube","Name":"Box2","Depth":3,"Position":{"Point":"(1,0,0)"}})J";
    const TCase cases[] = {
        {"property",
         Scene("", "3"),
         Scene("", "4"),
         {"Cube1.Width: changed on both sides (ours 3, theirs 4)"}},
        {"removed and changed",
         Scene("", "2", ""),
         Scene("", "2", box2Wide),
         {"Box2 in Viewport1: removed on ours, changed on theirs"}},
        {"changed and removed",
         Scene("", "2", box2Wide),
         Scene("", "2", ""),
         {"Box2 in Viewport1: changed on ours, removed on theirs"}},
        {"one name added twice",
         Scene(BoxA),
         Scene(R"J(,{"Class":"TVantrelLight","Name":"BoxA"})J"),
         {"BoxA in Viewport1: added on both sides, with different contents"}},
        {"one name in two places",
         Saved(R"J({"Class":"TGameForm","Name":"GameForm","Caption":"Merge","Children":[)J"
               R"J({"Class":"TTimer","Name":"BoxA"},)J"
               R"J({"Class":"TVantrelViewport","Name":"Viewport1","Align":"Client","Children":[)J"
               R"J({"Class":"TVantrelCamera","Name":"Camera1"},)J"
               R"J({"Class":"TVantrelCube","Name":"Cube1","Width":2},)J"
               R"J({"Class":"TVantrelCube","Name":"Box2","Depth":3}]}]})J"),
         Scene(BoxA),
         {"BoxA in Viewport1: a second component named BoxA (the other stands in GameForm)"}},
        {"two at once, one at an object's end",
         Scene("", "3", R"J({"Class":"TVantrelCube","Name":"Box2"})J"),
         Scene("", "4", R"J({"Class":"TVantrelCube","Name":"Box2","Depth":4})J"),
         {"Cube1.Width: changed on both sides (ours 3, theirs 4)",
          "Box2.Depth: changed on both sides (ours left out, theirs 4)"}},
        {"different properties", Scene("", "2", box2Wide), Scene("", "2", box2Moved), {}},
    };
    for (const TCase& c : cases) {
        const TFormMergeResult merged = MergeFormTexts(base, c.Ours, c.Theirs);
        EXPECT_EQ(merged.Conflicts, c.Conflicts) << c.Name;
        if (c.Conflicts.empty())
            continue;
        EXPECT_GT(ConflictMarkerLine(merged.Text), 0) << c.Name;
        EXPECT_THROW(ParseFormText(merged.Text), EReadError) << c.Name;
        for (const bool ours : {true, false}) {
            const std::string resolved = Resolved(merged.Text, ours);
            std::string error;
            try {
                ParseFormText(resolved);
            } catch (const Exception& e) {
                error = e.Message();
            }
            EXPECT_EQ(error, "") << c.Name << (ours ? ", ours" : ", theirs") << "\n" << merged.Text;
            EXPECT_EQ(ConflictMarkerLine(resolved), 0);
            // What the merge says each side's resolution is (a tool reads it for what would break).
            EXPECT_EQ(Saved(resolved), ours ? merged.OursKept : merged.TheirsKept) << c.Name;
        }
    }
    // The property's resolutions hold each side's value.
    const TFormMergeResult width = MergeFormTexts(base, Scene("", "3"), Scene("", "4"));
    // The member before it ends its object too: it stands on both sides, with a comma where a
    // side keeps one after it.
    EXPECT_NE(width.Text.find("<<<<<<< ours: Cube1.Width: changed on both sides (ours 3, theirs 4)\n"
                              "     \"Name\": \"Cube1\",\n     \"Width\": 3\n=======\n"
                              "     \"Name\": \"Cube1\",\n     \"Width\": 4\n>>>>>>> theirs: "),
              std::string::npos)
        << width.Text;
    EXPECT_EQ(Resolved(width.Text, true), Scene("", "3"));
    EXPECT_EQ(Resolved(width.Text, false), Scene("", "4"));
    // The removed box at the end of its list: one side keeps it, the other leaves the list whole.
    const TFormMergeResult removed = MergeFormTexts(base, Scene("", "2", ""), Scene("", "2", box2Wide));
    EXPECT_EQ(Resolved(removed.Text, true), Scene("", "2", ""));
    EXPECT_EQ(Resolved(removed.Text, false), Scene("", "2", box2Wide));
}

// A text that is no form is refused as the reader refuses it; the marker lines are found where a
// line begins with them.
TEST(FormMerge, WhatIsNoFormIsRefusedAndMarkersAreFoundAtALinesStart) {
    EXPECT_THROW(MergeFormTexts(Scene(), "{\"Class\": ", Scene()), EReadError);
    EXPECT_THROW(MergeFormTexts(Scene(), Scene(), "[1]"), EReadError);
    EXPECT_EQ(ConflictMarkerLine("{\n<<<<<<< ours\n}"), 2);
    EXPECT_EQ(ConflictMarkerLine("{\r\n \"a\": 1\r\n=======\r\n}"), 3);
    EXPECT_EQ(ConflictMarkerLine("{\"Caption\": \"<<<<<<< not a marker\"}"), 0);
    std::string error;
    try {
        ParseFormText("{\n<<<<<<< ours: x\n \"a\": 1\n=======\n \"a\": 2\n>>>>>>> theirs: x\n}\n");
    } catch (const EReadError& e) {
        error = e.Message();
    }
    EXPECT_EQ(error,
              "Invalid form file: an unresolved merge conflict at line 2: keep one side's lines between "
              "<<<<<<< and >>>>>>> and delete the marker lines");
}

namespace {

// A form whose viewport holds AChildren (compact JSON, comma-separated), in the saved layout.
std::string ViewportOf(const std::string& AChildren) {
    return Saved(R"J({"Class":"TGameForm","Name":"GameForm","Children":[)J"
                 R"J({"Class":"TVantrelViewport","Name":"Viewport1","Children":[)J" +
                 AChildren + "]}]}");
}

const std::string Camera = R"J({"Class":"TVantrelCamera","Name":"Camera1"})J";
std::string Cube(const std::string& AName, const std::string& AWidth = "2") {
    return R"J({"Class":"TVantrelCube","Name":")J" + AName + R"J(","Width":)J" + AWidth +
           R"J(,"Position":{"Point":"(0,0,0)"}})J";
}
std::string Box(const std::string& AName, const std::string& ADepth = "3") {
    return R"J({"Class":"TVantrelCube","Name":")J" + AName + R"J(","Depth":)J" + ADepth +
           R"J(,"Position":{"Point":"(1,0,0)"}})J";
}
std::string Group(const std::string& AName, const std::string& AChildren) {
    return R"J({"Class":"TDummy","Name":")J" + AName + R"J(","Children":[)J" + AChildren + "]}";
}

} // namespace

// A component one side renamed, or moved into a group (new or not), while the other side changed
// it: the change follows it, and the merge is clean whichever side is ours. A component removed
// with another of its class added that is not like it, and two different renames, stay conflicts.
TEST(FormMerge, RenamesAndMovesAreFollowed) {
    const std::string base = ViewportOf(Camera + "," + Cube("Cube1") + "," + Box("Box2"));
    struct TCase {
        const char* Name;
        std::string Changed; // renamed or moved
        std::string Edited;  // the other side
        std::vector<std::string> Conflicts;
        // Expected where the merge is clean: the children of each component named.
        std::vector<std::pair<std::string, std::vector<std::string>>> Lists;
        // A member of a component and its compact value.
        std::vector<std::tuple<std::string, std::string, std::string>> Members;
    };
    const TCase cases[] = {
        {"renamed",
         ViewportOf(Camera + "," + Cube("Hero") + "," + Box("Box2")),
         ViewportOf(Camera + "," + Cube("Cube1", "5") + "," + Box("Box2")),
         {},
         {{"Viewport1", {"Camera1", "Hero", "Box2"}}},
         {{"Hero", "Width", "5"}}},
        {"renamed, changed as well",
         ViewportOf(Camera + "," + Cube("Hero", "7") + "," + Box("Box2")),
         ViewportOf(Camera + "," + Cube("Cube1") + "," + Box("Box2", "4")),
         {},
         {{"Viewport1", {"Camera1", "Hero", "Box2"}}},
         {{"Hero", "Width", "7"}, {"Box2", "Depth", "4"}}},
        {"moved into a new group",
         ViewportOf(Camera + "," + Cube("Cube1") + "," + Group("Group1", Box("Box2"))),
         ViewportOf(Camera + "," + Cube("Cube1") + "," + Box("Box2", "4")),
         {},
         {{"Viewport1", {"Camera1", "Cube1", "Group1"}}, {"Group1", {"Box2"}}},
         {{"Box2", "Depth", "4"}}},
        {"moved into a group of two new ones, renamed",
         ViewportOf(Camera + "," + Cube("Cube1") + "," + Group("Outer", Group("Inner", Box("Crate")))),
         ViewportOf(Camera + "," + Cube("Cube1") + "," + Box("Box2", "4")),
         {},
         {{"Viewport1", {"Camera1", "Cube1", "Outer"}}, {"Outer", {"Inner"}}, {"Inner", {"Crate"}}},
         {{"Crate", "Depth", "4"}}},
        {"moved under another component",
         ViewportOf(Camera + "," +
                    R"J({"Class":"TVantrelCube","Name":"Cube1","Width":2,)J"
                    R"J("Position":{"Point":"(0,0,0)"},"Children":[)J" +
                    Box("Box2") + "]}"),
         ViewportOf(Camera + "," + Cube("Cube1", "5") + "," + Box("Box2", "4")),
         {},
         {{"Viewport1", {"Camera1", "Cube1"}}, {"Cube1", {"Box2"}}},
         {{"Box2", "Depth", "4"}, {"Cube1", "Width", "5"}}},
        {"removed, another added",
         ViewportOf(Camera + "," + Cube("Cube1") +
                    R"J(,{"Class":"TVantrelCube","Name":"Other","Depth":9,"Position":{"Point":"(5,5,5)"}})J"),
         ViewportOf(Camera + "," + Cube("Cube1") + "," + Box("Box2", "4")),
         {"Box2 in Viewport1: removed on ours, changed on theirs"},
         {},
         {}},
        {"renamed on both sides",
         ViewportOf(Camera + "," + Cube("Hero") + "," + Box("Box2")),
         ViewportOf(Camera + "," + Cube("Player") + "," + Box("Box2")),
         {"Hero.Name: changed on both sides (ours \"Hero\", theirs \"Player\")"},
         {},
         {}},
    };
    for (const TCase& c : cases)
        for (const bool changedIsOurs : {true, false}) {
            const std::string& ours = changedIsOurs ? c.Changed : c.Edited;
            const std::string& theirs = changedIsOurs ? c.Edited : c.Changed;
            const TFormMergeResult merged = MergeFormTexts(base, ours, theirs);
            const std::string label = std::string(c.Name) + (changedIsOurs ? ", ours" : ", theirs");
            if (!c.Conflicts.empty()) {
                // The labels name the component as ours calls it.
                if (changedIsOurs)
                    EXPECT_EQ(merged.Conflicts, c.Conflicts) << label << "\n" << merged.Text;
                else
                    EXPECT_EQ(merged.Conflicts.size(), c.Conflicts.size()) << label << "\n" << merged.Text;
                continue;
            }
            EXPECT_EQ(merged.Conflicts, std::vector<std::string>{}) << label << "\n" << merged.Text;
            for (const auto& [parent, names] : c.Lists)
                EXPECT_EQ(Names(merged.Text, parent), names) << label << ": " << parent << "\n"
                                                             << merged.Text;
            for (const auto& [component, member, value] : c.Members)
                EXPECT_EQ(MemberOf(merged.Text, component, member), value)
                    << label << ": " << component << "." << member << "\n"
                    << merged.Text;
        }
    // A group renamed: its children stay its own (they did not move), and a change to one follows.
    const TFormMergeResult group =
        MergeFormTexts(ViewportOf(Camera + "," + Group("Group1", Box("Box2"))),
                       ViewportOf(Camera + "," + Group("Props", Box("Box2"))),
                       ViewportOf(Camera + "," + Group("Group1", Box("Box2", "4"))));
    EXPECT_EQ(group.Conflicts, std::vector<std::string>{}) << group.Text;
    EXPECT_EQ(Names(group.Text, "Viewport1"), (std::vector<std::string>{"Camera1", "Props"})) << group.Text;
    EXPECT_EQ(Names(group.Text, "Props"), std::vector<std::string>{"Box2"}) << group.Text;
    EXPECT_EQ(MemberOf(group.Text, "Box2", "Depth"), "4");
}
