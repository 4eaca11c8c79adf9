#include "imager/formats/image_bytes.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace velnosta::imager::formats {

ReadResult refuse(ImageFault fault, std::string reason) { return {std::nullopt, std::move(reason), fault}; }

ReadResult accept(DiskImage image) { return {std::move(image), {}, ImageFault::none}; }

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

const Geometry* geometry_of_media(std::string_view format, std::span<const MediaCode> table, std::uint8_t code,
                                  ReadResult& refusal) {
    const std::string prefix = std::string(format) + ": ";
    const auto media = std::find_if(table.begin(), table.end(), [&](const MediaCode& m) { return m.code == code; });
    if (media == table.end()) {
        refusal = refuse(ImageFault::unknown_media, prefix + "unknown media type " + hex(code));
        return nullptr;
    }
    if (media->geometry.empty()) {
        refusal = refuse(media->fault, prefix + "media " + hex(code) + ", " + std::string(media->reason));
        return nullptr;
    }
    return &geometry_named(media->geometry);
}

DiskImage blank_image(std::string_view format, const Geometry& geometry) {
    DiskImage image{format, geometry, std::vector<std::uint8_t>(geometry.total_bytes(), kBlankSectorByte),
                    std::vector<bool>(std::size_t(geometry.tracks()), false)};
    image.read_as = "read as " + std::string(format);
    image.drive_files_only = geometry.drive_files_only;
    return image;
}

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

std::string read_track_map(Bytes file, std::size_t offset, std::size_t entries, const Geometry& geometry,
                           std::vector<bool>& stored) {
    stored.assign(std::size_t(geometry.tracks()), false);
    for (std::size_t track = 0; track < entries; ++track) {
        const std::uint8_t mark = file[offset + track];
        if (mark > 1) return "the track map holds " + hex(mark) + " for track " + std::to_string(track);
        if (mark == 0) continue;
        if (track >= stored.size())
            return "the track map marks track " + std::to_string(track) + ", past the last cylinder of " +
                   describe(geometry);
        stored[track] = true;
    }
    return {};
}

}  // namespace velnosta::imager::formats
