// A full repaint of a 749 x 534 form with ten controls and text (a label, buttons, an edit, a
// check box, a combo box, a list box, a group box, a memo and a picture) beside a bare cairo
// program drawing the same rectangles, picture and text into an image surface of that size.
#include "platform/ui/Platform.Forms.h"
#include "platform/ui/Platform.StdCtrls.h"
#include "platform/ui/Platform.WindowSystem.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

using namespace Platform;

namespace {

constexpr int FormWidth = 749;
constexpr int FormHeight = 534;

// Text must point at a string, empty when there is none, because CairoText reads its first
// character without testing for null.
struct TBox {
    float X, Y, W, H;
    const char* Text;
};

// Where the ten controls go, and their texts (empty: none).
const std::vector<TBox>& Boxes() {
    // The order is a contract: both benchmarks pick boxes by index, with the label at 0, buttons
    // at 1 to 3, the picture at 7, the group box at 8 and the memo at 9. The memo lies inside the
    // group box, so it has to come later to be drawn on top.
    static const std::vector<TBox> boxes = {
        {16, 16, 300, 24, "Halvenscape"},
        {16, 56, 120, 32, "Play"},
        {16, 100, 120, 32, "Credits"},
        {16, 144, 120, 32, "Quit"},
        {160, 56, 240, 28, "models/knight.y3d"},
        {160, 100, 240, 24, "Import Animations"},
        {160, 140, 240, 28, "All Attributes"},
        {420, 16, 300, 200, ""},
        {16, 240, 700, 270, "Additional Animations"},
        {440, 300, 260, 190, "Loading model ... done"},
    };
    return boxes;
}

TBitmap& Picture() {
    // Bitmaps do not copy: the picture is made in place once.
    static TBitmap picture(64, 64);
    // Initialising a static local runs the lambda once, however often Picture is called. The pixel
    // at x = 10, y = 20 becomes 0xFF285000: red 40, green 80, no blue. Alpha is full everywhere,
    // so the values are the same with or without premultiplied alpha, and cairo can read them as
    // they are.
    static const bool filled = [] {
        TBitmapData data;
        picture.Map(TMapAccess::Write, data);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                data.SetPixel(x, y, 0xFF000000u | (std::uint32_t(x * 4) << 16) | (std::uint32_t(y * 4) << 8));
        picture.Unmap(data);
        return true;
    }();
    (void)filled;
    return picture;
}

void BM_FormFullRepaint(benchmark::State& AState) {
    // The back end in use before is kept and put back at the end, so other benchmarks in the same
    // run are not left with the offscreen one.
    auto previous = SetWindowBackEnd(std::make_unique<TOffscreenWindowBackEnd>());
    {
        // The inner block makes the application go while the offscreen back end is still
        // installed.
        auto app = CreateOwned<TApplication>();
        TForm* form = Create<TForm>(app.get());
        form->SetBounds(0, 0, FormWidth, FormHeight);
        const auto& b = Boxes();
        auto place = [&](TControl* AControl, const TBox& ABox) {
            AControl->SetParent(form);
            AControl->SetBounds(ABox.X, ABox.Y, ABox.W, ABox.H);
        };
        auto* label = Create<TLabel>(form);
        label->SetText(b[0].Text);
        place(label, b[0]);
        for (int i = 1; i <= 3; ++i) {
            auto* button = Create<TSpeedButton>(form);
            button->SetText(b[static_cast<std::size_t>(i)].Text);
            place(button, b[static_cast<std::size_t>(i)]);
        }
        auto* edit = Create<TEdit>(form);
        edit->SetText(b[4].Text);
        place(edit, b[4]);
        auto* check = Create<TCheckBox>(form);
        check->SetText(b[5].Text);
        check->SetIsChecked(true);
        place(check, b[5]);
        auto* combo = Create<TComboBox>(form);
        combo->SetItems({"No Caching", b[6].Text});
        // Index 1 selects the second item, the text from the box table, so the combo box shows the
        // same words as the cairo drawing.
        combo->SetItemIndex(1);
        place(combo, b[6]);
        auto* image = Create<TImage>(form);
        image->Bitmap()->Assign(&Picture());
        place(image, b[7]);
        auto* group = Create<TGroupBox>(form);
        group->SetText(b[8].Text);
        place(group, b[8]);
        auto* memo = Create<TMemo>(form);
        memo->SetText(b[9].Text);
        place(memo, b[9]);
        // Building and showing the form happen before the loop, so only repaints are timed.
        form->Show();
        for (auto _ : AState) {
            // Without this the next ProcessPaint would have no new damage to repaint.
            form->Invalidate();
            benchmark::DoNotOptimize(form->ProcessPaint());
        }
    }
    SetWindowBackEnd(std::move(previous));
}
BENCHMARK(BM_FormFullRepaint)->Unit(benchmark::kMicrosecond);

// AX is the left inset and counts only when ACentre is false. A text 40 wide centred in a box at X
// 16 of width 120 starts at 16 + (120 - 40) / 2 = 56.
void CairoText(cairo_t* ACairo, const TBox& ABox, double AX, bool ACentre) {
    if (!*ABox.Text)
        return;
    cairo_text_extents_t e;
    cairo_font_extents_t f;
    cairo_text_extents(ACairo, ABox.Text, &e);
    cairo_font_extents(ACairo, &f);
    const double x = ACentre ? ABox.X + (ABox.W - e.x_advance) / 2 : ABox.X + AX;
    // A cairo clip can only shrink, so without the save and restore each text would be cut to the
    // overlap of its box with the earlier ones.
    cairo_save(ACairo);
    cairo_rectangle(ACairo, ABox.X, ABox.Y, ABox.W, ABox.H);
    cairo_clip(ACairo);
    // Cairo places text by its baseline, so the ascent is added to the top of the centred line.
    // With Y 56, H 32, font height 14 and ascent 11, the baseline is at 56 + 9 + 11 = 76.
    cairo_move_to(ACairo, x, ABox.Y + (ABox.H - f.height) / 2 + f.ascent);
    cairo_set_source_rgb(ACairo, 0, 0, 0);
    cairo_show_text(ACairo, ABox.Text);
    cairo_restore(ACairo);
}

// The anchor: the same picture drawn straight with cairo, no controls, no conversion of pixels
// at either end.
void BM_BareCairoRepaint(benchmark::State& AState) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, FormWidth, FormHeight);
    // This surface wraps the bitmap's own pixels, 256 bytes a row, without copying them. The
    // bitmap is static, so it outlives the surface.
    cairo_surface_t* picture = cairo_image_surface_create_for_data(
        const_cast<std::uint8_t*>(Picture().Bits().data()), CAIRO_FORMAT_ARGB32, 64, 64, 64 * 4);
    const auto& b = Boxes();
    for (auto _ : AState) {
        cairo_t* cr = cairo_create(surface);
        // The background replaces whatever the last iteration left; the operator then goes back to
        // OVER for blending the rest.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgb(cr, 0xF0 / 255.0, 0xF0 / 255.0, 0xF0 / 255.0);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 12);
        cairo_set_line_width(cr, 1);
        for (std::size_t i = 0; i < b.size(); ++i) {
            const TBox& box = b[i];
            if (i == 7) {
                cairo_save(cr);
                cairo_rectangle(cr, box.X, box.Y, box.W, box.H);
                cairo_clip(cr);
                // The 64 pixel picture is drawn 200 wide, centred across its box: 420 + (300 -
                // 200) / 2 = 470. Translating before scaling keeps that offset in surface pixels.
                cairo_translate(cr, box.X + (box.W - 200) / 2, box.Y);
                cairo_scale(cr, 200.0 / 64, 200.0 / 64);
                cairo_set_source_surface(cr, picture, 0, 0);
                // The filter belongs to the current source pattern, so it has to be set after the
                // source surface.
                cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
                cairo_paint(cr);
                cairo_restore(cr);
                continue;
            }
            if (i != 0) {
                cairo_rectangle(cr, box.X, box.Y, box.W, box.H);
                cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
                cairo_fill(cr);
                // A line of width 1 is centred on its path, so the half pixel inset makes it cover
                // whole pixels: at X 16 the path runs at 16.5 and fills 16 to 17.
                cairo_rectangle(cr, box.X + 0.5, box.Y + 0.5, box.W - 1, box.H - 1);
                cairo_set_source_rgb(cr, 0.68, 0.68, 0.68);
                cairo_stroke(cr);
            }
            CairoText(cr, box, 4, i >= 1 && i <= 3);
        }
        cairo_destroy(cr);
        // Flushing completes any pending drawing before the surface's memory is looked at
        // directly.
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    }
    cairo_surface_destroy(picture);
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_BareCairoRepaint)->Unit(benchmark::kMicrosecond);

} // namespace
