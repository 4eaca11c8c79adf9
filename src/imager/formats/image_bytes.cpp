/*
 * Gives the format readers their common outcomes, geometry lookups and image building. A geometry
 * is found by layout, name or media code; an image then starts out blank and is filled one track
 * at a time, or from a whole dump in one call. Bounds are the caller's duty: the track copy and
 * the track map reading index their input without checking its length.
 */
#include "imager/formats/image_bytes.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace velnosta::imager::formats {

ReadResult refuse(ImageFault fault, Said reason) { return {std::nullopt, std::move(reason), fault}; }

Said unknown_format(std::size_t bytes) {
    return say(N_("not a disk image of a known format or size (%1$s bytes)"), {std::to_string(bytes)});
}

ReadResult accept(DiskImage image) { return {std::move(image), {}, ImageFault::none}; }

// Pads to two digits, so 5 gives 0x05; a wider value prints in full, and a 32-bit one needs 11 of
// the 16 characters, end mark included.
std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

std::string describe(int cylinders, int heads, int sectors, int sector_bytes) {
    return std::to_string(cylinders) + " x " + std::to_string(heads) + " x " + std::to_string(sectors) + " x " +
           std::to_string(sector_bytes);
}

std::string describe(const Geometry& geometry) {
    return describe(geometry.cylinders, geometry.heads, geometry.sectors, geometry.sector_bytes);
}

const Geometry* find_geometry(int cylinders, int heads, int sectors, int sector_bytes) {
    // Geometry's equality leaves out the name, so the empty one here does not hinder a match.
    const Geometry wanted{"", cylinders, heads, sectors, sector_bytes};
    for (const Geometry& geometry : known_geometries())
        if (geometry == wanted && geometry.drive_files_only.empty()) return &geometry;
    return nullptr;
}

const Geometry& geometry_named(std::string_view name) {
    const auto geometries = known_geometries();
    const auto found =
        std::find_if(geometries.begin(), geometries.end(), [&](const Geometry& g) { return g.name == name; });
    // Every caller names a row of the table: another name is a fault of the program.
    if (found == geometries.end()) throw std::logic_error("no geometry named " + std::string(name));
    return *found;
}

// `refusal` is written only where nullptr is returned; on success it keeps what the caller put in
// it.
const Geometry* geometry_of_media(std::string_view format, std::span<const MediaCode> table, std::uint8_t code,
                                  ReadResult& refusal) {
    const std::string name(format);
    const auto media = std::find_if(table.begin(), table.end(), [&](const MediaCode& m) { return m.code == code; });
    if (media == table.end()) {
        // TRANSLATORS: the format ("DIM"), then the header's code ("0x1F").
        refusal = refuse(ImageFault::unknown_media, say(N_("%1$s: unknown media type %2$s"), {name, hex(code)}));
        return nullptr;
    }
    if (media->geometry.empty()) {
        // TRANSLATORS: the format, the media code, then what it is and why it is refused.
        refusal = refuse(media->fault, say(N_("%1$s: media %2$s, %3$s"), {name, hex(code), say(media->reason.data())}));
        return nullptr;
    }
    return &geometry_named(media->geometry);
}

DiskImage blank_image(std::string_view format, const Geometry& geometry) {
    DiskImage image{format, geometry, std::vector<std::uint8_t>(geometry.total_bytes(), kBlankSectorByte),
                    std::vector<bool>(std::size_t(geometry.tracks()), false)};
    // TRANSLATORS: how the image file was read: "read as FDI".
    image.read_as = say(N_("read as %1$s"), {std::string(format)});
    if (!geometry.drive_files_only.empty()) image.drive_files_only = say(geometry.drive_files_only.data());
    return image;
}

// `sectors` may be longer than a track, as only the first track_bytes() are taken, but not
// shorter. With 8 x 1024 sectors, track 3 lands at 3 * 8192 = 24576.
void store_track(DiskImage& image, int track, Bytes sectors) {
    const std::size_t track_bytes = image.geometry.track_bytes();
    std::copy_n(sectors.begin(), track_bytes, image.data.begin() + std::ptrdiff_t(std::size_t(track) * track_bytes));
    image.stored_tracks[std::size_t(track)] = true;
}

DiskImage image_of_dump(std::string_view format, const Geometry& geometry, Bytes dump) {
    DiskImage image = blank_image(format, geometry);
    for (int track = 0; track < geometry.tracks(); ++track)
        store_track(image, track, dump.subspan(std::size_t(track) * geometry.track_bytes()));
    return image;
}

Said read_track_map(Bytes file, std::size_t offset, std::size_t entries, const Geometry& geometry,
                    std::vector<bool>& stored) {
    stored.assign(std::size_t(geometry.tracks()), false);
    for (std::size_t track = 0; track < entries; ++track) {
        const std::uint8_t mark = file[offset + track];
        if (mark > 1) return say(N_("the track map holds %1$s for track %2$s"), {hex(mark), std::to_string(track)});
        if (mark == 0) continue;
        // The map may have more entries than the disk has tracks, as long as the surplus ones are
        // 0: with 77 x 2 = 154 tracks, a 1 at index 154 is refused and a 0 there passes.
        if (track >= stored.size())
            return say(N_("the track map marks track %1$s, past the last cylinder of %2$s"),
                       {std::to_string(track), describe(geometry)});
        stored[track] = true;
    }
    // An empty reason means the map was accepted; after a refusal `stored` is only partly filled.
    return {};
}

}  // namespace velnosta::imager::formats
