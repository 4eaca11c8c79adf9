#include "imager/image_fit.h"

#include <algorithm>
#include <iterator>

#include "disks/drive_judgement.h"
#include "imager/formats/track_layout.h"
#include "imager/gw_writer.h"

namespace velnosta::imager {

namespace {

// What each kind of drive takes beyond a raw dump of a known geometry.
struct DriveKindTakes {
    BackingKind kind;
    bool track_by_track;      // a disk laid out track by track
    bool byte_for_byte;       // a file of a family known by its name alone (HDB, DDB)
    bool gw_geometries_only;  // of uniform images, only those of a geometry gw has a checked name for
};
constexpr DriveKindTakes kDriveKinds[] = {
    {BackingKind::drive_file, false, true, false},
    {BackingKind::block_device, false, false, false},
    {BackingKind::floppy_driver, false, false, false},
    {BackingKind::greaseweazle, true, false, true},
};

ImageRefusal laid_out_by_track(const DiskImage& image) {
    // An HDB file goes to a drive file byte for byte as well.
    // TRANSLATORS: follows the drive's name; the image's geometry, then its tracks in a few words.
    return {say(N_(" holds one uniform geometry only, and this %1$s image is laid out track by track (%2$s)"),
                {std::string(image.geometry.name), formats::describe_tracks(image)}),
            image.drive_files_only.empty() ? say(N_("write it on a Greaseweazle drive (gw:A)"))
                                           : say(N_("write it to a drive file or a Greaseweazle drive"))};
}

ImageRefusal drive_files_only(const DiskImage& image) {
    // TRANSLATORS: follows the drive's name; the image's geometry, then why only a drive file takes it.
    return {say(N_(" is not a drive file, and only a drive file takes this %1$s image: %2$s"),
                {std::string(image.geometry.name), image.drive_files_only}),
            say(N_("write it to a drive file"))};
}

}  // namespace

std::optional<ImageRefusal> image_refusal(const DiskImage& image, BackingKind kind) {
    const auto* takes = std::find_if(std::begin(kDriveKinds), std::end(kDriveKinds),
                                     [&](const DriveKindTakes& row) { return row.kind == kind; });
    // Anything else is refused for what it is, whatever the image.
    if (takes == std::end(kDriveKinds)) return std::nullopt;
    const bool byte_for_byte = !image.drive_files_only.empty();
    if (byte_for_byte && takes->byte_for_byte) return std::nullopt;
    if (image.per_track()) {
        if (takes->track_by_track) return std::nullopt;
        return laid_out_by_track(image);
    }
    if (byte_for_byte) return drive_files_only(image);
    if (takes->gw_geometries_only)
        if (const std::optional<Said> refusal = gw_refusal(image)) return ImageRefusal{after_the_drive(*refusal), {}};
    return std::nullopt;
}

}  // namespace velnosta::imager
