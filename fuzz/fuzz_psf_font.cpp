// Feeds arbitrary bytes to the PSF font reader. Fails when a font it takes
// has bitmaps of another length than its header says or a table entry past
// its glyphs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "frontend/psf_font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    palven::frontend::PsfFont font;
    std::string error;
    if (!palven::frontend::parse_psf(data, size, font, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (font.bitmaps.size() != size_t{font.glyph_count} * font.bytes_per_glyph) std::abort();
    for (const auto& [code_point, glyph] : font.unicode)
        if (glyph >= font.glyph_count) std::abort();
    palven::frontend::CellFontReport report;
    palven::frontend::make_cell_font(&font, &report);
    return 0;
}
