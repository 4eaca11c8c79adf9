/*
 * Turns an errno into a drive state: EACCES is decided by what was opened, other errors by the row
 * that names them, and an errno in no row is failed.
 */
#include "contract/drive_state.h"

#include <cerrno>

namespace velnosta {

namespace {

struct ErrorMeaning {
    int error;
    DriveState state;
};

// EACCES is not here: it depends on what was opened.
constexpr ErrorMeaning kErrorMeanings[] = {
    {ENOENT, DriveState::no_disk},        {ENOTDIR, DriveState::no_disk},         {ENXIO, DriveState::no_disk},
    {ENODEV, DriveState::no_disk},        {ENOMEDIUM, DriveState::no_disk},       {EROFS, DriveState::write_protected},
    {EPERM, DriveState::write_protected}, {ETXTBSY, DriveState::write_protected}, {EBUSY, DriveState::in_use},
    {ELOOP, DriveState::refused},         {ENAMETOOLONG, DriveState::refused},
};

}  // namespace

DriveState state_of_error(int error, bool device_node) {
    if (error == EACCES) return device_node ? DriveState::permission_denied : DriveState::write_protected;
    for (const ErrorMeaning& meaning : kErrorMeanings)
        if (meaning.error == error) return meaning.state;
    // EIO, for one, has no row and ends here; so does 0, so ask only after a call has failed.
    return DriveState::failed;
}

}  // namespace velnosta
