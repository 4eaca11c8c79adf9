#include "imager/formats/disk_image.h"

#include <array>
#include <cctype>
#include <iterator>

#include "contract/disk_shapes.h"
#include "imager/formats/d88.h"
#include "imager/formats/dcp.h"
#include "imager/formats/dim.h"
#include "imager/formats/fdi.h"
#include "imager/formats/nfd.h"
#include "imager/formats/raw.h"

namespace velnosta::imager {

namespace {

constexpr std::string_view kNineByThousand = N_("no drive here is formatted for 9 sectors of 1024 bytes");

// A geometry of a shape's row, with how the tools here format and write it.
constexpr Geometry shaped(std::string_view name, std::string_view drive_files_only = {}, int ufiformat_kilobytes = 0,
                          std::string_view setfdprm_density = {}, std::string_view gw_format = {},
                          std::string_view gw_since = {}) {
    const DiskShape& shape = *disk_shape(name);
    return {shape.name,       shape.cylinders,     shape.heads,      shape.sectors, shape.sector_bytes,
            drive_files_only, ufiformat_kilobytes, setfdprm_density, gw_format,     gw_since};
}

// In the shapes' order, so that a raw dump of 1.44MB's size, which 2HS has
// too, is a 1.44 MB disk. gw writes only the geometries whose gw formats can
// be checked here.
constexpr std::array<Geometry, 7> kKnownGeometries = {{
    shaped("2HD", {}, 1232, "hd", "pc98.2hd", "v1.4"),
    shaped("2HC", {}, 1200, "hd"),
    shaped("1.44MB", {}, 1440, "hd", "ibm.1440"),
    shaped("2DD640", {}, 640, "dd"),
    shaped("2DD720", {}, 720, "dd"),
    shaped("2HD9", kNineByThousand),
    shaped("2HS", kNineByThousand),
}};
constexpr bool in_shapes_order() {
    if (kKnownGeometries.size() != std::size(kDiskShapes)) return false;
    for (std::size_t i = 0; i < kKnownGeometries.size(); ++i)
        if (kKnownGeometries[i].name != kDiskShapes[i].name) return false;
    return true;
}
static_assert(in_shapes_order(), "a geometry for each shape, in the shapes' order");

// The header formats, the strongest signatures first: a file whose header
// one of them recognises is that format's to accept or refuse.
struct HeaderFormat {
    std::string_view name;
    bool (*recognises)(formats::Bytes file);
    ReadResult (*read)(formats::Bytes file);
};
constexpr HeaderFormat kHeaderFormats[] = {
    {"NFD", formats::has_nfd_header, formats::read_nfd},
    {"DIM", formats::has_dim_header, formats::read_dim},
    {"FDI", formats::has_fdi_header, formats::read_fdi},
    {"D88", formats::has_d88_header, formats::read_d88},
};

const HeaderFormat* header_format_of(formats::Bytes file) {
    for (const HeaderFormat& format : kHeaderFormats)
        if (format.recognises(file)) return &format;
    return nullptr;
}

// The families known by their name alone.
struct NamedFamily {
    std::string_view extension;  // lower case, with the dot
    formats::ByteForByteFamily family;
};
constexpr NamedFamily kNamedFamilies[] = {
    {".hdb", formats::ByteForByteFamily::hdb},
    {".ddb", formats::ByteForByteFamily::ddb},
};

const NamedFamily* named_family(std::string_view file_name) {
    const std::size_t slash = file_name.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
    const std::size_t dot = base.rfind('.');
    if (dot == std::string_view::npos) return nullptr;
    std::string extension(base.substr(dot));
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const NamedFamily& named : kNamedFamilies)
        if (named.extension == extension) return &named;
    return nullptr;
}

// Whether a raw dump of this geometry is one of the reader's files: any
// known disk's, or the 2HD disk's alone.
bool takes(ImageReader reader, const Geometry& geometry) {
    return reader == ImageReader::raw_dump || (reader == ImageReader::raw_2hd_dump && geometry.name == "2HD");
}

// A file given to a program whose own layouts have no public description
// (DK, DUP98): only a raw dump of a disk it writes.
ReadResult read_raw_dump_only(formats::Bytes file, const ImageSource& source) {
    std::string program(source.program);
    for (char& c : program) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Geometry* geometry = geometry_of_size(file.size());
    if (geometry == nullptr || !takes(source.reader, *geometry)) {
        // The sizes of the disks it writes, each once (2HS has the 1.44 MB disk's).
        std::string sizes;
        for (const Geometry& known : kKnownGeometries) {
            if (geometry_of_size(known.total_bytes()) != &known || !takes(source.reader, known)) continue;
            sizes += (sizes.empty() ? "" : ", ") + std::string(known.name) + " " + std::to_string(known.total_bytes());
        }
        // TRANSLATORS: the program ("DK"), the file's size, the sizes of the raw dumps it writes ("2HD 1261568").
        return formats::refuse(ImageFault::unpublished_layout,
                               say(N_("%1$s: a file of %2$s bytes is no raw dump %1$s writes (%3$s bytes), and %1$s's "
                                      "own layout has no public description"),
                                   {program, std::to_string(file.size()), sizes}));
    }
    if (const HeaderFormat* header = header_format_of(file))
        // TRANSLATORS: the program, the geometry of the file's size, the format whose header it carries ("D88").
        return formats::refuse(ImageFault::unpublished_layout,
                               say(N_("%1$s: the file has a %2$s disk's size but carries the %3$s header, so it is not "
                                      "written as a raw dump"),
                                   {program, std::string(geometry->name), std::string(header->name)}));
    return formats::read_raw_checked(file, program, *geometry);
}

}  // namespace

std::span<const Geometry> known_geometries() { return kKnownGeometries; }

const Geometry* geometry_of_size(std::uint64_t bytes) {
    for (const Geometry& geometry : kKnownGeometries)
        if (geometry.total_bytes() == bytes) return &geometry;
    return nullptr;
}

ReadResult read_image(std::span<const std::uint8_t> file, const ImageSource& source) {
    if (source.reader == ImageReader::none)
        return formats::refuse(ImageFault::unpublished_layout, say(N_("its format has no public description")));
    if (source.reader != ImageReader::any_format) return read_raw_dump_only(file, source);
    if (const NamedFamily* named = named_family(source.file_name))
        return formats::read_byte_for_byte(file, named->family);
    if (const HeaderFormat* header = header_format_of(file)) return header->read(file);
    // DCP has no signature: a file of a raw dump's size is never one.
    if (geometry_of_size(file.size()) != nullptr) return formats::read_raw(file);
    if (formats::has_dcp_header(file)) return formats::read_dcp(file);
    return formats::refuse(ImageFault::unknown_format, formats::unknown_format(file.size()));
}

}  // namespace velnosta::imager
