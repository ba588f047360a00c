// The file chooser: a modal window built from the platform's own controls that lists a folder (its
// sub-folders first, then the files the chosen filter lets through), goes into a folder and up
// again, and picks one file or several. TOpenDialog (Platform.Forms) and TSaveDialog show it where
// no handler is installed. Filters are written as pairs of a description and its patterns,
// "Models (*.dae;*.y3d)|*.dae;*.y3d|All files (*.*)|*.*".
#pragma once

#include "platform/ui/Platform.Forms.h"
#include "platform/ui/Platform.StdCtrls.h"

#include <functional>
#include <string>
#include <vector>

namespace Platform {

// Asks the user for a file name to save to: the chooser in its save form, or the replaced handler.
class TSaveDialog : public TComponent {
    PLATFORM_CLASS(TSaveDialog, TComponent)
public:
    using THandler = std::function<bool(TSaveDialog& ADialog)>;
    explicit TSaveDialog(TComponent* AOwner) : TComponent(AOwner) {}

    std::string Title;
    std::string DefaultExt;
    std::string Filter;
    std::string InitialDir;
    // In: the name offered (a name or a path); out: the chosen path.
    std::string FileName;

    bool Execute();
    static THandler SetHandler(THandler AHandler);
};

// A list of texts of which one or (with MultiSelect) any number are selected: a click selects one
// row, Ctrl+click adds or takes away one, Shift+click the rows from the last clicked one. The
// wheel and the arrow keys scroll it; a double click or Return activates the clicked row.
class TSelectionListBox : public TListControl {
    PLATFORM_CLASS(TSelectionListBox, TListControl)
public:
    explicit TSelectionListBox(TComponent* AOwner);
    static constexpr float ItemHeight = 22.0f;

    bool MultiSelect() const { return FMultiSelect; }
    void SetMultiSelect(bool AValue) { FMultiSelect = AValue; }
    // New items, none selected, scrolled to the top.
    using TListControl::Assign;
    void Assign(std::vector<std::string> AItems);
    bool IsSelected(int AIndex) const;
    std::vector<int> SelectedIndices() const;
    void SelectOnly(int AIndex);
    // With MultiSelect: AIndex in or out of the selection; without, as SelectOnly.
    void ToggleSelected(int AIndex);
    // The row at a local height, -1 below the last.
    int IndexAt(float AY) const;
    // The row the local point of a row's middle has (for input from outside).
    float RowMiddle(int AIndex) const;
    int TopIndex() const { return FTopIndex; }
    void SetTopIndex(int AValue);
    int VisibleRows() const;

    void MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) override;
    void MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled) override;
    void KeyDown(std::uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift) override;

    TNotifyEvent OnSelectionChange;
    TNotifyEvent OnActivate;

protected:
    void Paint() override;

private:
    void SelectionChanged();
    void ScrollIntoView(int AIndex);

    std::vector<bool> FSelected;
    bool FMultiSelect = false;
    int FTopIndex = 0;
};

enum class TFileChooserMode : std::uint8_t { Open, Save };

// What a chooser asks for.
struct TFileChooserRequest {
    TFileChooserMode Mode = TFileChooserMode::Open;
    std::string Title;
    std::string Filter;
    // Added to a typed name without an extension (".dae" or "dae").
    std::string DefaultExt;
    // The folder shown first; empty: the folder of FileName, else the current folder.
    std::string InitialDir;
    std::string FileName;
    bool MultiSelect = false;
    // Open: a typed name must name an existing file (in an existing folder).
    bool FileMustExist = false;
    bool PathMustExist = false;
};

class TFileChooserForm : public TForm {
    PLATFORM_CLASS(TFileChooserForm, TForm)
public:
    explicit TFileChooserForm(TComponent* AOwner);

    // Shows the chooser modally; true with the chosen paths (absolute) when the user confirmed.
    static bool Execute(const TFileChooserRequest& ARequest, std::vector<std::string>& AFiles);

    const std::string& Folder() const { return FFolder; }
    // Shows AFolder (made absolute); a folder that cannot be listed shows empty and says so.
    void Navigate(const std::string& AFolder);
    void GoUp();
    // What OK does: a typed folder is entered, a typed pattern becomes the filter, a typed or
    // selected file is chosen (several with MultiSelect); a selected folder is entered.
    void Confirm();
    // The patterns of the chosen filter entry ("*.dae", "*").
    std::vector<std::string> Patterns() const;
    const std::vector<std::string>& Chosen() const { return FChosen; }

    TButton* UpButton() const { return FUpButton; }
    TEdit* FolderEdit() const { return FFolderEdit; }
    TSelectionListBox* List() const { return FList; }
    TEdit* NameEdit() const { return FNameEdit; }
    TComboBox* FilterBox() const { return FFilterBox; }
    TButton* OKButton() const { return FOKButton; }
    TButton* CancelButton() const { return FCancelButton; }

private:
    struct TEntry {
        std::string Name;
        bool Folder = false;
    };
    void Build(const TFileChooserRequest& ARequest);
    void Refresh();
    void Choose(std::vector<std::string> AFiles);
    void ListSelectionChanged(TObject* ASender);
    void ListActivated(TObject* ASender);
    void FilterChanged(TObject* ASender);
    void NameKeyDown(TObject* ASender, std::uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift);

    TFileChooserRequest FRequest;
    std::string FFolder;
    std::vector<TEntry> FEntries;
    // Filter entries as (description, patterns); a typed pattern comes first while it is chosen.
    std::vector<std::pair<std::string, std::vector<std::string>>> FFilters;
    std::vector<std::string> FChosen;
    TButton* FUpButton = nullptr;
    TEdit* FFolderEdit = nullptr;
    TSelectionListBox* FList = nullptr;
    TEdit* FNameEdit = nullptr;
    TComboBox* FFilterBox = nullptr;
    TButton* FOKButton = nullptr;
    TButton* FCancelButton = nullptr;
};

// Whether a file name matches a pattern of * and ? (letters compared without case).
bool MatchesFilePattern(const std::string& AName, const std::string& APattern);

} // namespace Platform
