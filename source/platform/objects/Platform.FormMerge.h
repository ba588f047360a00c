// Three-way merge of form files by component and property, not by line: what a version-control
// merge driver for form files does.
//
// Components are matched by their name path (a component's name under its parent's), the members of
// a component by name; a component one side renamed or moved under another parent, which the other
// side holds where the base has it, is matched with it there: a component of the same class that
// only that side holds, under another name and as like the base's as no other (at least half of
// its members but the name, and of its children's names, the same), or under its own name beneath
// another parent (which that side may have added; it is added as that side has it). The other
// side's changes then follow it. a member's value is merged whole. A change on one side is taken; the same
// change on both sides is taken once. Conflicts: a member changed differently on both sides (one of
// them may have left it out), a component removed on one side and changed on the other, a component
// added on both sides under one name with different contents, and a name that the merged form holds
// twice (names are unique in a form).
//
// Order: a container keeps the order of the side that reordered it (ours when both or neither
// did). What only the other side holds goes after the member or component it follows there; where
// both sides added components at one place, they stand by name (byte order), each side's own in
// its order, so merging either branch into the other gives the same text. "Class" and "Name" stay
// first and "Children" last.
//
// The text is the indented form-file layout (IndentedFormText). A conflict is marked where it
// stands, on lines of their own, as version control marks them:
//     <<<<<<< ours: Cube1.Width
//       "Width": 3,
//     =======
//       "Width": 4,
//     >>>>>>> theirs: Cube1.Width
// Keeping one side's lines (and deleting the marker lines) leaves valid JSON: where the conflict
// ends a list or an object, the line before it stands in both sides, with the comma each needs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Platform {

struct TFormMergeResult {
    // The merged form, in the indented layout, its conflicts marked.
    std::string Text;
    // One line each, in the order they stand: "Cube1.Width: changed on both sides (ours 3, theirs 4)".
    std::vector<std::string> Conflicts;
    // With conflicts: the merged form with every conflict resolved to our side, and to theirs (what
    // keeping one side's lines of each gives), in the indented layout; else empty.
    std::string OursKept;
    std::string TheirsKept;
};

// ABase may be empty (the file was added on both sides). Raises EReadError ("Invalid form file: ...")
// for a text that is no JSON object.
TFormMergeResult MergeFormTexts(std::string_view ABase, std::string_view AOurs, std::string_view ATheirs);

// Whether AText holds a conflict's marker line (a line beginning with "<<<<<<< ", "=======" alone or
// ">>>>>>> "); the 1-based number of the first, else 0.
int ConflictMarkerLine(std::string_view AText);

} // namespace Platform
