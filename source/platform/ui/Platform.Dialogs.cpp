/*
 * Runs a modal file chooser and the selectable list inside it. A save dialog hands itself to an
 * installed handler, or else copies its fields into a request that the chooser form answers. Each
 * change of folder or filter goes through Refresh, which rebuilds FEntries and the list rows
 * together, so a row number is also an index into FEntries. The OK button, Return and a double
 * click all meet in Confirm, which changes the view, shows a message, does nothing or stores the
 * chosen paths and closes the form with mrOk.
 */
#include "platform/ui/Platform.Dialogs.h"

#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <utility>

namespace Platform {

namespace fs = std::filesystem;

namespace {

constexpr TAlphaColor ListFrameColor = 0xFFADADAD;
constexpr TAlphaColor ListFieldColor = 0xFFFFFFFF;
constexpr TAlphaColor ListSelectionColor = 0xFF0078D7;
constexpr TAlphaColor ListTextColor = 0xFF000000;
constexpr int WheelRows = 3;
// Refresh skips names that begin with a dot, so no real entry can be mistaken for this one when
// Confirm compares names.
constexpr const char* UpEntry = "..";

// The static is built on first use, so a handler can be installed even while other globals are
// still being initialised. The reference lets SetHandler replace it in place.
TSaveDialog::THandler& SaveDialogHandler() {
    static TSaveDialog::THandler handler;
    return handler;
}

std::string Lowered(std::string AText) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // plain char can give for bytes above 127.
    std::transform(AText.begin(), AText.end(), AText.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return AText;
}

// On a mismatch the last * takes one more character and matching resumes behind it. "ab.dae"
// against "*.dae": the star first takes nothing, then "a", then "ab", after which ".dae" matches
// to the end.
bool MatchFrom(const std::string& AName, std::size_t AAt, const std::string& APattern, std::size_t APat) {
    // Iterative * with one back-track point: linear enough for file names.
    std::size_t star = std::string::npos, starAt = 0;
    while (AAt < AName.size()) {
        if (APat < APattern.size() && (APattern[APat] == '?' || APattern[APat] == AName[AAt])) {
            ++AAt;
            ++APat;
        } else if (APat < APattern.size() && APattern[APat] == '*') {
            star = APat++;
            starAt = AAt;
        } else if (star != std::string::npos) {
            APat = star + 1;
            AAt = ++starAt;
        } else {
            return false;
        }
    }
    // Stars left over match nothing, so "a*" accepts "a"; any other leftover means the name was
    // too short.
    while (APat < APattern.size() && APattern[APat] == '*')
        ++APat;
    return APat == APattern.size();
}

// "a|b|c|d" as the pairs (a, [b]), (c, [d]); patterns are split at ';'.
std::vector<std::pair<std::string, std::vector<std::string>>> ParseFilter(const std::string& AFilter) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t bar = AFilter.find('|');; bar = AFilter.find('|', start)) {
        parts.push_back(AFilter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    std::vector<std::pair<std::string, std::vector<std::string>>> filters;
    // A description without a partner is dropped. An empty filter yields one empty part and so no
    // pairs, which Build takes as the sign to use its defaults.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::vector<std::string> patterns;
        std::size_t from = 0;
        const std::string& list = parts[i + 1];
        // A missing ';' is clamped to the list's length, so the last pattern needs no special
        // case. For "*.dae;*.y3d", from runs 0, 6, 12 and 12 ends the loop, the length being 11.
        while (from <= list.size()) {
            const std::size_t semi = std::min(list.find(';', from), list.size());
            const std::string pattern = Trim(list.substr(from, semi - from));
            // "*.*" becomes "*" because this matcher would otherwise demand a dot and hide files
            // without an extension.
            if (!pattern.empty())
                patterns.push_back(pattern == "*.*" ? "*" : pattern);
            from = semi + 1;
        }
        if (!patterns.empty())
            filters.emplace_back(parts[i], std::move(patterns));
    }
    return filters;
}

bool HasWildcard(const std::string& AText) {
    return AText.find_first_of("*?") != std::string::npos;
}

// A control of AForm in AParent, aligned, with its size across the alignment and margins of 4.
template <class T> T* Placed(TForm* AForm, TFmxObject* AParent, TAlignLayout AAlign, float ASize) {
    T* control = Create<T>(AForm);
    control->SetParent(AParent);
    // Left and Right use ASize as a width; the other alignments, Client included, use it as a
    // height.
    if (AAlign == TAlignLayout::Left || AAlign == TAlignLayout::Right)
        control->SetWidth(ASize);
    else
        control->SetHeight(ASize);
    control->Margins()->SetAll(4, 4, 4, 4);
    control->SetAlign(AAlign);
    return control;
}

// Accepts both spellings: "dae" becomes ".dae", ".dae" stays, and an empty extension stays empty
// rather than becoming a lone dot.
std::string WithDot(const std::string& AExt) {
    return AExt.empty() || AExt.front() == '.' ? AExt : "." + AExt;
}

} // namespace

bool MatchesFilePattern(const std::string& AName, const std::string& APattern) {
    return MatchFrom(Lowered(AName), 0, Lowered(APattern), 0);
}

// ---------------------------------------------------------------------------------------
// TSaveDialog

PLATFORM_IMPLEMENT_CLASS(TSaveDialog, "Platform.Dialogs") {}

bool TSaveDialog::Execute() {
    // An installed handler replaces the chooser completely: its result is returned as it is, and
    // it must set FileName itself.
    if (const THandler& handler = SaveDialogHandler())
        return handler(*this);
    // MultiSelect and the two must-exist flags keep their false defaults, so at most one path
    // comes back and it may name a new file. FileName changes only on success.
    TFileChooserRequest request;
    request.Mode = TFileChooserMode::Save;
    request.Title = Title;
    request.Filter = Filter;
    request.DefaultExt = DefaultExt;
    request.InitialDir = InitialDir;
    request.FileName = FileName;
    std::vector<std::string> files;
    if (!TFileChooserForm::Execute(request, files) || files.empty())
        return false;
    FileName = files.front();
    return true;
}

// Returns the previous handler so that a caller can put it back later. An empty handler brings the
// built-in chooser back.
TSaveDialog::THandler TSaveDialog::SetHandler(THandler AHandler) {
    return std::exchange(SaveDialogHandler(), std::move(AHandler));
}

// ---------------------------------------------------------------------------------------
// TSelectionListBox

PLATFORM_IMPLEMENT_CLASS(TSelectionListBox, "Platform.Dialogs") {}

TSelectionListBox::TSelectionListBox(TComponent* AOwner) : TListControl(AOwner) {
    SetSize(200, 200);
    SetClipChildren(true);
}

void TSelectionListBox::Assign(std::vector<std::string> AItems) {
    // The flags are sized while AItems still holds its texts, since it is moved from below. The
    // event comes last, when items, flags and current row agree again.
    FSelected.assign(AItems.size(), false);
    FTopIndex = 0;
    SetItems(std::move(AItems));
    SetItemIndex(-1);
    SelectionChanged();
}

bool TSelectionListBox::IsSelected(int AIndex) const {
    return AIndex >= 0 && AIndex < static_cast<int>(FSelected.size()) &&
           FSelected[static_cast<std::size_t>(AIndex)];
}

// Indices come out in ascending order, whatever the order of the clicks.
std::vector<int> TSelectionListBox::SelectedIndices() const {
    std::vector<int> indices;
    for (int i = 0; i < static_cast<int>(FSelected.size()); ++i)
        if (FSelected[static_cast<std::size_t>(i)])
            indices.push_back(i);
    return indices;
}

// An index out of range changes nothing and raises no event. A valid one raises the event even if
// that row was already the only one selected.
void TSelectionListBox::SelectOnly(int AIndex) {
    if (AIndex < 0 || AIndex >= Count())
        return;
    FSelected.assign(static_cast<std::size_t>(Count()), false);
    FSelected[static_cast<std::size_t>(AIndex)] = true;
    SetItemIndex(AIndex);
    ScrollIntoView(AIndex);
    SelectionChanged();
}

void TSelectionListBox::ToggleSelected(int AIndex) {
    if (!FMultiSelect) {
        SelectOnly(AIndex);
        return;
    }
    if (AIndex < 0 || AIndex >= Count())
        return;
    FSelected[static_cast<std::size_t>(AIndex)] = !FSelected[static_cast<std::size_t>(AIndex)];
    // The toggled row becomes the current one even when it was just deselected, so a following
    // Shift+click counts from it.
    SetItemIndex(AIndex);
    SelectionChanged();
}

int TSelectionListBox::IndexAt(float AY) const {
    // Rows begin one unit down, inside the frame. Without this test the cast, which truncates
    // towards zero, would turn a point just above the first row into that row.
    if (AY < 1)
        return -1;
    const int index = FTopIndex + static_cast<int>((AY - 1) / ItemHeight);
    return index < Count() ? index : -1;
}

// Inverse of IndexAt: with FTopIndex 0, row 2 gives 1 + 2.5 * 22 = 56, and IndexAt(56) gives 55 /
// 22 = 2 again.
float TSelectionListBox::RowMiddle(int AIndex) const {
    return 1 + (static_cast<float>(AIndex - FTopIndex) + 0.5f) * ItemHeight;
}

// Counts whole rows only: a height of 200 gives 198 / 22 = 9. The minimum of 1 keeps the scrolling
// arithmetic valid for a very low control.
int TSelectionListBox::VisibleRows() const {
    return std::max(1, static_cast<int>((Height() - 2) / ItemHeight));
}

void TSelectionListBox::SetTopIndex(int AValue) {
    // The largest top row still fills the view: 20 items with 9 visible stop at 11. The inner max
    // keeps the upper bound from going below 0 for short lists, as std::clamp requires.
    const int top = std::clamp(AValue, 0, std::max(0, Count() - VisibleRows()));
    if (top == FTopIndex)
        return;
    FTopIndex = top;
    Repaint();
}

// Scrolls no further than needed. With top 0 and 9 visible rows, row 12 gives top 4, which shows
// rows 4 to 12.
void TSelectionListBox::ScrollIntoView(int AIndex) {
    if (AIndex < FTopIndex)
        SetTopIndex(AIndex);
    else if (AIndex >= FTopIndex + VisibleRows())
        SetTopIndex(AIndex - VisibleRows() + 1);
}

void TSelectionListBox::SelectionChanged() {
    Repaint();
    if (OnSelectionChange)
        OnSelectionChange(this);
}

void TSelectionListBox::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
    TListControl::MouseDown(AButton, AShift, AX, AY);
    if (AButton != TMouseButton::mbLeft)
        return;
    const int index = IndexAt(AY);
    if (index < 0)
        return;
    // Tested before the other modifiers, so a double click reduces the selection to the clicked
    // row before OnActivate runs.
    if (AShift.Contains(ssDouble)) {
        SelectOnly(index);
        if (OnActivate)
            OnActivate(this);
    } else if (FMultiSelect && AShift.Contains(ssShift) && ItemIndex() >= 0) {
        // This branch leaves the current row alone, so repeated Shift+clicks share one anchor:
        // from row 5, a click on 8 selects 5 to 8 and a next one on 3 selects 3 to 5.
        const int anchor = ItemIndex();
        FSelected.assign(static_cast<std::size_t>(Count()), false);
        for (int i = std::min(anchor, index); i <= std::max(anchor, index); ++i)
            FSelected[static_cast<std::size_t>(i)] = true;
        SelectionChanged();
    } else if (AShift.Contains(ssCtrl)) {
        ToggleSelected(index);
    } else {
        SelectOnly(index);
    }
}

void TSelectionListBox::MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled) {
    TListControl::MouseWheel(AShift, AWheelDelta, AHandled);
    if (AHandled || AWheelDelta == 0)
        return;
    // The size of the delta is ignored; each event moves three rows, upwards for a positive delta.
    // It counts as handled even when the list is already at its end.
    SetTopIndex(FTopIndex + (AWheelDelta > 0 ? -WheelRows : WheelRows));
    AHandled = true;
}

void TSelectionListBox::KeyDown(std::uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift) {
    TListControl::KeyDown(AKey, AKeyChar, AShift);
    if (Count() == 0)
        return;
    if (AKey == vk::Up || AKey == vk::Down) {
        // Without a current row, Down starts from -1 and reaches the first row, while Up starts
        // from Count() and reaches the last. The clamp stops at both ends instead of wrapping.
        const int from = ItemIndex() < 0 ? (AKey == vk::Down ? -1 : Count()) : ItemIndex();
        SelectOnly(std::clamp(from + (AKey == vk::Down ? 1 : -1), 0, Count() - 1));
        AKey = 0;
    } else if (AKey == vk::Return && ItemIndex() >= 0) {
        // Zeroing the key marks it as used. With no current row it is left untouched for others.
        AKey = 0;
        if (OnActivate)
            OnActivate(this);
    }
}

void TSelectionListBox::Paint() {
    TCanvas* canvas = Canvas();
    if (!canvas)
        return;
    canvas->Fill.Kind = TBrushKind::Solid;
    canvas->Fill.Color = ListFieldColor;
    canvas->FillRect(LocalRect(), PaintOpacity());
    canvas->Stroke.Kind = TBrushKind::Solid;
    canvas->Stroke.Color = ListFrameColor;
    canvas->Stroke.Thickness = 1;
    canvas->Stroke.Dash = TStrokeDash::Solid;
    canvas->DrawRect(LocalRect(), PaintOpacity());
    canvas->Font = TFont{};
    for (int i = FTopIndex; i < Count(); ++i) {
        const float top = 1 + static_cast<float>(i - FTopIndex) * ItemHeight;
        if (top >= Height())
            break;
        // The bottom is cut at the frame, so a partly visible last row does not paint over it.
        const TRectF row = TRectF::Create(1, top, Width() - 1, std::min(top + ItemHeight, Height() - 1));
        const bool selected = IsSelected(i);
        if (selected) {
            canvas->Fill.Color = ListSelectionColor;
            canvas->FillRect(row, PaintOpacity());
        }
        // Fill colours both the row background and its text, so it has to be set again for each
        // row after the selection bar.
        canvas->Fill.Color = selected ? ListFieldColor : ListTextColor;
        canvas->FillText(TRectF::Create(row.Left + 4, row.Top, row.Right - 4, row.Bottom),
                         Items()[static_cast<std::size_t>(i)], false, PaintOpacity(), {}, TTextAlign::Leading,
                         TTextAlign::Center);
    }
}

// ---------------------------------------------------------------------------------------
// TFileChooserForm

PLATFORM_IMPLEMENT_CLASS(TFileChooserForm, "Platform.Dialogs") {}

TFileChooserForm::TFileChooserForm(TComponent* AOwner) : TForm(AOwner) {}

void TFileChooserForm::Build(const TFileChooserRequest& ARequest) {
    // Kept as a copy because Confirm needs the mode, default extension and must-exist flags later.
    FRequest = ARequest;
    SetCaption(ARequest.Title.empty() ? (ARequest.Mode == TFileChooserMode::Save ? "Save As" : "Open")
                                      : ARequest.Title);
    SetWidth(560);
    SetHeight(420);
    SetPosition(TFormPosition::ScreenCenter);
    using A = TAlignLayout;
    auto* top = Placed<TLayout>(this, this, A::MostTop, 40);
    FUpButton = Placed<TButton>(this, top, A::Left, 56);
    FUpButton->SetText("Up");
    FUpButton->OnClick = TNotifyEvent([this](TObject*) { GoUp(); });
    FFolderEdit = Placed<TEdit>(this, top, A::Client, 32);
    FFolderEdit->SetReadOnly(true);

    auto* buttons = Placed<TLayout>(this, this, A::MostBottom, 40);
    FCancelButton = Placed<TButton>(this, buttons, A::Right, 96);
    FCancelButton->SetText("Cancel");
    FCancelButton->SetModalResult(mrCancel);
    FOKButton = Placed<TButton>(this, buttons, A::Right, 96);
    FOKButton->SetText(ARequest.Mode == TFileChooserMode::Save ? "Save" : "Open");
    // OK gets no modal result of its own, unlike Cancel, because Confirm may decide to keep the
    // window open.
    FOKButton->OnClick = TNotifyEvent([this](TObject*) { Confirm(); });
    FFilterBox = Placed<TComboBox>(this, buttons, A::Client, 32);

    auto* nameRow = Placed<TLayout>(this, this, A::Bottom, 40);
    auto* nameLabel = Placed<TLabel>(this, nameRow, A::Left, 88);
    nameLabel->SetText("File name:");
    FNameEdit = Placed<TEdit>(this, nameRow, A::Client, 32);
    FNameEdit->OnKeyDown = TKeyEvent(this, &TFileChooserForm::NameKeyDown);

    FList = Placed<TSelectionListBox>(this, this, A::Client, 200);
    FList->SetMultiSelect(ARequest.MultiSelect && ARequest.Mode == TFileChooserMode::Open);
    FList->OnSelectionChange = TNotifyEvent(this, &TFileChooserForm::ListSelectionChanged);
    FList->OnActivate = TNotifyEvent(this, &TFileChooserForm::ListActivated);

    FFilters = ParseFilter(ARequest.Filter);
    if (FFilters.empty()) {
        // Fallback when the filter gave no usable pair: a DefaultExt of "dae" offers "*.dae" first
        // and then "*". An extension of just "." adds no entry.
        const std::string ext = WithDot(ARequest.DefaultExt);
        if (!ext.empty() && ext != ".")
            FFilters.push_back({"Files (*" + ext + ")", {"*" + ext}});
        FFilters.push_back({"All files (*)", {"*"}});
    }
    std::vector<std::string> names;
    for (const auto& filter : FFilters)
        names.push_back(filter.first);
    FFilterBox->SetItems(names);
    FFilterBox->SetItemIndex(0);
    // Attached only after the first entry is set, so that step cannot start a Refresh while
    // FFolder is still empty.
    FFilterBox->OnChange = TNotifyEvent(this, &TFileChooserForm::FilterChanged);

    // InitialDir wins over the folder part of FileName. With only "models/cube.dae" given, the
    // list opens in "models" and the edit shows "cube.dae".
    std::string folder = ARequest.InitialDir;
    if (folder.empty() && !ARequest.FileName.empty()) {
        const fs::path given(ARequest.FileName);
        if (given.has_parent_path())
            folder = given.parent_path().string();
    }
    if (!ARequest.FileName.empty())
        FNameEdit->SetText(fs::path(ARequest.FileName).filename().string());
    std::error_code error;
    // Comes last because it fills the controls and reads the filters set up above. The new list
    // has no selection, so the name put into the edit survives.
    Navigate(folder.empty() ? fs::current_path(error).string() : folder);
}

std::vector<std::string> TFileChooserForm::Patterns() const {
    // The index is -1 for a moment while Confirm installs a typed pattern; everything matches
    // then.
    const int index = FFilterBox ? FFilterBox->ItemIndex() : -1;
    if (index < 0 || index >= static_cast<int>(FFilters.size()))
        return {"*"};
    return FFilters[static_cast<std::size_t>(index)].second;
}

void TFileChooserForm::Navigate(const std::string& AFolder) {
    std::error_code error;
    fs::path folder = fs::absolute(AFolder.empty() ? fs::path("/") : fs::path(AFolder), error);
    if (error)
        folder = fs::path(AFolder);
    folder = folder.lexically_normal();
    // Normalising "/a/b/../" leaves "/a/", whose parent is "/a". Without removing that last
    // separator, GoUp would land in the same folder. A root keeps its form.
    if (folder.has_filename() == false && folder != folder.root_path())
        folder = folder.parent_path();
    FFolder = folder.string();
    FFolderEdit->SetText(FFolder);
    Refresh();
}

void TFileChooserForm::GoUp() {
    const fs::path folder(FFolder);
    if (folder != folder.root_path())
        Navigate(folder.parent_path().string());
}

void TFileChooserForm::Refresh() {
    std::vector<TEntry> folders, files;
    const std::vector<std::string> patterns = Patterns();
    std::error_code error;
    // The error_code overloads keep a failed listing from throwing. Whatever was read before the
    // error is still shown.
    for (fs::directory_iterator it(FFolder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.')
            continue;
        std::error_code kind;
        // Folders bypass the patterns so that the user can always walk on. An entry whose kind
        // cannot be read counts as a file.
        if (it->is_directory(kind))
            folders.push_back({name, true});
        else if (std::any_of(patterns.begin(), patterns.end(),
                             [&](const std::string& APattern) { return MatchesFilePattern(name, APattern); }))
            files.push_back({name, false});
    }
    if (error)
        Log::d("File chooser: cannot list \"" + FFolder + "\": " + error.message());
    // Names that differ only in case fall back to an exact comparison, which gives them a fixed
    // order.
    const auto byName = [](const TEntry& A, const TEntry& B) {
        const std::string a = Lowered(A.Name), b = Lowered(B.Name);
        return a != b ? a < b : A.Name < B.Name;
    };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    // FEntries must be complete before Assign, because Assign raises the selection event and
    // ListSelectionChanged indexes it by row.
    FEntries.clear();
    if (fs::path(FFolder) != fs::path(FFolder).root_path())
        FEntries.push_back({UpEntry, true});
    FEntries.insert(FEntries.end(), folders.begin(), folders.end());
    FEntries.insert(FEntries.end(), files.begin(), files.end());
    std::vector<std::string> items;
    items.reserve(FEntries.size());
    // The slash is for display only; FEntries keeps the bare name, which Confirm joins to the
    // folder path.
    for (const TEntry& entry : FEntries)
        items.push_back(entry.Folder && entry.Name != UpEntry ? entry.Name + "/" : entry.Name);
    FList->Assign(std::move(items));
}

void TFileChooserForm::ListSelectionChanged(TObject*) {
    // One selected file puts its name in the edit, and a folder leaves the text as it was. Several
    // rows clear it, since Confirm would otherwise take the text instead of the selection.
    const std::vector<int> selected = FList->SelectedIndices();
    if (selected.size() == 1 && !FEntries[static_cast<std::size_t>(selected.front())].Folder)
        FNameEdit->SetText(FEntries[static_cast<std::size_t>(selected.front())].Name);
    else if (selected.size() > 1)
        FNameEdit->SetText("");
}

void TFileChooserForm::ListActivated(TObject*) {
    Confirm();
}

void TFileChooserForm::FilterChanged(TObject*) {
    Refresh();
}

void TFileChooserForm::NameKeyDown(TObject*, std::uint16_t& AKey, char32_t&, TShiftState) {
    if (AKey == vk::Return) {
        AKey = 0;
        Confirm();
    } else if (AKey == vk::Escape) {
        AKey = 0;
        SetModalResult(mrCancel);
    }
}

void TFileChooserForm::Choose(std::vector<std::string> AFiles) {
    // Stored before the modal result, as Execute reads FChosen once ShowModal has returned.
    FChosen = std::move(AFiles);
    SetModalResult(mrOk);
}

void TFileChooserForm::Confirm() {
    const std::vector<int> selected = FList->SelectedIndices();
    const std::string typed = Trim(FNameEdit->Text());
    // True when the text merely repeats the one selected entry, as after a click on a file. Other
    // text takes precedence over the selection.
    const bool typedIsSelection =
        selected.size() == 1 && FEntries[static_cast<std::size_t>(selected.front())].Name == typed;
    if (!typed.empty() && !typedIsSelection) {
        if (HasWildcard(typed)) {
            // A pattern of the user's own: it filters the list until another is chosen.
            FFilters.insert(FFilters.begin(), {typed, {typed}});
            // The box and FFilters both grow at the front, because Patterns uses the box's index
            // to look into FFilters.
            std::vector<std::string> names = FFilterBox->Items();
            names.insert(names.begin(), typed);
            FFilterBox->SetItems(names);
            // Going through -1 makes 0 a real change even if the first entry was already current,
            // so the change event can refresh the list.
            FFilterBox->SetItemIndex(-1);
            FFilterBox->SetItemIndex(0);
            FNameEdit->SetText("");
            return;
        }
        fs::path path(typed);
        // Relative names count from the folder on show, not from the process's current directory.
        if (path.is_relative())
            path = fs::path(FFolder) / path;
        std::error_code error;
        if (fs::is_directory(path, error)) {
            FNameEdit->SetText("");
            Navigate(path.string());
            return;
        }
        // "cube" with the default "dae" becomes "cube.dae", unless a file named plainly "cube"
        // exists.
        if (!path.has_extension() && !FRequest.DefaultExt.empty() && !fs::exists(path, error))
            path += WithDot(FRequest.DefaultExt);
        if (FRequest.Mode == TFileChooserMode::Open) {
            // FileMustExist implies the folder test, so a wrong folder is reported as such and not
            // as a missing file. Either message leaves the window open.
            if ((FRequest.PathMustExist || FRequest.FileMustExist) &&
                !fs::is_directory(path.parent_path(), error)) {
                ShowMessage("The folder \"" + path.parent_path().string() + "\" does not exist.");
                return;
            }
            if (FRequest.FileMustExist && !fs::is_regular_file(path, error)) {
                ShowMessage("The file \"" + path.string() + "\" does not exist.");
                return;
            }
        }
        Choose({path.lexically_normal().string()});
        return;
    }
    if (selected.empty())
        return;
    // This refers into FEntries, which Navigate and GoUp rebuild, so it must not be used after
    // those calls.
    const TEntry& first = FEntries[static_cast<std::size_t>(selected.front())];
    if (selected.size() == 1 && first.Folder) {
        if (first.Name == UpEntry)
            GoUp();
        else
            Navigate((fs::path(FFolder) / first.Name).string());
        return;
    }
    std::vector<std::string> files;
    for (const int index : selected) {
        const TEntry& entry = FEntries[static_cast<std::size_t>(index)];
        // Folders within a multiple selection are skipped; if nothing else was selected, the
        // window stays open.
        if (!entry.Folder)
            files.push_back((fs::path(FFolder) / entry.Name).string());
    }
    if (files.empty())
        return;
    if (FRequest.Mode == TFileChooserMode::Save || !FRequest.MultiSelect)
        files.resize(1);
    Choose(std::move(files));
}

bool TFileChooserForm::Execute(const TFileChooserRequest& ARequest, std::vector<std::string>& AFiles) {
    // Cleared first, so a cancelled chooser never leaves old paths behind. The form has no owner
    // and must be freed here on every way out, including an exception.
    AFiles.clear();
    auto* form = Create<TFileChooserForm>(nullptr);
    TModalResult result = mrNone;
    try {
        form->Build(ARequest);
        result = form->ShowModal();
    } catch (...) {
        Free(form);
        throw;
    }
    // Copied before Free, since FChosen goes with the form.
    if (result == mrOk)
        AFiles = form->FChosen;
    Free(form);
    return result == mrOk && !AFiles.empty();
}

} // namespace Platform
