/*
 * Asks the platform for a drive's sense byte, keeps the status bits, and words the message for a
 * status that has one.
 */
#include "contract/sjis.h"
#include "drives/drives.h"

namespace velnosta {

std::uint8_t probe(RunState& run, int drive_index) {
    const auto status = run.platform.disk_sense(static_cast<std::uint8_t>(0x90 + drive_index));
    return static_cast<std::uint8_t>(status & 0xF0);
}

const ProbeMessage* probe_message(std::uint8_t status) {
    // Before "Drive=" both messages fill 35 columns: 16 wide characters and three blanks here, 17
    // and one below.
    static constexpr ProbeMessage kNotReady = {"ドライブの準備が出来ていません。 ", "  Drive="};
    static constexpr ProbeMessage kWriteProtected = {"ライト・プロテクトを外して下さい。", " Drive="};
    if (status == kSenseNotReady) return &kNotReady;
    if (status == kSenseWriteProtected) return &kWriteProtected;
    return nullptr;
}

std::string probe_message_text(const ProbeMessage& message, const std::string& drive_name) {
    return sjis(message.first) + message.second + drive_name + "\n";
}

}  // namespace velnosta
