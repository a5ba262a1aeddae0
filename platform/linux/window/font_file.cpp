/*
 * Turns a font path into the glyphs the window draws with. load_cell_font settles which file to
 * use, read_font_file brings its bytes in through read_whole and, when they are gzip data, gunzip,
 * and the PSF parser and the cell check then decide whether the font is usable. The helpers return
 * false with a reason in error; load_cell_font puts that reason into one message line and still
 * returns a font, built from no PSF at all.
 */
#include "platform/linux/window/font_file.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace palven::linux_window {

const char* const system_fonts[] = {
    "/usr/share/consolefonts/Uni2-VGA16.psf.gz",
    "/usr/share/consolefonts/Uni1-VGA16.psf.gz",
    "/usr/share/consolefonts/Lat15-VGA16.psf.gz",
    "/usr/share/kbd/consolefonts/default8x16.psfu.gz",
    "/usr/share/kbd/consolefonts/lat1-16.psfu.gz",
    nullptr,
};

namespace {

bool read_whole(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. The type is then
    // checked on the open descriptor, so the file checked is the file read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "not a regular file";
        return false;
    }
    bytes.clear();
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        // Tested before the append, so bytes never grows past the limit; a file of exactly 4 MiB
        // (4194304 bytes) still passes.
        if (bytes.size() + static_cast<size_t>(n) > max_font_file_bytes) {
            ::close(fd);
            error = "larger than a font can be";
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return true;
}

bool gunzip(const std::vector<uint8_t>& packed, std::vector<uint8_t>& out, std::string& error) {
    z_stream z{};
    // 16 + MAX_WBITS: a gzip header, not a zlib one.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        error = "cannot unpack";
        return false;
    }
    z.next_in = const_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    out.clear();
    uint8_t buffer[65536];
    int status = Z_OK;
    // Each round empties the 64 KiB buffer into out. Used-up input alone does not end the loop,
    // since zlib may still hold output: 200 KiB of zeros packs into a few hundred bytes but takes
    // several rounds. Input that stops early leaves a status other than Z_STREAM_END, which is
    // refused below.
    while (status == Z_OK) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) break;
        const size_t n = sizeof buffer - z.avail_out;
        if (out.size() + n > max_font_file_bytes) {
            inflateEnd(&z);
            error = "unpacks larger than a font can be";
            return false;
        }
        out.insert(out.end(), buffer, buffer + n);
        if (status == Z_OK && n == 0 && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END) {
        error = "its gzip data is damaged or cut short";
        return false;
    }
    return true;
}

}  // namespace

bool read_font_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::vector<uint8_t> raw;
    if (!read_whole(path, raw, error)) return false;
    // The content decides, not the file's name: 1F 8B opens every gzip file. Anything else, even
    // an empty file, is passed on as it is for the parser to judge.
    if (raw.size() >= 2 && raw[0] == 0x1F && raw[1] == 0x8B) return gunzip(raw, bytes, error);
    bytes = std::move(raw);
    return true;
}

frontend::CellFont load_cell_font(const std::string& path, std::string& message) {
    message.clear();
    std::string chosen = path;
    if (chosen.empty()) {
        // The first readable entry wins; if it then fails to load, no later one is tried.
        for (const char* const* p = system_fonts; *p; ++p)
            if (::access(*p, R_OK) == 0) {
                chosen = *p;
                break;
            }
        if (chosen.empty()) {
            message = "no console font found (install console-setup-linux, or name a PSF font in PALVEN_FONT): "
                      "the window draws only the glyphs it has of its own";
            return frontend::make_cell_font(nullptr);
        }
    }
    std::vector<uint8_t> bytes;
    std::string error;
    frontend::PsfFont font;
    // The order matters: each step needs the result of the one before, and the first to fail ends
    // the chain.
    if (!read_font_file(chosen, bytes, error) || !frontend::parse_psf(bytes.data(), bytes.size(), font, error) ||
        !frontend::fits_cell(font, error)) {
        message = "font " + chosen + ": " + error + "; the window draws only the glyphs it has of its own";
        return frontend::make_cell_font(nullptr);
    }
    frontend::CellFontReport report;
    frontend::CellFont cells = frontend::make_cell_font(&font, &report);
    if (const int missing = report.count(frontend::GlyphSource::missing); missing > 0)
        message = "font " + chosen + " lacks " + std::to_string(missing) +
                  " of the PC's characters; they show as boxes";
    return cells;
}

}  // namespace palven::linux_window
