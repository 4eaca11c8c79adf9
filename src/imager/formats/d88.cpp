#include "imager/formats/d88.h"

#include <algorithm>
#include <stdexcept>

#include "imager/formats/sector_dump.h"
#include "imager/formats/track_layout.h"

namespace velnosta::imager::formats {

namespace {

constexpr std::size_t kMediaOffset = 0x1B;
constexpr std::size_t kDiskSizeOffset = 0x1C;
constexpr std::size_t kTrackTableOffset = 0x20;
constexpr std::size_t kSectorHeaderBytes = 16;
constexpr int kHeads = 2;

// The two headers: 164 track offsets, or 160 in the older form. The track
// table ends where the first track stored begins, which tells them apart.
struct D88Header {
    std::size_t bytes;
    std::size_t entries;
};
constexpr D88Header kD88Headers[] = {{0x2B0, 164}, {0x2A0, 160}};

// Density bytes: 0x00, and 0x01 as some tools write it, are MFM; 0x40 FM.
// The first of each recording is the one written.
struct Density {
    std::uint8_t code;
    bool mfm;
};
constexpr Density kDensities[] = {{0x00, true}, {0x01, true}, {0x40, false}};

// Media codes, the geometries each may hold and the medium of a disk laid out
// track by track; 2D (40 cylinders) is none of the geometries written here.
struct D88Media {
    std::uint8_t code;
    std::string_view name;
    // Unused slots are empty names. An empty first slot means that nothing of this media type is
    // supported, and read_d88 chooses its fault by that.
    std::string_view geometries[3];
};
constexpr D88Media kD88Media[] = {
    {0x00, "2D", {}},
    {0x10, "2DD", {"2DD640", "2DD720"}},
    {0x20, "2HD", {"2HD", "2HC", "1.44MB"}},
};
// The media a disk laid out track by track is written as: gw writes only the 2HD family so.
constexpr std::uint8_t kWrittenMedia = 0x20;
constexpr std::size_t kWrittenHeaderBytes = 0x2B0;
constexpr std::size_t kWrittenTrackEntries = 164;
static_assert(kWrittenTrackEntries == std::size_t{kLastCylinder + 1} * kTrackByTrackHeads);

// An entry of 0, or one that points at the end of the disk, stores no track.
bool track_unused(std::uint32_t offset, std::uint32_t disk_size) { return offset == 0 || offset == disk_size; }

// The header that ends where the table says a track begins: track 0's, or
// the lowest of all when the tracks are stored in another order; and a disk
// size no smaller. A raw dump's first sector (a FAT boot sector has 0 at the
// disk size's place) gives neither.
const D88Header* header_of(Bytes file) {
    for (const D88Header& header : kD88Headers) {
        if (file.size() < header.bytes) continue;
        const std::uint32_t disk_size = u32_at(file, kDiskSizeOffset);
        if (disk_size < header.bytes) continue;
        std::uint32_t lowest = 0;
        for (std::size_t track = 0; track < header.entries; ++track) {
            const std::uint32_t offset = u32_at(file, kTrackTableOffset + 4 * track);
            if (!track_unused(offset, disk_size) && (lowest == 0 || offset < lowest)) lowest = offset;
        }
        if (u32_at(file, kTrackTableOffset) == header.bytes || lowest == header.bytes) return &header;
    }
    return nullptr;
}

ReadResult read_track(Bytes disk, const D88Header& header, std::size_t track, std::size_t offset,
                      std::vector<SectorRecord>& sectors) {
    // What follows names the track: "D88: track 3 starts at 512, inside the header".
    const Said where = say(N_("D88: track %1$s"), {std::to_string(track)});
    if (offset < header.bytes)
        return refuse(ImageFault::bad_header,
                      say(N_("%1$s starts at %2$s, inside the header"), {where, std::to_string(offset)}));
    std::size_t at = offset;
    std::size_t count = 1;
    for (std::size_t k = 0; k < count; ++k) {
        if (!fits(at, kSectorHeaderBytes, disk.size()))
            return refuse(ImageFault::past_end, say(N_("%1$s runs past the end of the disk"), {where}));
        const Bytes id = disk.subspan(at, kSectorHeaderBytes);
        const std::size_t in_track = u16_at(id, 4);
        if (k == 0) count = in_track;
        if (count == 0) return refuse(ImageFault::bad_sector, say(N_("%1$s gives its sector count as 0"), {where}));
        if (in_track != count)
            return refuse(ImageFault::bad_sector, say(N_("%1$s gives its sector count as %2$s and as %3$s"),
                                                      {where, std::to_string(count), std::to_string(in_track)}));
        const std::uint8_t code = id[6];
        const auto* density = std::find_if(std::begin(kDensities), std::end(kDensities),
                                           [&](const Density& d) { return d.code == code; });
        if (density == std::end(kDensities))
            return refuse(ImageFault::bad_header, say(N_("%1$s has an unknown density %2$s"), {where, hex(code)}));
        const std::size_t length = u16_at(id, 14);
        if (!fits(at + kSectorHeaderBytes, length, disk.size()))
            return refuse(ImageFault::past_end, say(N_("%1$s runs past the end of the disk"), {where}));
        sectors.push_back({int(track), id[0], id[1], id[2], id[3], density->mfm, id[7] != 0, id[8] != 0,
                           disk.subspan(at + kSectorHeaderBytes, length)});
        at += kSectorHeaderBytes + length;
    }
    return {};
}

}  // namespace

bool has_d88_header(Bytes file) { return header_of(file) != nullptr; }

ReadResult read_d88(Bytes file) {
    const D88Header* header = header_of(file);
    if (header == nullptr) return refuse(ImageFault::bad_header, say(N_("D88: no D88 header")));
    const std::uint32_t disk_size = u32_at(file, kDiskSizeOffset);
    if (disk_size > file.size())
        return refuse(ImageFault::past_end,
                      say(N_("D88: the disk's size %1$s runs past the end of the file (%2$s bytes)"),
                          {std::to_string(disk_size), std::to_string(file.size())}));
    if (disk_size < file.size()) {
        const Bytes rest = file.subspan(disk_size);
        if (has_d88_header(rest))
            return refuse(ImageFault::several_disks, say(N_("D88: the file holds more than one disk")));
        return refuse(ImageFault::size_mismatch,
                      say(N_("D88: %1$s bytes follow the end of the disk"), {std::to_string(rest.size())}));
    }

    const std::uint8_t code = file[kMediaOffset];
    const auto* media =
        std::find_if(std::begin(kD88Media), std::end(kD88Media), [&](const D88Media& m) { return m.code == code; });
    if (media == std::end(kD88Media))
        return refuse(ImageFault::unknown_media,
                      say(N_("%1$s: unknown media type %2$s"), {std::string("D88"), hex(code)}));

    std::vector<SectorRecord> sectors;
    for (std::size_t track = 0; track < header->entries; ++track) {
        const std::uint32_t offset = u32_at(file, kTrackTableOffset + 4 * track);
        if (track_unused(offset, disk_size)) continue;
        if (ReadResult fault = read_track(file, *header, track, offset, sectors); fault.fault != ImageFault::none)
            return fault;
    }
    ReadResult result = assemble_sectors("D88", kHeads, sectors);
    if (!result.image) return result;
    if (result.image->per_track())
        return accept_track_by_track("D88", std::move(*result.image), media->name,
                                     [](const Said& layout) { return say(N_("read as D88: %1$s"), {layout}); });
    const std::string_view geometry = result.image->geometry.name;
    if (std::find(std::begin(media->geometries), std::end(media->geometries), geometry) == std::end(media->geometries))
        return refuse(media->geometries[0].empty() ? ImageFault::unsupported_geometry : ImageFault::bad_header,
                      say(N_("D88: media %1$s (%2$s) does not hold a %3$s disk"),
                          {hex(code), std::string(media->name), describe(result.image->geometry)}));
    result.image->read_as = say(N_("read as D88 (a header of %1$s bytes)"), {hex(unsigned(header->bytes))});
    return result;
}

std::vector<std::uint8_t> d88_of(const DiskImage& image) {
    std::vector<std::uint8_t> file(kWrittenHeaderBytes, 0);
    const auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
        for (int k = 0; k < bytes; ++k) file[at + std::size_t(k)] = static_cast<std::uint8_t>(value >> (8 * k));
    };
    file[kMediaOffset] = kWrittenMedia;
    const auto code_of = [](Recording recording) {
        return std::find_if(std::begin(kDensities), std::end(kDensities),
                            [&](const Density& d) { return d.mfm == (recording == Recording::mfm); })
            ->code;
    };
    // The judgement of a disk laid out track by track keeps it within the table.
    if (image.tracks.size() > kWrittenTrackEntries)
        throw std::logic_error("a D88 holds " + std::to_string(kWrittenTrackEntries) + " tracks, not " +
                               std::to_string(image.tracks.size()));
    for (std::size_t track = 0; track < image.tracks.size(); ++track) {
        const TrackSectors& sectors = image.tracks[track];
        put(kTrackTableOffset + 4 * track, std::uint32_t(file.size()), 4);
        for (const Sector& sector : sectors) {
            const std::size_t id = file.size();
            file.resize(id + kSectorHeaderBytes, 0);
            file[id] = sector.cylinder;
            file[id + 1] = sector.head;
            file[id + 2] = sector.record;
            file[id + 3] = sector.size_code;
            put(id + 4, std::uint32_t(sectors.size()), 2);
            file[id + 6] = code_of(sector.recording);
            put(id + 14, std::uint32_t(sector.bytes()), 2);
            const auto data = image.data.begin() + std::ptrdiff_t(sector.offset);
            file.insert(file.end(), data, data + std::ptrdiff_t(sector.bytes()));
        }
    }
    put(kDiskSizeOffset, std::uint32_t(file.size()), 4);
    return file;
}

}  // namespace velnosta::imager::formats
