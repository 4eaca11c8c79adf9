/*
 * Picks a geometry by the file's byte count and takes the whole file as sector data, or refuses
 * and names that count.
 */
#include "imager/formats/raw.h"

namespace velnosta::imager::formats {

ReadResult read_raw(Bytes file) {
    const Geometry* geometry = geometry_of_size(file.size());
    if (geometry == nullptr)
        return refuse(ImageFault::unknown_format,
                      "not a disk image of a known format or size (" + std::to_string(file.size()) + " bytes)");
    return accept(image_of_dump("raw", *geometry, file));
}

}  // namespace velnosta::imager::formats
